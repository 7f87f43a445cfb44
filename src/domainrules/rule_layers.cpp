/*
 * Fills the rule lists in a fixed order: the effective list is computed from the two layers after
 * they are reduced, not from the raw input.
 */
#include "domainrules/rule_layers.h"

#include "grammar/domain_rules.h"

namespace vk {

VeskConfig configWithDomainRuleLayers(VeskConfig config, const DomainRuleLayers& layers) {
  config.CommonDomainSuffixes = minimizeDomainRules(layers.CommonRules);
  config.PersonalDomainSuffixes = normalizeDomainRuleList(layers.PersonalRules);
  config.DomainSuffixes = effectiveDomainRules(config.CommonDomainSuffixes, config.PersonalDomainSuffixes);
  return normalizeConfigValues(std::move(config));
}

}  // namespace vk
