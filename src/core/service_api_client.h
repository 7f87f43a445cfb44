// The GUI side of the service API: requests to the service on 127.0.0.1:18754 and the status
// query every part of the GUI relies on to learn whether a service answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/result.h"
#include "core/config.h"
#include "core/service_api_status.h"
#include "platform/http_client.h"

namespace vk {

inline constexpr const char* kServiceAPIHost = "127.0.0.1";
inline constexpr int kServiceAPIPort = 18754;

// Replies longer than this are refused. The largest is GET /config: a configuration that fits
// its file (kMaxConfigBytes), in the compact form, which is shorter unless the record is full of
// <, > and &, written as six-byte escapes; twice the bound leaves room for those.
inline constexpr std::size_t kServiceAPIMaxReplyBytes = 2 * kMaxConfigBytes;

inline constexpr std::chrono::milliseconds kServiceAPIStatusTimeout{1200};
inline constexpr std::chrono::milliseconds kServiceAPIWaitPoll{300};

// "http://127.0.0.1:18754"
std::string serviceAPIBaseURL();

// Requests below go to baseURL plus path (path begins with "/", query included). baseURL is
// the fixed address in the product; tests point it at a server of their own. No header is
// added beyond the HTTP client's own, the reply is read through kServiceAPIMaxReplyBytes, and
// every status code is a reply: only transport failures are errors.
Result<platform::HTTPResponse> serviceAPIGet(platform::HTTPClient& http, std::string_view path,
                                             std::chrono::milliseconds timeout,
                                             const std::string& baseURL = serviceAPIBaseURL());
// A state-changing request: "Content-Type: application/json" (also with an empty body) and
// never an "Origin" header, which the service requires of every POST.
Result<platform::HTTPResponse> serviceAPIPostJSON(platform::HTTPClient& http, std::string_view path, std::string body,
                                                  std::chrono::milliseconds timeout,
                                                  const std::string& baseURL = serviceAPIBaseURL());

// GET /status within kServiceAPIStatusTimeout. First: true exactly for status 200 with a
// decodable body whose "ok" is true. Otherwise false, with the decoded reply when there is one
// (another status, or "ok" false), else an empty record whose Message is the transport or
// decoding error. Never fails in any other way.
std::pair<bool, ServiceAPIStatus> queryServiceAPIStatus(platform::HTTPClient& http,
                                                        const std::string& baseURL = serviceAPIBaseURL());

using ServiceAPIStatusQuery = std::function<std::pair<bool, ServiceAPIStatus>()>;
// Asks until the service answers ok or maxWait has passed, 300 ms apart on the clock; at least
// one query is always made. The answer's status, or false with an empty record.
std::pair<bool, ServiceAPIStatus> waitForServiceAPI(std::chrono::milliseconds maxWait,
                                                    const ServiceAPIStatusQuery& query,
                                                    const Clock& clock = systemClock());
// The same over queryServiceAPIStatus.
std::pair<bool, ServiceAPIStatus> waitForServiceAPI(std::chrono::milliseconds maxWait, platform::HTTPClient& http,
                                                    const std::string& baseURL = serviceAPIBaseURL(),
                                                    const Clock& clock = systemClock());

}  // namespace vk
