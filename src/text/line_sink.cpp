/*
 * Passes output through the buffer to the drain, keeping byte order when large writes bypass it.
 */
#include "text/line_sink.h"

#include "text/line_end.h"

void LineSink::WriteString(std::string_view s) {
  for (size_t lf = s.find('\n'); lf != std::string_view::npos; lf = s.find('\n')) {
    WriteRaw(s.substr(0, lf));
    WriteRaw(line_end::kWritten);
    s.remove_prefix(lf + 1);
  }
  WriteRaw(s);
}

void LineSink::WriteLarge(std::string_view s) {
  Flush();
  if (s.size() < MaxSpace()) {
    // The buffer is now empty, so WriteRaw cannot recurse into here.
    WriteRaw(s);
  } else {
    drain_(s);
  }
}

void LineSink::Flush() {
  if (end_ == 0) return;
  const std::string_view bytes(buffer_, end_);
  // Reset first, so a drain that raises never gets these bytes twice.
  end_ = 0;
  drain_(bytes);
}
