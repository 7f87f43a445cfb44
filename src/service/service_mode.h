// The service role of the executable, apart from the service host's own header so the entry
// point does not pull in the service's state objects.
#pragma once

namespace vk {

// --service: hands the process to the service dispatcher as "VardelkinService" and returns
// the process's exit code once the service has stopped; 1 when the dispatcher cannot start
// (the process was not started by the service manager), after "Service run error: %v".
int runServiceMode();

}  // namespace vk
