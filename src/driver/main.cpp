// The process entry: fixes the code page, then hands the arguments to RunMain.
#include <new>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/platform.h"
#include "text/codepage.h"

int main(int argc, char** argv) {
  try {
    platform::StartUp();
    SetActiveCodePage(CodePageForNumber(platform::EnvironmentCodePage()));
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return RunMain(args);
  } catch (const std::bad_alloc&) {
    // Files being written stay as they are: the input is intact and the
    // temporary file keeps what was written.
    return kExitOutOfMemory;
  }
}
