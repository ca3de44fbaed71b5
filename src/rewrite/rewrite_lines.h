// The block loop of a rewrite: one text file, a block at a time, through the
// word pairs into another. The lines of a block go through the pairs in
// Replacer::CopyLines.
#pragma once

#include <cstdint>

#include "rewrite/text_file.h"
#include "text/replacer.h"

/// Copies the lines of `input` to `output`, each line through `replacer`
/// (working in `scratch`) and ended with CR LF (see text/line_end.h), until
/// the reader's end, and returns the number of replacements. A last line
/// without a line end gets one. Lines longer than one block are streamed,
/// never held whole. Where the reading ends before the end of the file
/// (input.ended(): not text, or a request to stop), what was copied up to
/// there is all the output holds. Raises FileError when a read or write
/// fails.
int64_t RewriteLines(TextReader& input, LineSink& output, const Replacer& replacer,
                     Replacer::Scratch& scratch);
