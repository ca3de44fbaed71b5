// ReplaceAll and the searches it rests on, against the plain reference, in
// the single-byte and each double-byte code page.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "reference.h"
#include "text/strings.h"
#include "text/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const CodePage page = ref::PickCodePage(in);
  const bool small = in.ConsumeBool();
  const std::string org = ref::Shape(in.ConsumeRandomLengthString(16), small);
  const std::string dest = ref::Shape(in.ConsumeRandomLengthString(16), small);
  const char c = small ? ref::kAlphabet[in.ConsumeIntegral<uint8_t>() % sizeof ref::kAlphabet]
                       : static_cast<char>(in.ConsumeIntegral<uint8_t>());
  const std::string line = ref::Shape(in.ConsumeRemainingBytesAsString(), small);
  const auto details = [&] {
    return "code page " + std::to_string(page.number) + ", line " + ref::Escape(line) + ", org " +
           ref::Escape(org) + ", dest " + ref::Escape(dest) + ", char " +
           ref::Escape(std::string(1, c));
  };

  ref::Check(FindChar(page, line, c) == ref::FindChar(page, line, c, false), "FindChar", details);
  ref::Check(FindLastChar(page, line, c) == ref::FindChar(page, line, c, true), "FindLastChar",
             details);
  // EqualsNoCase takes an ASCII second argument (the options): compare
  // against those and against the fuzzed words that are ASCII.
  for (std::string_view ascii : {std::string_view("/S"), std::string_view("/n"),
                                 std::string_view(org), std::string_view(dest)}) {
    if (!std::all_of(ascii.begin(), ascii.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      continue;
    }
    ref::Check(EqualsNoCase(line, ascii) == ref::EqualsNoCase(page, line, ascii), "EqualsNoCase",
               details);
  }

  if (!org.empty()) {
    // Every character start is a valid place to begin a search.
    for (size_t from = 0; from <= line.size(); from += ref::IsPair(page, line, from) ? 2 : 1) {
      ref::Check(FindSubstring(page, line, from, org) == ref::FindSubstring(page, line, from, org),
                 "FindSubstring", details);
      if (from == line.size()) break;
    }
  }

  std::string got = line;
  std::string want = line;
  int64_t got_count = ReplaceAll(page, got, org, dest);
  int64_t want_count = ref::ReplaceAll(page, want, org, dest);
  ref::Check(got == want, "ReplaceAll result", details);
  ref::Check(got_count == want_count, "ReplaceAll count", details);
  return 0;
}
