/*
 * Stores the command line before runProcess, which reads it back to choose the role.
 */
#include <string>
#include <vector>

#include "app/entry.h"
#include "core/command_line.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  vk::setCommandLineArgs(vk::platform::commandLineArgs(argc, argv));
  return vk::runProcess();
}
