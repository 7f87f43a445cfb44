/*
 * Sends the GUI's requests to the service and reduces the answers to a yes or no plus a status
 * record. GET and POST share one request builder; the status query adds decoding on top of GET,
 * and the wait loop repeats any such query until it succeeds or time runs out. Failures come back
 * as values, and the loop works only with the clock it is given.
 */
#include "core/service_api_client.h"

namespace vk {
namespace {

platform::HTTPRequest apiRequest(std::string method, std::string_view baseURL, std::string_view path,
                                 std::chrono::milliseconds timeout) {
  platform::HTTPRequest request;
  request.method = std::move(method);
  // The two parts are joined as they are, so a base URL ending in "/" would double the slash.
  request.url = std::string(baseURL) + std::string(path);
  request.timeout = timeout;
  request.maxResponseBytes = kServiceAPIMaxReplyBytes;
  return request;
}

}  // namespace

std::string serviceAPIBaseURL() {
  return std::string("http://") + kServiceAPIHost + ":" + std::to_string(kServiceAPIPort);
}

Result<platform::HTTPResponse> serviceAPIGet(platform::HTTPClient& http, std::string_view path,
                                             std::chrono::milliseconds timeout, const std::string& baseURL) {
  return http.send(apiRequest("GET", baseURL, path, timeout));
}

Result<platform::HTTPResponse> serviceAPIPostJSON(platform::HTTPClient& http, std::string_view path, std::string body,
                                                  std::chrono::milliseconds timeout, const std::string& baseURL) {
  platform::HTTPRequest request = apiRequest("POST", baseURL, path, timeout);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  return http.send(request);
}

std::pair<bool, ServiceAPIStatus> queryServiceAPIStatus(platform::HTTPClient& http, const std::string& baseURL) {
  auto reply = serviceAPIGet(http, "/status", kServiceAPIStatusTimeout, baseURL);
  if (!reply) {
    ServiceAPIStatus empty;
    empty.Message = reply.error().message();
    return {false, std::move(empty)};
  }
  // Decoded before the HTTP status is looked at, so that the message in a 403 or 500 body reaches
  // the caller.
  auto status = decodeServiceAPIStatus(reply->body);
  if (!status) {
    ServiceAPIStatus empty;
    empty.Message = status.error().message();
    return {false, std::move(empty)};
  }
  // Both are needed: a 500 whose body says "ok": true is not good, nor is a 200 that says false.
  const bool good = reply->status == 200 && status->OK;
  return {good, std::move(*status)};
}

std::pair<bool, ServiceAPIStatus> waitForServiceAPI(std::chrono::milliseconds maxWait,
                                                    const ServiceAPIStatusQuery& query, const Clock& clock) {
  const auto deadline = clock.steadyNow() + maxWait;
  for (;;) {
    auto answer = query();
    if (answer.first) return answer;
    // Checked after the query, so a maxWait of 0 still asks once. The last failed answer is
    // dropped, its message included.
    if (clock.steadyNow() >= deadline) return {false, ServiceAPIStatus{}};
    // The pause is not cut to the time left, so the wait can go past maxWait by part of a pause
    // and by the query's own time.
    clock.sleepFor(kServiceAPIWaitPoll);
  }
}

std::pair<bool, ServiceAPIStatus> waitForServiceAPI(std::chrono::milliseconds maxWait, platform::HTTPClient& http,
                                                    const std::string& baseURL, const Clock& clock) {
  return waitForServiceAPI(
      maxWait, [&] { return queryServiceAPIStatus(http, baseURL); }, clock);
}

}  // namespace vk
