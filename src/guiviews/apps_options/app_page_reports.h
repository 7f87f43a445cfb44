// The texts of the applications page's two report boxes: the tracked applications' processes
// and connections, a route pass, the removal of every managed route, and the managed routes
// with their journal. Pure functions of the service's replies; every line ends in CR LF, and
// columns are padded to their width in characters (a longer value pushes the rest of its line
// to the right, it is never cut).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "approuting/app_records.h"

namespace vk {

// The offset east of UTC of the local time at an instant.
using UTCOffsetAt = std::function<long(std::chrono::system_clock::time_point)>;

// A managed route's time as the GUI shows it, "2026-12-17 09:05:01", at the offset the function
// gives (empty: this machine's local time, which is the service's: the API is loopback only);
// the zero time (never) as "0001-01-01 00:00:00".
std::string formatAppRouteShownTime(const OptionalTime& t, const UTCOffsetAt& utcOffset = {});

// GET /apps/connections: the switches, the counts, the matched processes and their
// connections, with hints where none were found. The reply's message is not shown.
std::string formatAppConnectionsStatus(const ServiceAppConnectionsResponse& r);

// POST /apps/routes/apply for one application (empty target: all of them): the counts, the
// routes the pass touched and its errors.
std::string formatAppRoutesStatus(const std::string& target, const ServiceAppRoutesResponse& r);

// POST /apps/routes/clear: the counts, each removed route and the errors.
std::string formatAppRoutesClearStatus(const ServiceAppRoutesResponse& r);

struct ManagedRoutesReportEnv {
  // The journal the line "Файл журнала" names.
  std::string journalPath;
  // Empty: this machine's local time.
  UTCOffsetAt utcOffset;
};

// The journal where this machine keeps it, in local time.
ManagedRoutesReportEnv localManagedRoutesReportEnv();

// GET /apps/routes/list and POST /apps/routes/cleanup: the counts, the journal's path, a table
// of the routes in the reply, and the errors. The reply's message is not shown.
std::string formatManagedRoutesStatus(const ServiceManagedRoutesResponse& r, const ManagedRoutesReportEnv& env);

}  // namespace vk
