// GET and POST /diagnostics/report: the live report, and a new job queued at once.
#include "service/api_routes.h"
#include "service/api_server.h"
#include "service/service_diagnostics.h"

namespace vk {
namespace {

void handleDiagnosticsReport(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  ServiceDiagnostics* diagnostics = env.context.diagnostics;
  if (diagnostics == nullptr) return writeNotFound(reply);
  if (request.method != "POST") {
    return writeJSON(reply, 200, serviceDiagnosticsReportJSON(diagnostics->serviceDiagnosticsState()));
  }
  // Exactly "0" leaves the recovery check out; anything else, absent included, runs it.
  const std::uint64_t generation = diagnostics->queueServiceDiagnosticsReport(request.query("recovery") != "0");
  writeJSON(reply, 202,
            alphabeticalObject({{"generation", generation},
                                {"ok", true},
                                {"report", serviceDiagnosticsReportJSON(diagnostics->serviceDiagnosticsState())}}));
}

}  // namespace

void registerServiceDiagnosticsAPI(std::vector<APIRoute>& routes) {
  routes.push_back({"/diagnostics/report", kAPIGet | kAPIPost, handleDiagnosticsReport});
}

}  // namespace vk
