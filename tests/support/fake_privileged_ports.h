// The ports of the privileged service actions as their tests hold them: operations that report
// as told and are recorded by name, the rights and the shell's "runas" as set, the kept proxy's
// word and adapters as set, and every outcome and question recorded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "guiviews/status/privileged_ports.h"
#include "support/fake_status_ports.h"
#include "support/fake_window_shell.h"

namespace vk::testing {

class FakePrivilegedPorts : public ServiceOperationsPort,
                            public ElevationPort,
                            public KeptProxyPort,
                            public ServiceActionViewPort,
                            public FakeWindowShell,
                            public FakeServiceStatus {
 public:
  PrivilegedActionPorts ports() {
    return {
        .operations = *this, .elevation = *this, .keptProxy = *this, .view = *this, .status = *this, .shell = *this};
  }

  bool installServiceDirect() override { return operation("install"); }
  bool uninstallServiceDirect() override { return operation("uninstall"); }
  bool startServiceDirect() override { return operation("start"); }
  bool stopServiceDirectWithin(std::chrono::milliseconds limit) override {
    return operation("stop " + std::to_string(limit.count()));
  }
  bool updateServiceFileDirect() override { return operation("update"); }
  bool bootstrapServiceDirect() override { return operation("bootstrap"); }

  bool isProcessElevated() override { return elevated; }
  bool shellExecuteRunAsSelf(const std::vector<std::string>& args) override {
    launches.push_back(args);
    return onShellRunAs ? onShellRunAs(args) : shellAccepts;
  }
  std::string offeredUpdateBuild() override { return offered; }

  std::string keptProxyNote() override { return keptNote; }
  std::vector<std::string> adaptersOnProxy() override { return adapters; }

  void showActionResult(const std::string& text) override { pageLines.push_back(text); }
  void showActionFailure(const std::string& title, const std::string& text) override {
    boxes.push_back(title + " | " + text);
  }
  bool confirm(const std::string& title, const std::string& text) override {
    asked.push_back(title);
    questions.push_back(text);
    return confirmAnswer;
  }
  void showWhereTheUserLooks(const std::string& text) override { looked.push_back(text); }

  bool operation(const std::string& name) {
    operations.push_back(name);
    return operationsSucceed;
  }

  bool elevated = false, shellAccepts = true, operationsSucceed = true;
  // Set: the shell's "runas" answers through it.
  std::function<bool(const std::vector<std::string>&)> onShellRunAs;
  std::string offered;
  std::string keptNote;
  std::vector<std::string> adapters;
  bool confirmAnswer = false;
  std::vector<std::vector<std::string>> launches;
  std::vector<std::string> operations;
  // The service page's status line; "title | text" of the boxes; the questions' titles and
  // texts; the simple panel's line.
  std::vector<std::string> pageLines, boxes, asked, questions, looked;
};

}  // namespace vk::testing
