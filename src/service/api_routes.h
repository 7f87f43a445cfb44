// Groups of endpoints that add themselves to the route table of api_handlers.cpp.
#pragma once

#include <vector>

#include "service/api_http.h"

namespace vk {

// GET /dns/backup/recovery and POST /dns/backup/adopt.
void registerDNSBackupRecoveryAPI(std::vector<APIRoute>& routes);
// POST /dns/cache/flush.
void registerDNSCacheFlushAPI(std::vector<APIRoute>& routes);
// /dns/status, /dns/restore, /dns/ipv6/status, /dns/ipv6/enable and /dns-proxy/conflicts.
void registerSystemDNSAPI(std::vector<APIRoute>& routes);
// GET and POST /diagnostics/report.
void registerServiceDiagnosticsAPI(std::vector<APIRoute>& routes);

}  // namespace vk
