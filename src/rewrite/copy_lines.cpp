#include "rewrite/copy_lines.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "rewrite/text_file.h"
#include "text/kernels.h"
#include "text/line_end.h"
#include "text/replacer.h"
#include "text/stream_replace.h"

namespace {

// Whole lines are copied in pieces whose output fits the write buffer even
// when every byte is an LF that gains a CR.
constexpr size_t kPiece = TextFile::kBlockSize / 2 - kernels::kCopySlack;

// Starts of no word: the kernels then only copy.
const kernels::Prefixes kNoWords;

class LineCopier {
 public:
  LineCopier(TextFile::Reader& input, TextFile::Writer& output, const Replacer& replacer,
             Replacer::Scratch& scratch)
      : input_(input), output_(output), replacer_(replacer), scratch_(scratch) {}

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
      size_t end = text.size();
      if (end - pos > kPiece) {
        end = text.rfind('\n', pos + kPiece - 1);
        if (end == std::string_view::npos || end < pos) {
          pos = CopyLongLine(text, pos);
          continue;
        }
        ++end;
      }
      if (replacer_.pieces()) {
        CopyPieceByPieces(text.substr(0, end), pos);
      } else {
        CopyPiece(text.substr(0, end), pos);
      }
      pos = end;
    }
  }

  // Copies the lines of piece[pos, piece.size()), each through the pairs;
  // `pos` is a line start and the piece ends with an LF. Runs of lines that
  // no word touches are copied straight into the write buffer.
  void CopyPiece(std::string_view piece, size_t pos) {
    const kernels::Prefixes* starts = replacer_.word_starts();
    while (pos < piece.size()) {
      char* const start = output_.WriteSpace(2 * (piece.size() - pos) + kernels::kCopySlack);
      char* out = start;
      size_t stop = 0;
      for (;;) {
        size_t written = 0;
        if (starts != nullptr) {
          // Copy and look for the words' starts in one pass.
          stop = kernels::CopyToPrefix(piece, pos, *starts, out, &written);
        } else {
          stop = std::min(replacer_.FindCandidate(piece, pos), piece.size());
          kernels::CopyToPrefix(piece.substr(0, stop), pos, kNoWords, out, &written);
        }
        out += written;
        if (stop == piece.size() || replacer_.ConfirmCandidate(piece, stop)) break;
        // No word starts here after all: copy the byte and look on.
        out = line_end::CopyByte(piece, stop, out);
        pos = stop + 1;
      }
      if (stop == piece.size()) {
        output_.Wrote(static_cast<size_t>(out - start));
        return;
      }
      // The line that holds `stop` (or ends there) has no LF before it, so
      // its first bytes were copied one for one: take them back and write
      // the line through the pairs instead.
      size_t line_start = stop == 0 ? std::string_view::npos : piece.rfind('\n', stop - 1);
      line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
      out -= stop - line_start;
      output_.Wrote(static_cast<size_t>(out - start));
      size_t lf = piece.find('\n', stop);
      WriteLine(line_end::Content(piece.substr(line_start, lf - line_start)), stop - line_start);
      pos = lf + 1;
    }
  }

  // CopyPiece for a Replacer that works by pieces: the bytes up to each
  // piece that the pairs change are copied, with their CRs put in, and the
  // piece is written as the pairs leave it.
  void CopyPieceByPieces(std::string_view piece, size_t pos) {
    Replacer::PieceScan scan(pos);
    for (;;) {
      Replacer::Change change;
      const size_t stop = replacer_.NextChange(piece, &scan, &scratch_, &change);
      char* const start = output_.WriteSpace(2 * (stop - pos) + kernels::kCopySlack);
      output_.Wrote(kernels::CopyRange(piece, pos, stop, start));
      if (stop == piece.size()) return;
      output_.WriteString(change.text);
      total_ += change.count;
      pos = change.end;
    }
  }

  // A line at `pos` of `text` longer than a piece: through the pairs if a
  // word may be in it, else copied as it is. Returns the offset after it.
  size_t CopyLongLine(std::string_view text, size_t pos) {
    const size_t lf = text.find('\n', pos);
    const std::string_view content = line_end::Content(text.substr(pos, lf - pos));
    const size_t candidate = replacer_.FindCandidate(content, 0);
    if (candidate != std::string_view::npos) {
      WriteLine(content, candidate);
      return lf + 1;
    }
    while (pos <= lf) {
      const size_t end = std::min(lf + 1, pos + kPiece);
      char* const start = output_.WriteSpace(2 * (end - pos) + kernels::kCopySlack);
      size_t written = 0;
      kernels::CopyToPrefix(text.substr(0, end), pos, kNoWords, start, &written);
      output_.Wrote(written);
      pos = end;
    }
    return lf + 1;
  }

  // `skip`: no word starts before this offset of `content`.
  void WriteLine(std::string_view content, size_t skip = 0) {
    line_.assign(content);
    total_ += replacer_.Apply(line_, &scratch_, skip);
    output_.WriteString(line_);
    output_.WriteRaw(line_end::kWritten);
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
            lf == std::string_view::npos ? buffered : line_end::Content(buffered.substr(0, lf));
        stream_->Feed(rest, sink);
        total_ += stream_->EndLine(sink);
        output_.WriteRaw(line_end::kWritten);
        input_.Consume(lf == std::string_view::npos ? buffered.size() : lf + 1);
        return;
      }
      // A CR at the end of the buffer may belong to a CR LF: keep it back.
      size_t feed = buffered.size() - line_end::HeldBack(buffered);
      stream_->Feed(buffered.substr(0, feed), sink);
      input_.Consume(feed);
      input_.ReadMore();
    }
  }

  TextFile::Reader& input_;
  TextFile::Writer& output_;
  const Replacer& replacer_;
  std::unique_ptr<StreamReplacer> stream_;
  std::string line_;
  Replacer::Scratch& scratch_;
  int64_t total_ = 0;
};

}  // namespace

int64_t CopyLines(TextFile::Reader& input, TextFile::Writer& output, const Replacer& replacer,
                  Replacer::Scratch* scratch) {
  return LineCopier(input, output, replacer, *scratch).Run();
}
