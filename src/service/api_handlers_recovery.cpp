// GET and POST /recovery/status.
#include <nlohmann/json.hpp>

#include "service/api_handlers.h"
#include "service/api_server.h"

namespace vk {

void handleRecoveryStatus(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  const ServiceAPIContext& ctx = env.context;
  // The manual check runs on this request's thread and waits for the service operations lock.
  if (request.method == "POST") {
    writeJSON(reply, 200, ctx.service.recoveryCheck("manual_api"));
    return;
  }
  writeJSON(reply, 200, ctx.service.lastRecoveryStatus());
}

}  // namespace vk
