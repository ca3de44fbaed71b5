// The line reader and writer: bytes written to a real file, copied by
// CopyLines through TextReader and TextWriter into another, under every form
// of the byte loops the CPU can run, compared with the reference model of the line
// format. A filler run of the input's choosing, a few
// bytes short of or past a multiple of the block size, puts the interesting
// bytes on and across block boundaries and makes long lines that are streamed.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_system.h"
#include "reference.h"
#include "rewrite/rewrite_lines.h"
#include "rewrite/text_file.h"
#include "text/kernels.h"
#include "text/replacer.h"

namespace {

namespace fs = std::filesystem;

// The control bytes that text does not hold, written out: a file with one
// is refused.
bool NotTextByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x06 || (b >= 0x0E && b <= 0x19) || (b >= 0x1C && b <= 0x1F);
}

// One scratch directory per fuzzing process, removed at exit.
const fs::path& ScratchDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("lexswap_lines_fuzz_" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] {
      fs::remove_all(fs::temp_directory_path() /
                     ("lexswap_lines_fuzz_" + std::to_string(getpid())));
    });
    return d;
  }();
  return dir;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const CodePage page = ref::PickCodePage(in);
  const bool small = in.ConsumeBool();
  const std::vector<ref::Pair> ref_pairs = ref::ConsumePairs(in, small, 6);
  std::vector<WordPair> pairs;
  for (const ref::Pair& p : ref_pairs) pairs.push_back({p.org, p.dest});
  // Filler: 0 to 2 blocks, give or take 32 bytes, of one byte value.
  const size_t blocks = in.ConsumeIntegralInRange<size_t>(0, 2);
  const size_t offset = in.ConsumeIntegralInRange<size_t>(0, 64);
  const char fill = ref::kAlphabet[in.ConsumeIntegral<uint8_t>() % sizeof ref::kAlphabet];
  const size_t at = in.ConsumeIntegral<uint16_t>();
  // Mostly text: a control byte that text lacks (a NUL, say) makes a file
  // one that is not text, which is refused at once, so such bytes are kept
  // in one input of four.
  const bool keep_nul = in.ConsumeIntegralInRange<int>(0, 3) == 0;
  std::string body = ref::Shape(in.ConsumeRemainingBytesAsString(), small);
  if (!keep_nul) std::replace_if(body.begin(), body.end(), NotTextByte, '\x1A');
  if (blocks > 0) {
    size_t length = blocks * TextReader::kBlockSize + offset - 32;
    body.insert(std::min(at, body.size()), length, fill);
  }

  const std::string input_path = (ScratchDir() / "in").string();
  const std::string output_path = (ScratchDir() / "out").string();
  {
    std::ofstream f(input_path, std::ios::binary | std::ios::trunc);
    f.write(body.data(), static_cast<std::streamsize>(body.size()));
  }
  int64_t want_count = 0;
  const std::string want = ref::RewriteFile(page, body, ref_pairs, &want_count);
  // A control byte that text lacks anywhere, or a UTF-16 byte-order mark at
  // the start, makes the file one that is not text: the reader refuses it.
  const bool not_text = std::any_of(body.begin(), body.end(), NotTextByte) ||
                        body.rfind("\xFF\xFE", 0) == 0 || body.rfind("\xFE\xFF", 0) == 0;
  static platform::PlatformSystem sys;
  std::shared_ptr<platform::Directory> dir;
  if (!sys.OpenDirectory(nullptr, platform::Path(ScratchDir().string() + "/"), &dir).ok()) {
    std::abort();
  }
  const Place in_place{dir, platform::Path("in"), platform::Path(input_path)};
  const Place out_place{dir, platform::Path("out"), platform::Path(output_path)};
  // One Replacer for every form, so that the later ones also take what the
  // pairs make of each piece from what the first remembered.
  const Replacer replacer(page, pairs);
  Replacer::Scratch scratch;
  TextBuffers buffers;
  for (kernels::Level level :
       {kernels::Level::kPortable, kernels::Level::kSse2, kernels::Level::kAvx2}) {
    if (!kernels::Use(level)) continue;
    int64_t count = 0;
    bool refused = false;
    // The output is created afresh, never over what stands at its name.
    fs::remove(output_path);
    {
      TextReader input{sys, in_place, buffers};
      TextWriter output{sys, out_place, buffers};
      count = RewriteLines(input, output, replacer, scratch);
      refused = input.ended() == TextReader::Ended::kNotText;
      input.Close();
      output.Flush();
    }
    const auto details = [&] {
      std::string text = "kernels " + std::to_string(static_cast<int>(level)) + ", code page " +
                         std::to_string(page.number) + ", " + std::to_string(body.size()) +
                         " bytes " +
                         ref::Escape(body.size() > 300 ? body.substr(0, 300) + "..." : body);
      for (const WordPair& p : pairs)
        text += ", " + ref::Escape(p.org) + " -> " + ref::Escape(p.dest);
      return text;
    };
    ref::Check(refused == not_text, "not text refused", details);
    if (refused) continue;
    const std::string got = ReadAll(output_path);
    ref::Check(got == want, "CopyLines output", details);
    ref::Check(count == want_count, "CopyLines count", details);
  }
  return 0;
}
