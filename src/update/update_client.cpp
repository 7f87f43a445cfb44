/*
 * Asks the update server for a release, judges the offer against the running build and downloads
 * it into a folder named after the build. A download checks link and release, takes a lock file,
 * registers its partial path, streams the body to disk through a hash, and gives the file its
 * final name only once size and hash match. The list of active partial paths, guarded by
 * downloadsMu_, and the abandoned_ flag tie together the downloading thread, the call that
 * abandons downloads and the clearing of stale files. When the server answers a download with 401
 * or 409, the release is looked up once more and tried again.
 */
#include "update/update_client.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <thread>

#include "base/ascii.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/build_info.h"
#include "domainrules/answer_fields.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/installation.h"

namespace vk {
namespace {

// A longer answer is cut at this size (1 MiB) and then reported as malformed instead of being
// parsed.
constexpr std::size_t kMaxUpdateAnswerBytes = 1 << 20;
constexpr std::size_t kMaxRefusalBytes = 64 << 10;
constexpr const char* kAbandonedText = "загрузка обновления прервана: программа завершается";
constexpr const char* kDownloadedName = "Vardelkin.exe";
// A download is written under its final name plus this, and moved once it passed its checks.
constexpr const char* kPartialSuffix = ".download";

// Writing, registration and clearing all take the name from here; a second spelling elsewhere
// would leave partial files that the clearing does not recognize.
std::string partialDownloadPath(const std::string& finalPath) { return finalPath + kPartialSuffix; }

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

// A server's version inside a refusal: the sentence's end, the installed version, must stay in
// view wherever the refusal is shown.
constexpr std::size_t kRefusalVersionChars = 64;
std::string boundedVersionText(std::string_view version) {
  version = trimSpace(version);
  const std::size_t end = runeOffset(version, kRefusalVersionChars);
  // The ellipsis appears only when something was cut; a version within the limit comes back merely
  // trimmed.
  return end < version.size() ? std::string(version.substr(0, end)) + "…" : std::string(version);
}

// The host of an absolute URL, without user information and port; empty when there is none.
struct URLParts {
  std::string scheme;
  std::string host;
};
URLParts urlParts(std::string_view url) {
  URLParts out;
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return out;
  out.scheme = asciiLowerCopy(url.substr(0, colon));
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' ends the user information, so "a@b@c" names host c, not b.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 literal has colons of its own, so it is cut at the bracket, which stays part of the
  // host. Without a closing bracket the host is empty, and downloadLinkRefusal turns the link
  // down.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    out.host = close == std::string_view::npos ? "" : std::string(authority.substr(0, close + 1));
  } else {
    out.host = std::string(authority.substr(0, authority.find(':')));
  }
  out.host = asciiLowerCopy(out.host);
  return out;
}

// A refusedStatus of 0 means that the failure was not an HTTP refusal; downloadLatestAppUpdate
// reads this value to decide on a second attempt.
AppUpdateDownload downloadFailed(Error error, int refusedStatus = 0) {
  AppUpdateDownload d;
  d.Err = std::move(error);
  d.RefusedStatus = refusedStatus;
  return d;
}

// A link is followed only over HTTPS to the server's own host (any port).
std::optional<Error> downloadLinkRefusal(const std::string& url, const std::string& apiURL) {
  if (url.empty()) return Error("сервер не выдал персональную ссылку на обновление");
  const URLParts parts = urlParts(url);
  // The test for an empty host is needed on its own, because two URLs without a host would compare
  // equal.
  if (parts.scheme != "https" || parts.host.empty() || parts.host != urlParts(apiURL).host) {
    return Error("сервер выдал недопустимый адрес обновления");
  }
  return std::nullopt;
}

// The server refused the download: its own text (the body, or the error or message of a JSON
// body), localized.
AppUpdateDownload refusedDownload(int status, std::string_view body) {
  // The raw body is the fallback for an answer that is not the expected JSON; in a JSON answer a
  // non-blank error wins over the message.
  std::string text = trimmed(body);
  if (auto answer = decodeAppUpdateResponse(body)) {
    if (!trimSpace(answer->Error).empty()) {
      text = trimmed(answer->Error);
    } else if (!trimSpace(answer->Message).empty()) {
      text = trimmed(answer->Message);
    }
  }
  const std::string message = localizeDomainRulesServerError(text, status);
  // With no text at all the user still sees the status, such as "HTTP 503".
  const std::string shown = trimSpace(message).empty() ? sformat("HTTP %d", status) : trimmed(message);
  return downloadFailed(Error(sformat("загрузка обновления отклонена сервером (HTTP %d): %s", status, shown)), status);
}

// The partial file of one download: created at the first byte (whatever an earlier run left
// under its name removed first), and removed again on every way out unless it was committed
// under the final name.
class PartialDownloadFile {
 public:
  explicit PartialDownloadFile(std::string finalPath)
      : finalPath_(std::move(finalPath)), path_(partialDownloadPath(finalPath_)) {}
  ~PartialDownloadFile() {
    if (!committed_) discard();
  }
  PartialDownloadFile(const PartialDownloadFile&) = delete;
  PartialDownloadFile& operator=(const PartialDownloadFile&) = delete;

  // True from the moment create() was called, even if it failed.
  bool opened() const { return created_; }

  Status create() {
    // Set before the disk is touched, so that the destructor also cleans up after a creation that
    // failed halfway.
    created_ = true;
    // Errors of the next two calls are not examined: if the folder is missing or the old file is
    // still there, the exclusive creation below fails and reports it.
    std::error_code ec;
    std::filesystem::create_directories(platform::toFsPath(path_).parent_path(), ec);
    std::filesystem::remove(platform::toFsPath(path_), ec);
    auto file = platform::createFileExclusive(path_);
    if (!file) return fail(file.error().wrap("не удалось создать файл обновления " + path_));
    file_ = std::move(*file);
    return {};
  }

  // Needs a create() that succeeded and no close() yet, since file_ is used without a check.
  Status write(std::string_view bytes) {
    if (Status s = file_->write(bytes); !s) return fail(s.error().wrap("не удалось записать файл обновления " + path_));
    return {};
  }

  // On disk and closed, before its checks.
  Status close() {
    Status closed = file_->flushToDisk();
    // The file is closed even when the flush failed, and the earlier of the two errors is the one
    // reported.
    if (Status st = file_->close(); closed && !st) closed = st;
    file_.reset();
    if (!closed) return fail(closed.error().wrap("не удалось закрыть файл обновления " + path_));
    return {};
  }

  // Executable (the helper is started from it) and under the final name.
  Status commit() {
    // Call after close(). The mark is set before the move, so the file never stands under its
    // final name without it. If either step fails, committed_ stays false and the destructor
    // removes the partial file.
    if (Status executable = platform::markExecutable(path_); !executable) return executable;
    if (Status moved = platform::moveFileReplace(path_, finalPath_); !moved) return moved;
    committed_ = true;
    return {};
  }

 private:
  void discard() {
    // Closed before the removal, because not every system removes a file that is still open. After
    // close() file_ is null and only the removal is left.
    if (file_) (void)file_->close();
    file_.reset();
    std::error_code ec;
    if (created_) std::filesystem::remove(platform::toFsPath(path_), ec);
  }

  // Must stay declared before path_: members are initialized in declaration order, and the
  // constructor computes path_ from this one.
  std::string finalPath_;
  std::string path_;
  std::unique_ptr<platform::WriteFile> file_;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace

// The field readers, the nested one included, report a wrong field through the shared `wrong`,
// which is examined once at the end; a partly read answer is therefore never returned as a
// success. Without a release object the release fields keep their defaults.
Result<appUpdateResponse> decodeAppUpdateResponse(std::string_view body) {
  auto parsed = parseJSON(body, kMaxUpdateAnswerBytes * 2);
  if (!parsed) return fail(parsed.error());
  std::optional<Error> wrong;
  AnswerFields r(*parsed, "", wrong);
  appUpdateResponse a;
  a.OK = r.flag("ok");
  a.Message = r.text("message");
  a.Error = r.text("error");
  a.UpdateAvailable = r.flag("update_available");
  a.DownloadURL = r.text("download_url");
  if (const JSON* release = r.object("release")) {
    AnswerFields inner(*release, r.path("release"), wrong);
    a.Release.Product = inner.text("product");
    a.Release.Version = inner.text("version");
    a.Release.Build = inner.text("build");
    a.Release.PublishedAt = inner.text("published_at");
    a.Release.FileSize = inner.integer("file_size");
    a.Release.SHA256 = inner.text("sha256");
    a.Release.Notes = inner.text("notes");
    a.Release.Mandatory = inner.flag("mandatory");
  }
  if (wrong) return fail(*wrong);
  return a;
}

// Only build, size and hash make up a release's identity: a changed version text, note or date
// still counts as the same release. Build and hash ignore case and surrounding spaces.
bool sameAppRelease(const appReleaseInfo& a, const appReleaseInfo& b) {
  return equalFold(trimSpace(a.Build), trimSpace(b.Build)) && a.FileSize == b.FileSize &&
         equalFold(trimSpace(a.SHA256), trimSpace(b.SHA256));
}

// Reads the leading dotted numbers and notes whether anything follows them: "1.4.2-beta" gives 1,
// 4, 2 with a suffix, "1.4" gives 1, 4 without one. "v1.4" has no leading digit and gives nothing,
// as does a part too large for 32 bits, such as 4294967296.
std::optional<AppVersionNumber> parseAppVersion(std::string_view text) {
  text = trimSpace(text);
  const auto digit = [](std::string_view t) { return !t.empty() && t.front() >= '0' && t.front() <= '9'; };
  if (!digit(text)) return std::nullopt;
  AppVersionNumber out;
  for (;;) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc()) return std::nullopt;
    out.Parts.push_back(value);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    // A dot is consumed only when a digit follows, so each pass starts at a number. The dot left
    // over in "1.4." counts as a suffix.
    if (text.size() < 2 || text.front() != '.' || !digit(text.substr(1))) break;
    text.remove_prefix(1);
  }
  out.Suffix = !text.empty();
  return out;
}

// Parts compare as numbers and missing ones count as zero: 1.10 is above 1.9, and 1.2 equals
// 1.2.0.
int compareAppVersions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint32_t x = i < a.size() ? a[i] : 0;
    const std::uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::optional<Error> appReleaseDownloadRefusal(const appReleaseInfo& release) {
  // The lower bound also matters to downloadAppUpdate, which converts the size to an unsigned
  // type, where a negative number would become a huge one.
  if (release.FileSize < 1 || release.FileSize > kMaxUpdateFileBytes) {
    return Error("сервер указал недопустимый размер обновления");
  }
  // Lower-cased before the check, so a hash in capitals is accepted too; downloadAppUpdate
  // normalizes it the same way before comparing.
  const std::string hash = asciiLowerCopy(trimSpace(release.SHA256));
  if (hash.size() != 64) return Error("сервер не передал контрольную сумму обновления");
  if (!std::all_of(hash.begin(), hash.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return Error("контрольная сумма обновления имеет неверный формат");
  }
  return std::nullopt;
}

// Returns the reason to turn an offer down, or nothing if it may be installed. With "1.5.0-7"
// running, version 1.6 passes, 1.4.9 is refused as older, and 1.5.0-rc1 is refused as not newer.
// The same build is refused before any version is looked at.
std::optional<Error> appUpdateOfferRefusal(std::string_view runningBuild, const appReleaseInfo& offered) {
  const std::string_view running = trimSpace(runningBuild);
  if (equalFold(trimSpace(offered.Build), running)) {
    return Error(sformat("сервер предложил уже установленную сборку %s", trimmed(offered.Build)));
  }
  if (auto undownloadable = appReleaseDownloadRefusal(offered)) return undownloadable;
  // A version that starts with no number is a text for the user and compares with nothing.
  const std::string_view runningVersion = running.substr(0, running.find('-'));
  const auto version = parseAppVersion(offered.Version);
  const auto installed = parseAppVersion(runningVersion);
  if (!version || !installed) return std::nullopt;
  const int order = compareAppVersions(version->Parts, installed->Parts);
  if (order < 0) {
    return Error(sformat("сервер предложил более старую версию %s (установлена %s)",
                         boundedVersionText(offered.Version), runningVersion));
  }
  // Equal numbers with a suffix are refused, while equal numbers without one pass: a different
  // build of the installed version can still be offered. The running build's own suffix plays no
  // part, as it was cut off at the dash.
  if (order == 0 && version->Suffix) {
    return Error(sformat("сервер предложил не более новую версию %s (установлена %s)",
                         boundedVersionText(offered.Version), runningVersion));
  }
  return std::nullopt;
}

// Link and Changed are filled only when the offer is accepted, so callers must look at Err first.
// When the server offers nothing, Release carries the caller's current release along with the
// error.
LatestAppUpdate latestAppUpdateFromResponse(const appReleaseInfo& current, const appUpdateResponse& answer,
                                            std::string_view runningBuild) {
  LatestAppUpdate out;
  if (!answer.UpdateAvailable) {
    out.Release = current;
    out.Err = Error("сервер больше не предлагает обновление");
    return out;
  }
  if (trimSpace(answer.Release.Build).empty() || trimSpace(answer.DownloadURL).empty()) {
    out.Err = Error("сервер не передал последнюю сборку или персональную ссылку");
    return out;
  }
  if (auto refused = appUpdateOfferRefusal(runningBuild, answer.Release)) {
    out.Err = std::move(refused);
    return out;
  }
  out.Link = answer.DownloadURL;
  out.Release = answer.Release;
  out.Changed = !sameAppRelease(current, answer.Release);
  return out;
}

// Makes one path component out of the server's build text: each character outside the allowed set
// becomes a single underscore, however many bytes it takes, so "1.2/é" gives "1.2__". Different
// builds can end up with the same folder, as "1/2" and "1_2" do.
std::string appUpdateBuildFolder(std::string_view build) {
  const std::string_view text = trimSpace(build);
  std::string name;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      name.push_back(c);
      ++i;
    } else {
      name.push_back('_');
      i += decodeRune(text.substr(i)).size;
    }
  }
  // Dots alone would name the updates folder itself or its parent.
  const bool onlyDots = std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
  // Texts that give no usable name share one folder, "latest".
  if (name.empty() || name == "unknown" || onlyDots) return "latest";
  return name;
}

appUpdateProgressWriter::appUpdateProgressWriter(WriterFn writer, std::int64_t total, UpdateProgressFn onProgress,
                                                 const Clock& clock)
    : Writer(std::move(writer)), Total(total), OnProgress(std::move(onProgress)), clock_(clock) {}

// Bytes count only once the inner writer has accepted them, so Written never runs ahead of what
// was stored. Progress is reported on the first call, then at most every 250 ms, and also when the
// total is reached, so that the last report is not swallowed by the interval.
Status appUpdateProgressWriter::Write(std::string_view bytes) {
  Status s = Writer(bytes);
  if (s) Written += static_cast<std::int64_t>(bytes.size());
  const auto now = clock_.steadyNow();
  if (OnProgress && (!LastUpdate || now - *LastUpdate >= std::chrono::milliseconds(250) || Written == Total)) {
    LastUpdate = now;
    OnProgress(Written, Total);
  }
  return s;
}

// Options left empty take defaults: the "updates" folder in the application's data, the system
// clock, the built-in build label. Without an HTTP client in the options, each request makes its
// own.
AppUpdateClient::AppUpdateClient(DomainRulesClient& rules, AppUpdateClientOptions options)
    : rules_(rules),
      updatesDir_(options.updatesDir.empty() ? platform::joinPath(appDataDir(), "updates")
                                             : std::move(options.updatesDir)),
      requestDeadline_(options.requestDeadline),
      downloadDeadline_(options.downloadDeadline),
      http_(std::move(options.http)),
      clock_(options.clock != nullptr ? options.clock : &systemClock()),
      build_(options.build.empty() ? std::string(buildLabel) : std::move(options.build)) {}

// Sends one authenticated call and folds every kind of failure into Err. Status is filled as soon
// as a response arrived, and Answer as soon as it was decoded, so both can be present beside an
// error.
AppUpdateRequestResult AppUpdateClient::appUpdateAPIRequest(std::string_view method, std::string_view action,
                                                            const QueryPairs& extra,
                                                            const std::optional<std::string>& body) {
  AppUpdateRequestResult out;
  auto credentials = rules_.domainRulesCredentials();
  if (!credentials) {
    out.Err = credentials.error();
    return out;
  }
  platform::HTTPRequest request;
  request.method = std::string(method);
  request.url = rules_.endpoint().apiURL + "?" + encodeRulesQuery(action, extra);
  request.timeout = requestDeadline_;
  request.maxResponseBytes = kMaxUpdateAnswerBytes;
  request.truncateAtLimit = true;
  request.trustedCAFile = rules_.endpoint().trustedCAFile;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "Vardelkin/" + build_}};
  if (body) {
    request.body = *body;
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  }
  setDomainRulesRequestAuth(request, credentials->State.InstallationID, credentials->Secret, "");
  auto response = (http_ ? http_ : std::shared_ptr<platform::HTTPClient>(platform::makeHTTPClient()))->send(request);
  if (!response) {
    out.Err = response.error();
    return out;
  }
  out.Status = response->status;
  auto decoded =
      response->bodyTruncated ? Result<appUpdateResponse>(fail("cut")) : decodeAppUpdateResponse(response->body);
  if (!decoded) {
    constexpr const char* kMalformed = "сервер обновлений вернул некорректный ответ";
    // Only a wrong field is named in the message; other decoding errors get the general text
    // alone.
    out.Err = decoded.error().is(answerFieldWrong) ? Error(sformat("%s: %s", kMalformed, decoded.error().message()))
                                                   : Error(kMalformed);
    return out;
  }
  out.Answer = std::move(*decoded);
  // Success takes both a 2xx status and the answer's own ok flag: a 200 with ok false is an error.
  // Its text is the error, else the message, else the bare status.
  if (out.Status < 200 || out.Status > 299 || !out.Answer.OK) {
    std::string text = trimmed(out.Answer.Error);
    if (text.empty()) text = trimmed(out.Answer.Message);
    if (text.empty()) text = sformat("HTTP %d", out.Status);
    out.Err = Error(localizeDomainRulesServerError(text, out.Status));
  }
  return out;
}

AppUpdateRequestResult AppUpdateClient::loadAppUpdateInfo() {
  return appUpdateAPIRequest("GET", "program-update-check",
                             {{"product", "vardelkin"}, {"channel", "stable"}, {"current_build", build_}},
                             std::nullopt);
}

AppUpdateRequestResult AppUpdateClient::confirmAppUpdate(std::string_view previousBuild) {
  // Keys in ascending order, as every body of the protocol.
  const JSON body{{"channel", "stable"},
                  {"current_build", build_},
                  {"previous_build", std::string(previousBuild)},
                  {"product", "vardelkin"}};
  return appUpdateAPIRequest("POST", "program-update-confirm", {}, dumpCompactHTMLSafe(body));
}

// The offer is judged against build_; `current` only decides Changed and fills Release when
// nothing is offered.
LatestAppUpdate AppUpdateClient::resolveLatestAppUpdateDownload(const appReleaseInfo& current) {
  AppUpdateRequestResult check = loadAppUpdateInfo();
  if (check.Err) {
    LatestAppUpdate out;
    out.Err = check.Err;
    return out;
  }
  return latestAppUpdateFromResponse(current, check.Answer, build_);
}

// The build text passes through appUpdateBuildFolder, so a separator in it cannot lead out of the
// updates folder. Build "1.5.0-7" ends as "1.5.0-7/Vardelkin.exe" below it.
std::string AppUpdateClient::appUpdateDownloadPath(const appReleaseInfo& release) const {
  return platform::fromFsPath(platform::toFsPath(updatesDir_) / appUpdateBuildFolder(release.Build) / kDownloadedName);
}

AppUpdateDownload AppUpdateClient::downloadAppUpdate(std::string_view link, const UpdateProgressFn& progress,
                                                     const appReleaseInfo& release) {
  const std::string url = trimmed(link);
  if (auto refused = downloadLinkRefusal(url, rules_.endpoint().apiURL)) return downloadFailed(*refused);
  if (auto refused = appReleaseDownloadRefusal(release)) return downloadFailed(*refused);

  const std::string path = appUpdateDownloadPath(release);
  // Held before the file exists, so that neither the clearing of stale files (in any process)
  // nor the program's end misses it; and given up only once the partial file below is gone.
  auto lock = lockDownloads();
  if (!lock) return downloadFailed(lock.error());
  // A refusal here returns before the guard below exists, so endDownload runs only for paths that
  // were registered.
  if (!beginDownload(partialDownloadPath(path))) return downloadFailed(Error(kAbandonedText));
  struct Registered {
    AppUpdateClient& client;
    std::string temporary;
    ~Registered() { client.endDownload(temporary); }
  } registered{*this, partialDownloadPath(path)};
  // Declared after the lock and the guard, hence destroyed before them: the file goes first, then
  // the registration, which wakes a waiting abandonAppUpdateDownloads, and the lock last.
  // Reordering these would announce the end while the file still exists.
  PartialDownloadFile partial(path);

  platform::SHA256Stream hash;
  appUpdateProgressWriter writer(
      [&](std::string_view bytes) -> Status {
        // Hashed only after the write succeeded, so the hash covers exactly the bytes handed to
        // the file.
        if (Status written = partial.write(bytes); !written) return written;
        hash.update(bytes);
        return {};
      },
      release.FileSize, progress, *clock_);
  // Runs at the first piece of a 2xx body, or after the transfer if there was none. A refused
  // download therefore creates no file.
  const auto startFile = [&]() -> Status {
    if (Status created = partial.create(); !created) return created;
    if (progress) progress(0, release.FileSize);
    return {};
  };

  platform::HTTPRequest request;
  request.url = url;
  request.timeout = downloadDeadline_;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", "Vardelkin/" + build_}};
  request.trustedCAFile = rules_.endpoint().trustedCAFile;
  // One byte past the announced size tells a longer body; nothing beyond it is read. A refusal
  // is read up to its own cap, which may be larger than a tiny announced size.
  const std::int64_t bodyCap = release.FileSize + 1;
  std::int64_t bodyTaken = 0;
  request.maxResponseBytes = std::max(static_cast<std::size_t>(bodyCap), kMaxRefusalBytes);
  request.truncateAtLimit = true;
  // The program's end stops the download also while the server sends nothing.
  request.abortRequested = [this] { return abandoned_.load(); };
  // The sink can only answer go on or stop, so the reason for a failed write is carried out here.
  std::optional<Error> writeError;
  std::string refusal;
  request.bodySink = [&](int status, std::string_view piece) {
    if (abandoned_.load()) return false;
    if (status < 200 || status > 299) {
      // Takes only what still fits: with 65000 bytes held, 536 of the next 1000 are kept. The min
      // keeps the unsigned subtraction from wrapping.
      refusal.append(piece.substr(0, kMaxRefusalBytes - std::min(refusal.size(), kMaxRefusalBytes)));
      return refusal.size() < kMaxRefusalBytes;
    }
    // The request's own limit can be larger than bodyCap, so the piece is cut here. For an
    // announced size of 1000 the cap is 1001 while the request allows 65536; a body of 5000 bytes
    // stores 1001 and then fails the size check.
    piece = piece.substr(0, static_cast<std::size_t>(bodyCap - bodyTaken));
    bodyTaken += static_cast<std::int64_t>(piece.size());
    Status stored = partial.opened() ? Status{} : startFile();
    if (stored) stored = writer.Write(piece);
    if (!stored) {
      writeError = stored.error();
      return false;
    }
    // Stops the transfer once the extra byte has arrived, as the size is then known to be wrong.
    return bodyTaken < bodyCap;
  };

  // Every return below leaves the partial file removed, unless it was committed.
  auto response = (http_ ? http_ : std::shared_ptr<platform::HTTPClient>(platform::makeHTTPClient()))->send(request);
  // Examined before the response, because a transfer stopped by the flag may come back as an
  // ordinary transport error.
  if (abandoned_.load()) return downloadFailed(Error(kAbandonedText));
  if (!response) return downloadFailed(response.error());
  if (response->status < 200 || response->status > 299) return refusedDownload(response->status, refusal);
  if (writeError) return downloadFailed(*writeError);
  // A 2xx answer with an empty body never reached the sink's file creation, and close() needs an
  // open file. The size check then rejects it, since an accepted release has at least one byte.
  if (!partial.opened()) {
    if (Status created = startFile(); !created) return downloadFailed(created.error());
  }
  if (Status closed = partial.close(); !closed) return downloadFailed(closed.error());
  if (writer.written() != release.FileSize) {
    return downloadFailed(Error(sformat("размер загруженного обновления не совпадает: получено %d, ожидалось %d",
                                        writer.written(), release.FileSize)));
  }
  if (hexEncode(hash.finish()) != asciiLowerCopy(trimSpace(release.SHA256))) {
    return downloadFailed(Error("контрольная сумма обновления не совпадает"));
  }
  // The last point at which the program's end can stop the download: after the commit the file has
  // its final name and the destructor leaves it alone.
  if (abandoned_.load()) return downloadFailed(Error(kAbandonedText));
  if (Status committed = partial.commit(); !committed) return downloadFailed(committed.error());
  AppUpdateDownload done;
  done.Path = path;
  done.Release = release;
  return done;
}

// Each of the two attempts starts with a fresh check, so that link, size and hash come from the
// same answer. Only a refusal with 401 or 409 leads to the second attempt; any other failure is
// returned at once.
AppUpdateDownload AppUpdateClient::downloadLatestAppUpdate(const ReleaseProgressFn& progress,
                                                           const appReleaseInfo& offered) {
  appReleaseInfo target = offered;
  std::optional<Error> lastDownloadError;
  for (int attempt = 0; attempt < 2; ++attempt) {
    LatestAppUpdate latest = resolveLatestAppUpdateDownload(target);
    if (latest.Err) {
      // The first attempt has no earlier download error to join. The second is reached only
      // through the `continue` below, which has set lastDownloadError.
      if (attempt == 0) return downloadFailed(*latest.Err);
      return downloadFailed(
          Error(sformat("%v; получить последнюю версию не удалось: %w", *lastDownloadError, *latest.Err)));
    }
    if (!sameAppRelease(latest.Release, target)) {
      const std::string from = trimSpace(target.Build).empty() ? "не задан" : trimmed(target.Build);
      logf("Цель обновления изменена на последнюю стабильную сборку: %s -> %s", from, latest.Release.Build);
    }
    target = latest.Release;
    UpdateProgressFn forward;
    // Captures target by reference, so the caller hears about the release being downloaded, which
    // may differ from the one offered at first.
    if (progress) forward = [&](std::int64_t written, std::int64_t total) { progress(written, total, target); };
    AppUpdateDownload d = downloadAppUpdate(latest.Link, forward, target);
    if (!d.Err) return d;
    if (d.RefusedStatus == 401 || d.RefusedStatus == 409) {
      logf("Ссылка на сборку %s устарела или релиз заменён (HTTP %d); повторно выбирается последняя версия",
           target.Build, d.RefusedStatus);
      lastDownloadError = d.Err;
      continue;
    }
    return d;
  }
  // Reached only when both attempts ended with 401 or 409.
  return downloadFailed(
      Error(sformat("загрузить последнюю версию после повторной проверки не удалось: %w", *lastDownloadError)));
}

// The lock lies beside the updates folder: "data/updates" gives "data/updates.lock". With a
// trailing separator the path has no file name, so its parent is taken and the result is the same.
// Downloads and the clearing must both use this path, or they would not exclude each other.
std::string AppUpdateClient::downloadLockPath() const {
  const std::filesystem::path updates = platform::toFsPath(updatesDir_).lexically_normal();
  const std::filesystem::path folder = updates.has_filename() ? updates : updates.parent_path();
  return platform::fromFsPath(folder.parent_path() / (platform::fromFsPath(folder.filename()) + ".lock"));
}

// The caller holds the download lock for as long as it keeps the returned object.
Result<std::unique_ptr<platform::LockFile>> AppUpdateClient::lockDownloads() {
  std::error_code ec;
  // Creating the updates folder also creates its parent, where the lock file lies. A failure shows
  // when that file is opened.
  std::filesystem::create_directories(platform::toFsPath(updatesDir_), ec);
  auto file = platform::openLockFile(downloadLockPath());
  if (!file) return fail(file.error().wrap("не удалось открыть блокировку загрузки обновления"));
  // A clearing holds the lock for a moment; a download in another process for its whole life.
  for (int attempt = 0;; ++attempt) {
    Status locked = [&] {
      // The mutex covers the attempt alone, not the pause. A clearing in this process keeps it
      // until it is done, so the attempt waits for that instead of failing.
      std::lock_guard lock(downloadsMu_);
      return (*file)->tryLockFirstByte();
    }();
    if (locked) return std::move(*file);
    // Only a lock held by someone else is worth another try.
    if (!locked.error().is(platform::lockViolation)) {
      return fail(locked.error().wrap("не удалось открыть блокировку загрузки обновления"));
    }
    if (abandoned_.load()) return fail(kAbandonedText);
    // Gives up at the 21st attempt, after 20 pauses of 50 ms, so after about a second.
    if (attempt == 20) return fail("обновление уже загружается другой копией программы");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The flag is read under the same mutex that abandonAppUpdateDownloads holds while setting it. A
// download is thus either registered before that call looks at the list, or refused here.
bool AppUpdateClient::beginDownload(const std::string& temporary) {
  std::lock_guard lock(downloadsMu_);
  if (abandoned_.load()) return false;
  activeDownloads_.push_back(temporary);
  return true;
}

void AppUpdateClient::endDownload(const std::string& temporary) {
  std::lock_guard lock(downloadsMu_);
  std::erase_if(activeDownloads_, [&](const std::string& d) { return d == temporary; });
  // Wakes abandonAppUpdateDownloads, which waits for the list to become empty.
  downloadsChanged_.notify_all();
}

// Sets the flag that stops running transfers and refuses new ones, then gives them up to `wait` to
// clean up after themselves. Only the first call waits; a later one goes straight to the removal.
void AppUpdateClient::abandonAppUpdateDownloads(std::chrono::milliseconds wait) {
  std::unique_lock lock(downloadsMu_);
  const bool first = !abandoned_.exchange(true);
  // The wait releases the mutex, without which endDownload could never empty the list.
  if (first) downloadsChanged_.wait_for(lock, wait, [&] { return activeDownloads_.empty(); });
  // A transfer that stalled has not seen the flag yet; its file goes now where the system
  // lets a file still open go, else at the next check.
  for (const std::string& temporary : activeDownloads_) (void)platform::removeFileIfExists(temporary);
}

// Returns how many partial files were removed. Zero also stands for a missing or linked updates
// folder, a folder that cannot be listed, and a lock that is taken.
int AppUpdateClient::clearStaleAppUpdateDownloads() {
  namespace fs = std::filesystem;
  const fs::path updates = platform::toFsPath(updatesDir_).lexically_normal();
  const fs::path folder = updates.has_filename() ? updates : updates.parent_path();
  // The updates folder must be a folder of its own, not a link to one elsewhere.
  auto parent = platform::listMachineFolder(platform::fromFsPath(folder.parent_path()));
  if (!parent) return 0;
  const std::string name = platform::fromFsPath(folder.filename());
  const auto own = std::find_if(parent->begin(), parent->end(), [&](const platform::MachineFolderEntry& e) {
    return equalFold(e.name, name) && e.directory && !e.link;
  });
  if (own == parent->end()) return 0;
  const std::string updatesPath = platform::fromFsPath(folder);
  // A download running anywhere holds the lock for its life, and any partial file may be its
  // own: then nothing is stale until a later check. Held while clearing, so that no download
  // begins in the middle.
  std::lock_guard inProcess(downloadsMu_);
  // Declared after the mutex guard, so the file lock is given up first and a download waiting at
  // the mutex finds it free.
  auto lock = platform::openLockFile(downloadLockPath());
  // Tried once without waiting, unlike in lockDownloads: if it is taken, the clearing is simply
  // left for another time.
  if (!lock || !(*lock)->tryLockFirstByte()) return 0;
  auto builds = platform::listMachineFolder(updatesPath);
  if (!builds) return 0;
  int removed = 0;
  for (const platform::MachineFolderEntry& build : *builds) {
    // Links are passed over, so nothing is removed in a folder that only a link leads to.
    if (!build.directory || build.link) continue;
    const std::string buildPath = platform::joinPath(updatesPath, build.name);
    auto files = platform::listMachineFolder(buildPath);
    if (!files) continue;
    for (const platform::MachineFolderEntry& file : *files) {
      // Only the partial name matches, here "Vardelkin.exe.download" in any case; a finished
      // "Vardelkin.exe" stays.
      if (file.directory || file.link || !equalFold(file.name, partialDownloadPath(kDownloadedName))) continue;
      if (platform::removeFileIfExists(platform::joinPath(buildPath, file.name))) ++removed;
    }
  }
  return removed;
}

}  // namespace vk
