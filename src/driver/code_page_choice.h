// Choosing the active code page at start-up from what the platform reports.
#pragma once

#include <array>
#include <functional>
#include <optional>

#include "platform/platform.h"
#include "text/codepage.h"

/// Asks the platform for the case rules of a code page with given lead bytes.
using CaseRulesQuery =
    std::function<platform::CaseRules(int number, const std::array<bool, 256>& lead)>;

/// The code page to make active. Without a system code page (`system` empty)
/// it is the one the environment names, `environment_number`, with ASCII case
/// rules. Otherwise: 932, 936, 949, 950 and 1361 are double-byte with their
/// fixed lead bytes; 65000, 65001, a number the system does not accept or
/// cannot describe, and single-byte code pages keep ASCII case rules; any
/// other code page the system describes with characters of two bytes is
/// double-byte with the lead bytes the system reports. A double-byte code
/// page takes its case rules from `case_rules`: the system's single-byte
/// case map (lead bytes excepted, 'A'-'Z' always folded) and the upper-case
/// forms of its two-byte characters.
CodePage ChooseCodePage(const std::optional<platform::SystemCodePage>& system,
                        int environment_number, const CaseRulesQuery& case_rules);
