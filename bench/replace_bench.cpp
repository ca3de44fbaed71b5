// Micro-benchmarks of ReplaceAll, the pair chain, the line copier and the
// byte loops on their own: short and long lines, no match and dense
// matches, single-byte and double-byte code pages, each instruction set.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/platform_system.h"
#include "rewrite/rewrite_lines.h"
#include "rewrite/text_file.h"
#include "text/codepage.h"
#include "text/kernels.h"
#include "text/replace.h"
#include "text/replacer.h"
#include "text/test_support.h"

namespace {

// Code-like text; `dense` puts a word to replace in every few tokens. Under
// 932, Shift-JIS characters are mixed in.
std::string Text(size_t size, bool dense, bool double_byte, bool one_line) {
  static const char* const kTokens[] = {"int", "value",  "return", "index", "(",      ")",
                                        ";",   "buffer", "const",  "auto",  "size_t", "count"};
  std::mt19937 random(42);
  std::string text;
  while (text.size() < size) {
    size_t tokens = 3 + random() % 8;
    for (size_t t = 0; t < tokens; ++t) {
      if (dense && random() % 4 == 0) {
        text += "from";
      } else if (double_byte && random() % 5 == 0) {
        text += "\x93\xfa\x96\x7b";
      } else {
        text += kTokens[random() % std::size(kTokens)];
      }
      text += ' ';
    }
    if (!one_line) text += '\n';
  }
  return text;
}

CodePage PageOf(const benchmark::State& state) {
  return CodePageForNumber(state.range(2) ? 932 : 0);
}

// range(0): line length; range(1): dense matches; range(2): code page 932.
void BM_ReplaceAll(benchmark::State& state) {
  const CodePage page = PageOf(state);
  const std::string line = Text(state.range(0), state.range(1), state.range(2), true);
  std::string work;
  Replacer::Scratch scratch;
  for (auto _ : state) {
    work = line;
    benchmark::DoNotOptimize(ReplaceAll(page, work, "from", "to"));
  }
  state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_ReplaceAll)->ArgsProduct({{40, 1 << 20}, {0, 1}, {0, 1}});

// Three pairs, or a hundred, applied to one line.
void BM_ReplacerApply(benchmark::State& state) {
  const CodePage page = PageOf(state);
  const std::string line = Text(80, state.range(1), state.range(2), true);
  std::vector<WordPair> pairs = {{"FROM", "TO"}, {"from", "to"}, {"From", "To"}};
  for (int k = 0; pairs.size() < static_cast<size_t>(state.range(0)); ++k) {
    pairs.push_back({"ident" + std::to_string(k), "renamed" + std::to_string(k)});
  }
  const Replacer replacer(page, pairs);
  std::string work;
  Replacer::Scratch scratch;
  for (auto _ : state) {
    work = line;
    benchmark::DoNotOptimize(replacer.Apply(work, scratch));
  }
  state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_ReplacerApply)->ArgsProduct({{3, 100}, {0, 1}, {0, 1}});

// Words that overlap themselves and each other, where a later pair's word
// can appear inside what an earlier pair put in, so every pair replaces and
// may bring in more. range(0): 0 one repeated letter, 1 '-=' patterns,
// 2 a prefix chain; range(1): the number of pairs; range(2): 1 applies the
// pairs one by one with ReplaceAll, for comparison. The "per_pair" counter
// is the time per pair and line, which stays flat as the pairs grow when the
// cost is linear in them.
void BM_SelfOverlappingPairs(benchmark::State& state) {
  const CodePage page = CodePageForNumber(0);
  const auto count = static_cast<size_t>(state.range(1));
  std::vector<WordPair> pairs;
  std::string line;
  for (size_t k = 0; k < count; ++k) {
    switch (state.range(0)) {
      case 0:  // a -> aa, aa -> aaa, aaa -> aaaa, aaaa -> a, ...
        pairs.push_back({std::string(1 + k % 4, 'a'), std::string(1 + (k + 1) % 4, 'a')});
        break;
      case 1: {  // -= -> =-, -=-= -> =-=-, ...
        std::string org, dest;
        for (size_t i = 0; i <= k % 3; ++i) {
          org += "-=";
          dest += "=-";
        }
        pairs.push_back({org, dest});
        break;
      }
      default: {  // ab, abc, abca, ... each in place of itself
        std::string word = std::string("abcabcabcabcabcabcabc").substr(0, 2 + k % 16);
        pairs.push_back({word, word});
        break;
      }
    }
  }
  const char* const fill[] = {"a", "-=", "abc"};
  while (line.size() < 600) line += fill[state.range(0)];
  const Replacer replacer(page, pairs);
  std::string work;
  std::string grown;
  Replacer::Scratch scratch;
  for (auto _ : state) {
    work = line;
    if (state.range(2)) {
      int64_t total = 0;
      for (const WordPair& p : pairs) {
        total += ReplaceAll(page, work, p.org, p.dest, &grown, nullptr);
      }
      benchmark::DoNotOptimize(total);
    } else {
      benchmark::DoNotOptimize(replacer.Apply(work, scratch));
    }
  }
  state.counters["per_pair"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_SelfOverlappingPairs)
    ->ArgsProduct({{0, 1, 2}, {10, 100, 1000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The whole line loop over an 8 MB file in the page cache: read, find
// candidates, replace, write with CR LF. range(0): one line or many.
void BM_CopyLines(benchmark::State& state) {
  const CodePage page = PageOf(state);
  const std::string dir = std::filesystem::temp_directory_path() / "lexswap_bench";
  std::filesystem::create_directories(dir);
  const std::string in_path = dir + "/in.txt";
  const std::string out_path = dir + "/out.txt";
  const std::string text = Text(8 << 20, state.range(1), state.range(2), state.range(0));
  std::ofstream(in_path, std::ios::binary) << text;
  const Replacer replacer(page, {{"FROM", "TO"}, {"from", "to"}, {"From", "To"}});
  TextBuffers buffers;
  Replacer::Scratch scratch;
  platform::PlatformSystem sys;
  std::shared_ptr<platform::Directory> held;
  if (!sys.OpenDirectory(nullptr, platform::Path(dir), &held).ok()) {
    state.SkipWithError("cannot open the scratch directory");
    return;
  }
  const Place in{held, platform::Path("in.txt"), platform::Path(in_path)};
  const Place out{held, platform::Path("out.txt"), platform::Path(out_path)};
  for (auto _ : state) {
    TextReader input{sys, in, buffers};
    TextWriter output{sys, out, buffers};
    benchmark::DoNotOptimize(RewriteLines(input, output, replacer, scratch));
    input.Close();
    output.Flush();
  }
  state.SetBytesProcessed(state.iterations() * text.size());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CopyLines)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The byte loops on their own, at each level the CPU has (range(0):
// portable, SSE2, AVX2), over 1 MB of code-like text with and without the
// words' starts to look for.
void BM_CopyToPrefix(benchmark::State& state) {
  if (!kernels::Use(static_cast<kernels::Level>(state.range(0)))) {
    state.SkipWithError("level not supported here");
    return;
  }
  const std::string text = Text(1 << 20, state.range(1), false, false);
  kernels::Prefixes starts;
  for (const char* word : {"FROM", "from", "From"}) starts.Add(word);
  std::vector<char> out(2 * 32768 + kernels::kCopySlack);
  for (auto _ : state) {
    for (size_t base = 0; base < text.size(); base += 32768) {
      const std::string_view piece = std::string_view(text).substr(0, base + 32768);
      size_t written = 0;
      for (size_t pos = base; pos < piece.size();) {
        pos = kernels::CopyToPrefix(piece, pos, starts, out.data(), &written) + 1;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_CopyToPrefix)->ArgsProduct({{0, 1, 2}, {0, 1}});

void BM_FindWord(benchmark::State& state) {
  if (!kernels::Use(static_cast<kernels::Level>(state.range(0)))) {
    state.SkipWithError("level not supported here");
    return;
  }
  const std::string text = Text(1 << 20, true, false, true);
  for (auto _ : state) {
    size_t count = 0;
    for (size_t at = kernels::FindWord(text, 0, "from"); at != std::string_view::npos;
         at = kernels::FindWord(text, at + 4, "from")) {
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_FindWord)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
