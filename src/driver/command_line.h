// The command-line grammar: [/S] [/N] [masks] [Org Dest]...
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/run_state.h"
#include "text/codepage.h"

/// Reads `args` (the arguments after the program name) into `state`: the
/// options always; the word pairs and the masks only when the words come in
/// pairs; masks are split in `page`. Returns false when the number of words
/// is odd.
bool ParseCommandLine(const CodePage& page, const std::vector<std::string>& args, RunState* state);

/// Splits the mask argument at every ';' that is a character of its own in
/// `page`, dropping empty pieces ("a;;b;" gives "a" and "b").
std::vector<std::string> SplitMasks(const CodePage& page, std::string_view masks);
