// The line loop of a rewrite: every line of one text file through the word
// pairs into another.
#pragma once

#include <cstdint>

class Replacer;
class TextFile;

/// Copies every line of `input` to `output`, each line through `replacer`
/// and ended with CR LF, and returns the number of replacements. A CR
/// directly before an LF belongs to the line end; other CRs, NUL and every
/// other byte are content. A last line without a line end gets one.
/// Lines longer than one block are streamed, never held whole.
/// Raises FileError when a read or write fails.
int64_t CopyLines(TextFile& input, TextFile& output, const Replacer& replacer);
