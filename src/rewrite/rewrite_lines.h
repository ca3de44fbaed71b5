// The line loop of a rewrite: every line of one text file through the word
// pairs into another.
#pragma once

#include <cstdint>

#include "rewrite/text_file.h"
#include "text/replacer.h"

/// Copies every line of `input` to `output`, each line through `replacer`
/// (working in `scratch`) and ended with CR LF (see text/line_end.h), and
/// returns the number of replacements. NUL and every other byte are content. A last line without a
/// line end gets one.
/// Lines longer than one block are streamed, never held whole.
/// Raises FileError when a read or write fails.
int64_t RewriteLines(TextReader& input, LineSink& output, const Replacer& replacer,
                     Replacer::Scratch& scratch);
