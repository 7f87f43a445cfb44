// The administrator password prompt of the common list. The password is passed on once and not
// kept: the prompt clears its line edit before it closes, on either button.
#pragma once

#include <string>

#include "guiviews/framework/ui_prompts.h"

namespace vk {

inline constexpr const char* kCommonRulesPasswordTitle = "Доступ к общему списку";
inline constexpr const char* kCommonRulesPasswordSlot = "commonRulesPassword";

UINode commonRulesPasswordDescription();

struct CommonRulesPassword {
  std::string password;  // exactly as typed
  bool confirmed = false;
};

// GUI thread; modal over the dialog open at the time. Confirmed only through "Войти" with a
// password that is not blank; otherwise the empty text.
CommonRulesPassword promptCommonRulesPassword(UIPrompts& prompts);

}  // namespace vk
