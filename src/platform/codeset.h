// Mapping a locale name, as the environment gives it, to a code page number.
#pragma once

#include <string_view>

namespace platform {

/// The codeset part of a locale name: after the '.', before any '@'
/// ("ja_JP.SJIS@x" gives "SJIS"). Empty when the name has no '.'.
std::string_view CodesetOfLocale(std::string_view locale);

/// The code page number a codeset names, comparing without regard to case,
/// '-' and '_' (SJIS gives 932, UTF-8 65001, CP1252 1252). 0 when unknown.
int CodePageOfCodeset(std::string_view codeset);

}  // namespace platform
