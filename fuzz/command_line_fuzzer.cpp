// The command line up to the walk: ParseCommandLine and SplitMasks against
// a reference of the grammar. The input holds the arguments separated by
// NUL bytes, which no real argument can contain.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run_state.h"
#include "reference.h"

namespace {

// Cuts the mask argument at every ';' that is a character of its own.
std::vector<std::string> RefSplitMasks(const CodePage& page, std::string text) {
  std::vector<std::string> masks;
  while (!text.empty()) {
    size_t p = ref::FindChar(page, text, ';', false);
    if (p == std::string::npos) {
      masks.push_back(text);
      text.clear();
    } else {
      if (p > 0) masks.push_back(text.substr(0, p));
      text.erase(0, p + 1);
    }
  }
  return masks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const CodePage page = ref::PickCodePage(in);
  const bool small = in.ConsumeBool();
  const std::string all = ref::Shape(in.ConsumeRemainingBytesAsString(), small);
  std::vector<std::string> args;
  if (!all.empty()) {
    size_t start = 0;
    for (size_t nul = all.find('\0');; nul = all.find('\0', start)) {
      args.push_back(all.substr(start, nul - start));
      if (nul == std::string::npos) break;
      start = nul + 1;
    }
  }

  const auto details = [&] {
    std::string text = "code page " + std::to_string(page.number) + ", arguments";
    for (const std::string& a : args) text += " " + ref::Escape(a);
    return text;
  };
  RunState state;
  const bool ok = ParseCommandLine(page, args, &state);

  // The grammar: "/S" only first, "/N" only first or right after "/S", both
  // in any letter case; then the mask argument; then words in pairs.
  size_t i = 0;
  bool sub_dirs = false;
  bool no_info = false;
  if (i < args.size() && ref::EqualsNoCase(page, args[i], "/S")) {
    sub_dirs = true;
    ++i;
  }
  if (i < args.size() && ref::EqualsNoCase(page, args[i], "/N")) {
    no_info = true;
    ++i;
  }
  std::string mask_argument;
  if (i < args.size()) mask_argument = args[i++];
  const bool want_ok = (args.size() - i) % 2 == 0;

  ref::Check(ok == want_ok, "ParseCommandLine result", details);
  ref::Check(state.SubDirs == sub_dirs, "ParseCommandLine SubDirs", details);
  ref::Check(state.NoInfo == no_info, "ParseCommandLine NoInfo", details);
  ref::Check(state.TotalReplaced == 0, "ParseCommandLine TotalReplaced", details);
  std::vector<std::string> org, dest, masks;
  if (want_ok) {
    for (; i < args.size(); i += 2) {
      org.push_back(args[i]);
      dest.push_back(args[i + 1]);
    }
    masks = RefSplitMasks(page, mask_argument);
  }
  ref::Check(state.OrgWords == org, "ParseCommandLine OrgWords", details);
  ref::Check(state.DestWords == dest, "ParseCommandLine DestWords", details);
  ref::Check(state.FileMasks == masks, "ParseCommandLine FileMasks", details);
  ref::Check(SplitMasks(page, mask_argument) == RefSplitMasks(page, mask_argument), "SplitMasks",
             details);
  return 0;
}
