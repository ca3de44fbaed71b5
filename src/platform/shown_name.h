// How a UTF-16 name is shown in a code page that may lack some of its
// characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// The bytes that show the UTF-16 text `wide` in a code page. `convert`
/// takes whole characters and returns their bytes in the code page, or
/// nothing when one of them has no form of its own there (a look-alike does
/// not count). Each character without a form is shown as `missing`, once: a
/// surrogate pair is one character, and so is a surrogate without its partner.
template <typename Unit, typename Convert>
std::string ShownName(std::basic_string_view<Unit> wide, const Convert& convert,
                      std::string_view missing) {
  auto is_surrogate = [](Unit unit, uint32_t first) {
    return (static_cast<uint32_t>(unit) & 0xFC00) == first;
  };
  // Most names convert whole; only the others are taken apart.
  if (std::optional<std::string> whole = convert(wide)) return *std::move(whole);
  std::string shown;
  for (size_t i = 0; i < wide.size();) {
    const size_t size =
        is_surrogate(wide[i], 0xD800) && i + 1 < wide.size() && is_surrogate(wide[i + 1], 0xDC00)
            ? 2
            : 1;
    if (std::optional<std::string> bytes = convert(wide.substr(i, size))) {
      shown += *bytes;
    } else {
      shown += missing;
    }
    i += size;
  }
  return shown;
}

}  // namespace platform
