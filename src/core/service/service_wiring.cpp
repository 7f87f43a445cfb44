// The real service's steps, wired to the parts that exist. A step left empty is skipped.
#include "core/service/service_host.h"

namespace vk {

ServiceHostHooks serviceHostHooks(ServiceRoot& root) {
  (void)root;
  ServiceHostHooks hooks;
  // The configuration comes from the machine-wide file (the default of an empty hook); the
  // service API, the system-DNS recovery, the gateway check, the network watch and the
  // application routing join here as they are built.
  return hooks;
}

}  // namespace vk
