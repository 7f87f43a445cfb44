// The JSON forms of the application-routing records, with the keys in their documented order.
// Lists are never null except the two of the connections answer with no tracked entry.
#pragma once

#include <string_view>

#include "approuting/app_records.h"
#include "base/json.h"
#include "base/result.h"

namespace vk {

JSON appProcessJSON(const AppProcess& p);
JSON appConnectionJSON(const AppConnection& c);
JSON serviceAppConnectionsResponseJSON(const ServiceAppConnectionsResponse& r);
JSON managedAppRouteJSON(const ManagedAppRoute& route);
JSON serviceAppRoutesResponseJSON(const ServiceAppRoutesResponse& r);
JSON serviceManagedRoutesResponseJSON(const ServiceManagedRoutesResponse& r);

// A route time in the service's local time with its offset and up to nine fractional digits;
// the zero time "0001-01-01T00:00:00Z".
std::string formatAppRouteTime(const OptionalTime& t);
// The zero time (any offset) reads as absent.
Result<OptionalTime> parseAppRouteTime(std::string_view text);

// The records of GET /apps/connections as the service writes them: unknown keys are ignored,
// keys match without regard to case, a missing or null key stays zero (so "ok" is false and a
// connection's "protocol" empty), a value of the wrong type fails naming its key.
Result<AppProcess> decodeAppProcess(const JSON& value);
Result<AppConnection> decodeAppConnection(const JSON& value);
Result<ServiceAppConnectionsResponse> decodeServiceAppConnectionsResponse(const JSON& value);

// One element of the journal. Keys match without regard to case; unknown keys are ignored; a
// missing or null key keeps the zero value. A value of the wrong type fails.
Result<ManagedAppRoute> decodeManagedAppRoute(const JSON& value);

// A route pass's result and the managed routes' list as the service writes them (in the
// diagnostics report): the same rules as the connections answer.
Result<ServiceAppRoutesResponse> decodeServiceAppRoutesResponse(const JSON& value);
Result<ServiceManagedRoutesResponse> decodeServiceManagedRoutesResponse(const JSON& value);

}  // namespace vk
