// Choosing the active code page at start-up from what the platform reports.
#pragma once

#include <optional>

#include "platform/platform.h"
#include "text/codepage.h"

/// The code page to make active. Without a system code page (`system` empty)
/// it is the one the environment names, `environment_number`. Otherwise: 932,
/// 936, 949, 950 and 1361 are double-byte with their fixed lead bytes; 65000,
/// 65001, a number the system does not accept or cannot describe, and
/// single-byte code pages are single-byte; any other code page the system
/// describes with characters of two bytes is double-byte with the lead bytes
/// the system reports.
CodePage ChooseCodePage(const std::optional<platform::SystemCodePage>& system,
                        int environment_number);
