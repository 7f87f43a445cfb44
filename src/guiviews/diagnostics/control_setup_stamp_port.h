// The stamp of this computer's finished control setup, which a healthy report or a finished
// guided start sets so the start-up check asks no more.
#pragma once

namespace vk {

class ControlSetupStampPort {
 public:
  virtual ~ControlSetupStampPort() = default;
  virtual void markStartupValidationComplete() = 0;
};

}  // namespace vk
