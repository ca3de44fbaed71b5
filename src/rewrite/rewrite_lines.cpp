#include "rewrite/rewrite_lines.h"

#include <memory>
#include <string_view>

#include "rewrite/text_file.h"
#include "text/line_end.h"
#include "text/replacer.h"
#include "text/stream_replace.h"

namespace {

class LineCopier {
 public:
  LineCopier(TextReader& input, LineSink& output, const Replacer& replacer,
             Replacer::Scratch& scratch)
      : input_(input), output_(output), replacer_(replacer), scratch_(scratch) {}

  int64_t Run() {
    for (;;) {
      std::string_view buffered = input_.Buffered();
      size_t last_lf = buffered.rfind('\n');
      if (last_lf != std::string_view::npos) {
        total_ += replacer_.CopyLines(buffered.substr(0, last_lf + 1), output_, scratch_);
        input_.Consume(last_lf + 1);
      } else if (input_.AtEnd()) {
        // A last line without a line end.
        total_ += replacer_.CopyLines(buffered, output_, scratch_);
        input_.Consume(buffered.size());
        return total_;
      } else if (buffered.size() >= TextReader::kBlockSize) {
        // A line longer than the buffer: streamed, whatever the Replacer's
        // strategy, which is chosen for lines that are held whole.
        StreamLongLine();
      } else {
        input_.ReadMore();
      }
    }
  }

 private:
  // Passes a line longer than the buffer through the stream stages, block
  // by block, until its LF or the end of the file.
  void StreamLongLine() {
    if (!stream_) stream_ = std::make_unique<StreamReplacer>(replacer_);
    const StreamReplacer::Sink sink = [this](std::string_view part) { output_.WriteString(part); };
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

  TextReader& input_;
  LineSink& output_;
  const Replacer& replacer_;
  Replacer::Scratch& scratch_;
  std::unique_ptr<StreamReplacer> stream_;
  int64_t total_ = 0;
};

}  // namespace

int64_t RewriteLines(TextReader& input, LineSink& output, const Replacer& replacer,
                     Replacer::Scratch& scratch) {
  return LineCopier(input, output, replacer, scratch).Run();
}
