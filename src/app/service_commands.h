// The one-shot service commands of the command line: exit code 0 on success, 1 on failure.
#pragma once

namespace vk {

int installServiceCommand();
int uninstallServiceCommand();
int startServiceCommand();
int stopServiceCommand();
int updateServiceCommand();
int bootstrapServiceCommand();

}  // namespace vk
