// The mask split and the wildcard matcher against plain references.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "driver/process_mask.h"
#include "platform/platform.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const CodePage page = ref::PickCodePage(in);
  const bool small = in.ConsumeBool();
  const std::string pattern = ref::Shape(in.ConsumeRandomLengthString(64), small);
  const std::string name = ref::Shape(in.ConsumeRemainingBytesAsString(), small);

  const auto details = [&] {
    return "code page " + std::to_string(page.number) + ", pattern " + ref::Escape(pattern) +
           ", name " + ref::Escape(name);
  };
  // File names are bytes: the last '/' byte cuts, whatever the code page.
  for (const std::string& mask : {pattern, name, pattern + "/" + name}) {
    MaskSplit split = SplitMask(page, mask);
    size_t cut = mask.rfind('/');
    std::string directory = cut == std::string::npos ? "" : mask.substr(0, cut + 1);
    ref::Check(split.directory == directory, "SplitMask directory", details);
    ref::Check(split.pattern == mask.substr(directory.size()), "SplitMask pattern", details);
  }

  using platform::MatchesPattern;
  ref::Check(MatchesPattern({pattern, page.lead}, name) == ref::Matcher(page, pattern, name).Run(),
             "MatchesPattern", details);
  // A name always matches itself, and "*" matches every name.
  ref::Check(MatchesPattern({"*", page.lead}, name), "MatchesPattern star", details);
  if (name.find_first_of("*?") == std::string::npos) {
    ref::Check(MatchesPattern({name, page.lead}, name), "MatchesPattern self", details);
  }
  return 0;
}
