// The client side of the self-update: the update requests to the rules and update server, the
// choice of the release to download (asked again before every download, since links are
// personal and may be valid once), and the download itself, streamed into "<file>.download"
// through a size cap and a SHA-256 hash, then moved under its final name. No partial file ever
// carries the final name, and the ".download" file is removed on every failure.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "domainrules/rules_client.h"
#include "platform/crypto.h"
#include "platform/files.h"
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

// The leading dotted decimal numbers of a version ("15.13.34" of "15.13.34 beta"), trimmed, and
// whether anything follows them; nothing when the text starts with no number or a component
// does not fit.
struct AppVersionNumber {
  std::vector<std::uint32_t> Parts;
  bool Suffix = false;
};
std::optional<AppVersionNumber> parseAppVersion(std::string_view text);
// Numerically, component by component; a missing trailing component counts as 0, so "1.2"
// equals "1.2.0".
int compareAppVersions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);
// Why a release cannot be downloaded as announced, or nothing: a size outside 1 to
// kMaxUpdateFileBytes, or a SHA-256 that is not 64 hexadecimal digits.
std::optional<Error> appReleaseDownloadRefusal(const appReleaseInfo& release);
// Why the offered release is no update for the running build, or nothing when it is one: the
// running build itself (its label without regard to case), a release that cannot be downloaded
// as announced, or a version whose leading numbers are older than the running one's (the part
// of its label before the first "-"), or equal with anything after them ("15.13.35 beta"). The
// same version in another build is an update, and so is a version that starts with no number:
// it compares with nothing and is shown as it is. A running label without a version checks the
// build alone.
std::optional<Error> appUpdateOfferRefusal(std::string_view runningBuild, const appReleaseInfo& offered);

struct LatestAppUpdate {
  std::string Link;
  bool Changed = false;
  appReleaseInfo Release;
  std::optional<Error> Err;
};
// The release to download from a fresh answer; an offer that appUpdateOfferRefusal refuses for
// the running build is an error, and nothing is to be downloaded.
LatestAppUpdate latestAppUpdateFromResponse(const appReleaseInfo& current, const appUpdateResponse& answer,
                                            std::string_view runningBuild);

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

  // Removes the partial downloads that earlier runs left behind ("<build>/Vardelkin.exe.download"
  // in the updates folder) and returns how many went. Nothing else is touched: not a finished
  // build (the helper runs from one), nothing while a download runs in any process, and no link
  // is followed, neither the updates folder as one nor anything inside it.
  int clearStaleAppUpdateDownloads();
  // The program ends: a running download stops at its next piece and removes its partial file;
  // this waits up to `wait` for it, then removes what is left itself where the system lets it.
  // No download starts afterwards.
  void abandonAppUpdateDownloads(std::chrono::milliseconds wait);

 private:
  // Beside the updates folder ("updates.lock"): a download in any process holds its byte lock
  // for the download's whole life, a clearing of stale files for its walk.
  std::string downloadLockPath() const;
  // Waits a moment for a clearing; another process's download is an error.
  Result<std::unique_ptr<platform::LockFile>> lockDownloads();
  // False once abandoned: the download must not start.
  bool beginDownload(const std::string& temporary);
  void endDownload(const std::string& temporary);

  DomainRulesClient& rules_;
  std::string updatesDir_;
  std::chrono::milliseconds requestDeadline_;
  std::chrono::milliseconds downloadDeadline_;
  std::shared_ptr<platform::HTTPClient> http_;
  const Clock* clock_;
  std::string build_;

  std::mutex downloadsMu_;
  std::condition_variable downloadsChanged_;
  std::vector<std::string> activeDownloads_;  // the partial files of this client's downloads
  std::atomic<bool> abandoned_{false};
};

}  // namespace vk
