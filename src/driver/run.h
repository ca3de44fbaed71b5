// One run of the tool, from the arguments to the exit code.
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"
#include "text/codepage.h"

/// Exit code of a complete run.
inline constexpr int kExitOk = 0;
/// Exit code when the words do not come in pairs or a file cannot be rewritten.
inline constexpr int kExitFailure = 1;
/// Exit code when memory runs out.
inline constexpr int kExitOutOfMemory = 3;

/// Parses `args` (without the program name), writes the banner, walks every
/// mask, flushes the file systems that received a rewritten file and writes
/// the summary, with characters as `page` has them, all through `sys`.
/// Returns kExitOk, kExitFailure (also when a file system cannot be flushed
/// after every file was rewritten: then with two lines that say so) or, when
/// memory runs out during the walk, kExitOutOfMemory. After a request to
/// stop it ends the process as the request would have (sys.EndAsRequested);
/// where that returns (a fake), it returns kExitFailure.
int RunMain(System& sys, const CodePage& page, const std::vector<std::string>& args);
