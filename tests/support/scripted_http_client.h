// An HTTP client that answers from a script instead of the network: per method and path (the
// query included) a list of answers given out in order, the last one repeated; a request with
// no script fails as a refused connection, and one marked as hanging fails as the real client
// does when the request's own time-out passes, at once. Every request is kept for the test to
// look at.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "platform/http_client.h"

namespace vk::testing {

class ScriptedHTTPClient final : public platform::HTTPClient {
 public:
  using Answer = Result<platform::HTTPResponse>;

  explicit ScriptedHTTPClient(std::string baseURL = "http://127.0.0.1:1") : baseURL_(std::move(baseURL)) {}

  const std::string& baseURL() const { return baseURL_; }

  static Answer reply(int status, std::string body) {
    platform::HTTPResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }

  // "POST /diagnostics/report?recovery=0"
  void script(const std::string& request, std::vector<Answer> answers) {
    std::lock_guard lock(mu_);
    scripts_[request] = {std::move(answers), 0};
    std::erase(hanging_, request);
  }

  // "GET /apps/connections": a service that takes the request and never answers (until the
  // request is scripted again).
  void hang(const std::string& request) {
    std::lock_guard lock(mu_);
    hanging_.push_back(request);
  }

  Result<platform::HTTPResponse> send(const platform::HTTPRequest& request) override {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    const std::string path = request.url.starts_with(baseURL_) ? request.url.substr(baseURL_.size()) : request.url;
    if (std::find(hanging_.begin(), hanging_.end(), request.method + " " + path) != hanging_.end()) {
      return fail(Error(sformat("%s: timed out after %v", platform::httpRequestLabel(request), request.timeout),
                        platform::httpTimedOut));
    }
    auto it = scripts_.find(request.method + " " + path);
    if (it == scripts_.end() || it->second.first.empty()) return fail("connection refused");
    auto& [answers, next] = it->second;
    const Answer& answer = answers[std::min(next, answers.size() - 1)];
    ++next;
    return answer;
  }

  std::vector<platform::HTTPRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // How many requests went to "METHOD path".
  int count(const std::string& request) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const platform::HTTPRequest& r : requests_) {
      if (r.method + " " + r.url.substr(std::min(r.url.size(), baseURL_.size())) == request) ++n;
    }
    return n;
  }

 private:
  std::string baseURL_;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<std::vector<Answer>, std::size_t>> scripts_;
  std::vector<std::string> hanging_;
  std::vector<platform::HTTPRequest> requests_;
};

}  // namespace vk::testing
