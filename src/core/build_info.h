// The label of this build. Builds are compared by exact, case-sensitive equality of labels:
// it is the "build" of every status record and of the version line.
#pragma once

#include <string_view>

namespace vk {

// Defined in one object of its own (core/build_label/build_label.cpp), so that a build for tests
// can link the same program with another label and nothing else changed.
extern const std::string_view buildLabel;

}  // namespace vk
