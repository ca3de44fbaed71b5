#include "driver/code_page_choice.h"

#include <utility>

CodePage ChooseCodePage(const std::optional<platform::SystemCodePage>& system,
                        int environment_number, const CaseRulesQuery& case_rules) {
  if (!system) return CodePageForNumber(environment_number);
  CodePage page = CodePageForNumber(system->number);
  if (!page.double_byte) {
    if (system->number == 65000 || system->number == 65001 ||
        system->kind != platform::CodePageKind::kDoubleByte) {
      return page;
    }
    page.double_byte = true;
    page.lead = system->lead;
  }
  platform::CaseRules rules = case_rules(page.number, page.lead);
  for (int b = 0; b < 256; ++b) {
    if (b >= 'A' && b <= 'Z') {
      page.lower[b] = static_cast<unsigned char>(b - 'A' + 'a');
    } else if (page.lead[b]) {
      page.lower[b] = static_cast<unsigned char>(b);
    } else {
      page.lower[b] = rules.lower[b];
    }
  }
  if (rules.pair_upper.size() == 65536) page.pair_upper = std::move(rules.pair_upper);
  return page;
}
