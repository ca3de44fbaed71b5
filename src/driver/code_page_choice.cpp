/*
 * Looks the number up first and lets the system's report fill in lead bytes only where that lookup
 * gave a single-byte page.
 */
#include "driver/code_page_choice.h"

CodePage ChooseCodePage(const std::optional<platform::SystemCodePage>& system,
                        int environment_number) {
  if (!system) return CodePageForNumber(environment_number);
  CodePage page = CodePageForNumber(system->number);
  if (!page.double_byte && system->number != 65000 && system->number != 65001 &&
      system->kind == platform::CodePageKind::kDoubleByte) {
    page.double_byte = true;
    page.lead = system->lead;
  }
  return page;
}
