#include "rewrite/copy_lines.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "rewrite/text_file.h"
#include "text/replacer.h"
#include "text/stream_replace.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Strips the CR of a CR LF line end from a line's bytes before the LF.
std::string_view LineContent(std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  return bytes;
}

// Writes whole lines that no pair changes: only lines ended by LF alone
// need a CR; everything else is copied as it stands. `text` starts at a
// line start, so the byte before an LF is a CR only when the CR ends the
// same line.
void CopyUnchanged(std::string_view text, TextFile& output) {
  // Each piece may double at worst (every byte an LF), and the vector copy
  // below writes up to 16 bytes past what it keeps.
  constexpr size_t kPiece = TextFile::kBlockSize / 2 - 32;
  bool after_cr = false;
  while (!text.empty()) {
    const size_t size = std::min(text.size(), kPiece);
    const char* in = text.data();
    char* const start = output.WriteSpace(2 * size + 32);
    char* out = start;
    size_t pos = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    // The copy after an LF reads up to 31 bytes from the chunk's start.
    for (; pos + 32 <= size; pos += 16) {
      // Copy 16 bytes; for each LF without a CR before it, put a CR in its
      // place and copy the rest again one byte further on.
      __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + pos));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chunk);
      auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)));
      auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, cr)));
      unsigned bare = lfs & ~((crs << 1) | (after_cr ? 1u : 0u));
      after_cr = (crs >> 15) & 1;
      char* shifted = out;
      while (bare != 0) {
        auto i = static_cast<size_t>(__builtin_ctz(bare));
        shifted[i] = '\r';
        ++shifted;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(shifted + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + pos + i)));
        bare &= bare - 1;
      }
      out = shifted + 16;
    }
#endif
    for (; pos < size; ++pos) {
      if (in[pos] == '\n' && !after_cr) *out++ = '\r';
      after_cr = in[pos] == '\r';
      *out++ = in[pos];
    }
    output.Wrote(static_cast<size_t>(out - start));
    text.remove_prefix(size);
  }
}

class LineCopier {
 public:
  LineCopier(TextFile& input, TextFile& output, const Replacer& replacer)
      : input_(input), output_(output), replacer_(replacer) {}

  int64_t Run() {
    for (;;) {
      std::string_view buffered = input_.Buffered();
      size_t last_lf = buffered.rfind('\n');
      if (last_lf != std::string_view::npos) {
        CopyWholeLines(buffered.substr(0, last_lf + 1));
        input_.Consume(last_lf + 1);
      } else if (input_.AtEnd()) {
        // A last line without a line end; a CR at the very end is content.
        if (!buffered.empty()) WriteLine(buffered);
        input_.Consume(buffered.size());
        return total_;
      } else if (buffered.size() >= TextFile::kBlockSize) {
        StreamLongLine();
      } else {
        input_.ReadMore();
      }
    }
  }

 private:
  // `text` is one or more complete lines, each ended by LF.
  void CopyWholeLines(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t candidate = replacer_.FindCandidate(text, pos);
      if (candidate == std::string_view::npos) break;
      size_t line_start = text.substr(0, candidate).rfind('\n');
      line_start = line_start == std::string_view::npos || line_start < pos ? pos : line_start + 1;
      size_t lf = text.find('\n', candidate);
      CopyUnchanged(text.substr(pos, line_start - pos), output_);
      WriteLine(LineContent(text.substr(line_start, lf - line_start)), candidate - line_start);
      pos = lf + 1;
    }
    CopyUnchanged(text.substr(pos), output_);
  }

  // `skip`: no word starts before this offset of `content`.
  void WriteLine(std::string_view content, size_t skip = 0) {
    line_.assign(content);
    total_ += replacer_.Apply(line_, skip);
    output_.WriteString(line_);
    output_.WriteRaw(kCrLf);
  }

  // Passes a line longer than the buffer through the stream stages, block
  // by block, until its LF or the end of the file.
  void StreamLongLine() {
    if (!stream_) stream_ = std::make_unique<StreamReplacer>(replacer_);
    const StreamReplacer::Sink sink = [this](std::string_view piece) {
      output_.WriteString(piece);
    };
    for (;;) {
      std::string_view buffered = input_.Buffered();
      size_t lf = buffered.find('\n');
      if (lf != std::string_view::npos || input_.AtEnd()) {
        std::string_view rest =
            lf == std::string_view::npos ? buffered : LineContent(buffered.substr(0, lf));
        stream_->Feed(rest, sink);
        total_ += stream_->EndLine(sink);
        output_.WriteRaw(kCrLf);
        input_.Consume(lf == std::string_view::npos ? buffered.size() : lf + 1);
        return;
      }
      // A CR at the end of the buffer may belong to a CR LF: keep it back.
      size_t feed = buffered.size() - (buffered.back() == '\r' ? 1 : 0);
      stream_->Feed(buffered.substr(0, feed), sink);
      input_.Consume(feed);
      input_.ReadMore();
    }
  }

  TextFile& input_;
  TextFile& output_;
  const Replacer& replacer_;
  std::unique_ptr<StreamReplacer> stream_;
  std::string line_;
  int64_t total_ = 0;
};

}  // namespace

int64_t CopyLines(TextFile& input, TextFile& output, const Replacer& replacer) {
  return LineCopier(input, output, replacer).Run();
}
