// What the POSIX and the Win32 platform files share.
#pragma once

#include "platform/platform.h"

namespace platform {

/// An identity for what cannot be examined: never equal to any other, so
/// such a directory is never taken for one already being walked.
FileId UniqueId();

}  // namespace platform
