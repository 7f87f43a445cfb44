// The GUI's side of the DNS cache flush after changed rules were sent to the service: it asks
// the service to flush; when the service is not installed or stopped it flushes in the GUI's
// own process, elevated through a run of its own executable with "--flush-dns-cache" when the
// user is no administrator. Every outcome is an error text for the rules' save to show.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/http_client.h"
#include "platform/service_control.h"

namespace vk {

inline constexpr std::chrono::seconds kServiceDNSCacheFlushTimeout{8};
inline constexpr std::chrono::seconds kElevatedDNSCacheFlushWait{120};
inline constexpr std::size_t kDNSCacheFlushReplyLimit = 65536;

// The reply of POST /dns/cache/flush.
struct DNSCacheFlushResponse {
  bool OK = false;
  bool WindowsCacheCleared = false;
  bool DomainCacheRecheckScheduled = false;
  std::string Build;
  std::string Message;
};

// The first JSON value of the text; unknown keys are ignored.
Result<DNSCacheFlushResponse> decodeDNSCacheFlushResponse(std::string_view body);

// POST <baseURL>/dns/cache/flush with "{}"; the timeout bounds the whole call. Success only
// with 200 and all three flags true.
Status requestServiceDNSCacheFlush(const std::string& baseURL, platform::HTTPClient& http,
                                   std::chrono::milliseconds timeout = kServiceDNSCacheFlushTimeout);

// True when the service is not installed or is stopped; an error when the service manager
// cannot tell, or could not be reached (the connection's error).
Result<bool> serviceAbsentOrStoppedForDNSFlush(Result<std::unique_ptr<platform::ServiceControlManager>> manager);

// The steps of the flush after a save.
class DNSCacheFlushSteps {
 public:
  virtual ~DNSCacheFlushSteps() = default;
  // The service's flush through its API.
  virtual Status serviceFlush() const = 0;
  virtual Result<bool> serviceAbsentOrStopped() const = 0;
  // The flush in the GUI's own process, elevated when it must be.
  virtual Status elevatedFlush() const = 0;
};
// applied: the service accepted and applied the configuration just sent.
Status flushDNSCacheAfterServiceApplyWith(bool applied, const DNSCacheFlushSteps& steps);

// What the local flush needs of the GUI.
class DNSCacheFlushElevation {
 public:
  virtual ~DNSCacheFlushElevation() = default;
  virtual bool isAdministrator() const = 0;
  // The flush in this process (ipconfig.exe).
  virtual Status flushHere() const = 0;
  // The domain-rules operation status line, posted to the GUI thread.
  virtual void setDomainRulesOperationStatus(const std::string& text) const = 0;
  // Runs this executable elevated with the arguments and waits for it; an error unless it
  // ended with exit code 0.
  virtual Status runElevatedSelfAndWaitTimeout(const std::vector<std::string>& args,
                                               std::chrono::milliseconds wait) const = 0;
};
Status flushDNSCacheWithElevation(const DNSCacheFlushElevation& elevation);

// The GUI's elevation: its administrator test, ipconfig.exe here, and its own executable run
// elevated with "--flush-dns-cache" and waited for; the status line as given, which must be set.
class LiveDNSCacheFlushElevation final : public DNSCacheFlushElevation {
 public:
  using StatusLineFn = std::function<void(const std::string& text)>;
  explicit LiveDNSCacheFlushElevation(StatusLineFn setStatus);

  bool isAdministrator() const override;
  Status flushHere() const override;
  void setDomainRulesOperationStatus(const std::string& text) const override { setStatus_(text); }
  Status runElevatedSelfAndWaitTimeout(const std::vector<std::string>& args,
                                       std::chrono::milliseconds wait) const override;

 private:
  StatusLineFn setStatus_;
};
LiveDNSCacheFlushElevation liveDNSCacheFlushElevation(LiveDNSCacheFlushElevation::StatusLineFn setStatus);

// The steps over the real service API, service manager and the elevation given.
Status flushDNSCacheAfterServiceApply(bool applied, const DNSCacheFlushElevation& elevation);

}  // namespace vk
