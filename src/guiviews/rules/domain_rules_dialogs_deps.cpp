#include "guiviews/rules/domain_rules_dialogs_deps.h"

#include <cstdlib>

namespace vk {

DomainRulesDialogDeps::DomainRulesDialogDeps(std::shared_ptr<DomainRulesDialogWindowPort> window,
                                             std::shared_ptr<CommonRulesServerPort> server)
    : window_(std::move(window)), server_(std::move(server)) {
  // A dialog without either would fail only once a user presses its button.
  if (window_ == nullptr || server_ == nullptr) std::abort();
}

}  // namespace vk
