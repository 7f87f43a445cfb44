// The client side of the self-update: the update requests to the rules and update server, the
// choice of the release to download (asked again before every download, since links are
// personal and may be valid once), and the download itself, streamed into "<file>.download"
// through a size cap and a SHA-256 hash, then moved under its final name. No partial file ever
// carries the final name, and the ".download" file is removed on every failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "domainrules/rules_client.h"
#include "platform/crypto.h"
#include "platform/http_client.h"

namespace vk {

struct appReleaseInfo {
  std::string Product;
  std::string Version;
  std::string Build;
  std::string PublishedAt;
  std::int64_t FileSize = 0;
  std::string SHA256;
  std::string Notes;
  bool Mandatory = false;
  bool operator==(const appReleaseInfo&) const = default;
};

struct appUpdateResponse {
  bool OK = false;
  std::string Message;
  std::string Error;
  bool UpdateAvailable = false;
  appReleaseInfo Release;
  std::string DownloadURL;
};

Result<appUpdateResponse> decodeAppUpdateResponse(std::string_view body);

inline constexpr std::int64_t kMaxUpdateFileBytes = 104857600;
inline constexpr std::chrono::milliseconds kUpdateRequestDeadline{20000};
inline constexpr std::chrono::milliseconds kUpdateDownloadDeadline{600000};

bool sameAppRelease(const appReleaseInfo& a, const appReleaseInfo& b);

struct LatestAppUpdate {
  std::string Link;
  bool Changed = false;
  appReleaseInfo Release;
  std::optional<Error> Err;
};
LatestAppUpdate latestAppUpdateFromResponse(const appReleaseInfo& current, const appUpdateResponse& answer);

// The name of a build's download folder: blank, "unknown", "." and ".." become "latest"; any
// character outside A-Z a-z 0-9 . _ - becomes "_".
std::string appUpdateBuildFolder(std::string_view build);

using UpdateProgressFn = std::function<void(std::int64_t written, std::int64_t total)>;
using ReleaseProgressFn = std::function<void(std::int64_t written, std::int64_t total, const appReleaseInfo& release)>;

// The sink of the download: file and hash together, with progress at most every 250 ms, at the
// first write and when the total is reached.
class appUpdateProgressWriter {
 public:
  using WriterFn = std::function<Status(std::string_view bytes)>;
  appUpdateProgressWriter(WriterFn writer, std::int64_t total, UpdateProgressFn onProgress, const Clock& clock);
  Status Write(std::string_view bytes);
  std::int64_t written() const { return Written; }

 private:
  WriterFn Writer;
  std::int64_t Total;
  std::int64_t Written = 0;
  std::optional<std::chrono::steady_clock::time_point> LastUpdate;
  UpdateProgressFn OnProgress;
  const Clock& clock_;
};

struct AppUpdateRequestResult {
  int Status = 0;
  appUpdateResponse Answer;
  std::optional<Error> Err;
};

struct AppUpdateDownload {
  std::string Path;
  appReleaseInfo Release;
  std::optional<Error> Err;
  int RefusedStatus = 0;  // set when the server refused the download (its HTTP status)
};

struct AppUpdateClientOptions {
  std::string updatesDir;  // empty: "updates" in the per-user folder
  std::chrono::milliseconds requestDeadline = kUpdateRequestDeadline;
  std::chrono::milliseconds downloadDeadline = kUpdateDownloadDeadline;
  std::shared_ptr<platform::HTTPClient> http;  // empty: a client of its own
  const Clock* clock = nullptr;                // empty: the system clock
  std::string build;                           // the build this client speaks for; empty: buildLabel
};

class AppUpdateClient {
 public:
  // The rules client gives the server's address and the installation's credentials.
  explicit AppUpdateClient(DomainRulesClient& rules, AppUpdateClientOptions options = {});

  AppUpdateRequestResult appUpdateAPIRequest(std::string_view method, std::string_view action, const QueryPairs& extra,
                                             const std::optional<std::string>& body);
  AppUpdateRequestResult loadAppUpdateInfo();
  // POST "program-update-confirm": the update from the previous build to this one is applied.
  AppUpdateRequestResult confirmAppUpdate(std::string_view previousBuild);
  LatestAppUpdate resolveLatestAppUpdateDownload(const appReleaseInfo& current);
  std::string appUpdateDownloadPath(const appReleaseInfo& release) const;
  AppUpdateDownload downloadAppUpdate(std::string_view link, const UpdateProgressFn& progress,
                                      const appReleaseInfo& release);
  AppUpdateDownload downloadLatestAppUpdate(const ReleaseProgressFn& progress, const appReleaseInfo& offered);

 private:
  DomainRulesClient& rules_;
  std::string updatesDir_;
  std::chrono::milliseconds requestDeadline_;
  std::chrono::milliseconds downloadDeadline_;
  std::shared_ptr<platform::HTTPClient> http_;
  const Clock* clock_;
  std::string build_;
};

}  // namespace vk
