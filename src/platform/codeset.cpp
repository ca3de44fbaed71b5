/*
 * Turns a locale name into a code page number in two steps: one function cuts out the codeset, the
 * other looks it up. The lookup first normalises the spelling, then tries a table of known names,
 * and last reads a number after CP or WINDOWS.
 */
#include "platform/codeset.h"

#include <string>

namespace platform {

std::string_view CodesetOfLocale(std::string_view locale) {
  size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return {};
  std::string_view codeset = locale.substr(dot + 1);
  // Without an '@', find gives npos and substr keeps the whole rest.
  return codeset.substr(0, codeset.find('@'));
}

namespace {

// Upper case, without '-' and '_'.
std::string Normalise(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// The number after `prefix` when `name` is `prefix` followed by digits only.
int NumberAfter(std::string_view name, std::string_view prefix) {
  // One to five digits are accepted, so the number stays at or below 99999 and cannot overflow an
  // int.
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 5 ||
      name.substr(0, prefix.size()) != prefix) {
    return 0;
  }
  int number = 0;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

int CodePageOfCodeset(std::string_view codeset) {
  struct Name {
    const char* name;
    int code_page;
  };
  static constexpr Name kNames[] = {
      {"SJIS", 932},  {"SHIFTJIS", 932}, {"CP932", 932},   {"WINDOWS31J", 932}, {"MSKANJI", 932},
      {"GBK", 936},   {"CP936", 936},    {"GB2312", 936},  {"EUCCN", 936},      {"GB18030", 936},
      {"EUCKR", 949}, {"CP949", 949},    {"UHC", 949},     {"BIG5", 950},       {"BIG5HKSCS", 950},
      {"CP950", 950}, {"JOHAB", 1361},   {"CP1361", 1361}, {"UTF8", 65001},     {"UTF7", 65000},
  };
  // Table names must be written in this normalised form to match: "Shift_JIS" becomes "SHIFTJIS".
  std::string name = Normalise(codeset);
  for (const Name& n : kNames) {
    if (name == n.name) return n.code_page;
  }
  // Zero means no match and falls through to the next prefix; "cp0932" gives 932.
  if (int number = NumberAfter(name, "CP")) return number;
  return NumberAfter(name, "WINDOWS");
}

}  // namespace platform
