// The GUI process's shared state of the validation prompts: the start-up check's guards, the
// runtime offer's counters and the last offered prompt. Made once by the GUI root; the atomics
// are read from any thread, the rest belongs to the GUI thread unless said otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "guiviews/validation/validation_gate.h"
#include "guiviews/validation/validation_need.h"

namespace vk {

struct lastValidationPromptRecord {
  std::string signature;
  std::chrono::steady_clock::time_point at{};
};

struct ValidationState {
  std::atomic<bool> startupValidationStarted{false};
  // Set while the start-up check or its dialog is under way: no runtime offer meanwhile.
  std::atomic<bool> startupValidationPending{false};
  std::atomic<int> serviceAPISilentPolls{0};
  // Taken while a runtime prompt is scheduled or showing, and by the tray while it shows one.
  std::atomic<bool> runtimeValidationPromptBusy{false};
  StartupValidationNeed currentRuntimeValidationNeed;
  runtimeValidationGate runtimeGate;

  std::mutex validationPromptMu;
  lastValidationPromptRecord lastValidationPrompt;  // under validationPromptMu

  bool takePromptBusy() {
    bool expected = false;
    return runtimeValidationPromptBusy.compare_exchange_strong(expected, true);
  }
  void releasePromptBusy() { runtimeValidationPromptBusy.store(false); }
};

}  // namespace vk
