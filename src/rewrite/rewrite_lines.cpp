#include "rewrite/rewrite_lines.h"

#include <memory>
#include <string_view>

#include "rewrite/text_file.h"
#include "text/line_end.h"
#include "text/replacer.h"
#include "text/stream_replace.h"

namespace {

// Passes a line longer than the buffer through the stream stages of
// `*stream` (made on the first such line), block by block, until its LF or
// the end of the file. Returns its replacements.
int64_t StreamLongLine(TextReader& input, LineSink& output, const Replacer& replacer,
                       std::unique_ptr<StreamReplacer>* stream) {
  if (!*stream) *stream = std::make_unique<StreamReplacer>(replacer);
  const StreamReplacer::Sink sink = [&output](std::string_view part) { output.WriteString(part); };
  for (;;) {
    std::string_view buffered = input.Buffered();
    size_t lf = buffered.find('\n');
    if (lf != std::string_view::npos || input.AtEnd()) {
      std::string_view rest =
          lf == std::string_view::npos ? buffered : line_end::Content(buffered.substr(0, lf));
      (*stream)->Feed(rest, sink);
      const int64_t replaced = (*stream)->EndLine(sink);
      output.WriteRaw(line_end::kWritten);
      input.Consume(lf == std::string_view::npos ? buffered.size() : lf + 1);
      return replaced;
    }
    // A CR at the end of the buffer may belong to a CR LF: keep it back.
    size_t feed = buffered.size() - line_end::KeptBack(buffered);
    (*stream)->Feed(buffered.substr(0, feed), sink);
    input.Consume(feed);
    input.ReadMore();
  }
}

}  // namespace

int64_t RewriteLines(TextReader& input, LineSink& output, const Replacer& replacer,
                     Replacer::Scratch& scratch) {
  std::unique_ptr<StreamReplacer> stream;
  int64_t total = 0;
  for (;;) {
    std::string_view buffered = input.Buffered();
    size_t last_lf = buffered.rfind('\n');
    if (last_lf != std::string_view::npos) {
      total += replacer.CopyLines(buffered.substr(0, last_lf + 1), output, scratch);
      input.Consume(last_lf + 1);
    } else if (input.AtEnd()) {
      // A last line without a line end.
      total += replacer.CopyLines(buffered, output, scratch);
      input.Consume(buffered.size());
      return total;
    } else if (buffered.size() >= TextReader::kBlockSize) {
      // A line longer than the buffer: streamed, whatever the Replacer's
      // strategy, which is chosen for lines that are held whole.
      total += StreamLongLine(input, output, replacer, &stream);
    } else {
      input.ReadMore();
    }
  }
}
