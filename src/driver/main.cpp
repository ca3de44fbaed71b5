// The process entry: fixes the code page, splits the command line, then
// hands the arguments to RunMain.
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/platform.h"
#include "platform/platform_system.h"
#include "text/codepage.h"
#include "text/kernels.h"

int main(int argc, char** argv) {
  platform::PlatformSystem sys;
  int code = kExitOutOfMemory;
  try {
    platform::StartUp();
    // LEXSWAP_KERNELS=portable, sse2 or avx2 picks the byte loops of that
    // instruction set (where the CPU has it), so that tests can run each of
    // them. Every one gives the same output. Chosen here, before the run
    // starts the threads that rewrite files.
    if (const std::optional<std::string> name = sys.Environment("LEXSWAP_KERNELS")) {
      if (std::optional<kernels::Level> level = kernels::LevelNamed(*name)) kernels::Use(*level);
    }
    const platform::ReportedCodePage reported = platform::QueryCodePage();
    const CodePage page = CodePageForNumber(reported.number, reported.lead);
    // Split with the lead bytes of the code page (on Windows the command line
    // is split here, not by the runtime).
    const std::vector<std::string> args = platform::Arguments(argc, argv, page.lead);
    code = RunMain(sys, page, args);
  } catch (const std::bad_alloc&) {
    // Before the first file, or while a failure was being reported.
  }
  // Said apart from the report on standard output, which stops where the
  // memory ran out, and written without taking any.
  if (code == kExitOutOfMemory) sys.WriteErrorLine("Lexswap: out of memory");
  return code;
}
