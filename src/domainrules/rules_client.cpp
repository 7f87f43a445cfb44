/*
 * Keeps the local domain rules in step with the rules server over HTTP. An operation first obtains
 * credentials, registering the installation if there are none that can be opened, then sends one
 * request, and an answer that changes the lists is merged into the store by
 * commitRemoteDomainRules. Sync, refresh, save and rollback hold domainRulesOnlineMu_ from start
 * to end, so their requests and merges do not interleave. Saving or rolling back the common list
 * also needs the session token that loginCommonRulesAdmin leaves in memory. A change the server
 * does not echo back counts as failed and leaves the stored lists as they were.
 */
#include "domainrules/rules_client.h"

#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/build_info.h"
#include "core/config.h"
#include "domainrules/answer_fields.h"
#include "domainrules/domain_secret.h"
#include "grammar/domain_rules.h"
#include "grammar/rule_lists.h"

namespace vk {
namespace {

// A compact JSON object with its keys in ascending order.
std::string sortedBody(std::vector<std::pair<std::string, JSON>> fields) {
  std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  JSON body = JSON::object();
  for (auto& [key, value] : fields) body[key] = std::move(value);
  return dumpCompactHTMLSafe(body);
}

// One string per list, used to tell whether a merge changed it.
std::string joinedLines(const std::vector<std::string>& rules) { return join(rules, "\r\n"); }

// Header names are compared without regard to case, so an existing entry is replaced and not
// doubled. An empty value just removes the header.
void setHeader(platform::HTTPRequest& request, std::string_view name, std::string_view value) {
  std::erase_if(request.headers, [&](const auto& h) { return equalFold(h.first, name); });
  if (!value.empty()) request.headers.emplace_back(std::string(name), std::string(value));
}

RulesOperationResult failed(Error error) { return RulesOperationResult{{}, std::move(error)}; }

std::string_view trimASCIIBlanks(std::string_view s) {
  // The range from \t to \r takes in tab, line feed, vertical tab, form feed and carriage return.
  // The test does not depend on the locale.
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Far above any session token a server issues, far below what a header can carry.
constexpr std::size_t kMaxAdminTokenBytes = 4096;

// Why a session token can never go out in a request header, or nothing when it can: a token
// is printable ASCII of bounded length.
std::optional<Error> unusableAdminToken(std::string_view token) {
  if (token.empty()) return Error("сервер не вернул токен административной сессии");
  // The limit itself is accepted: 4096 bytes pass, 4097 are refused.
  if (token.size() > kMaxAdminTokenBytes) {
    return Error(
        sformat("сервер вернул непригодный токен административной сессии: длиннее %d байт", kMaxAdminTokenBytes));
  }
  // Accepts bytes 0x20 to 0x7E. This keeps out a CR or LF inside the token, which would otherwise
  // end the header line early.
  if (std::any_of(token.begin(), token.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E;
      })) {
    return Error("сервер вернул непригодный токен административной сессии: недопустимые символы");
  }
  return std::nullopt;
}

// A save or rollback is done only when the server answers with the list it now holds and that
// list is the one asked for; the comparison is of the lists as they are applied.
std::optional<Error> unconfirmedCommonList(const remoteDomainRulesResponse& answer,
                                           const std::vector<std::string>& wanted, std::string_view operation,
                                           std::string_view otherList) {
  // A missing list and an empty one differ: an empty list that is present goes on to the
  // comparison, so emptying the common list can be confirmed.
  if (!answer.Common || !answer.Common->Items) {
    return Error(sformat("сервер не подтвердил %s: в ответе нет общего списка", operation));
  }
  // commitRemoteDomainRules applies the same reduction before storing, so what is compared here is
  // what would be kept.
  if (minimizeDomainRules(*answer.Common->Items) != minimizeDomainRules(wanted)) {
    return Error(sformat("сервер не подтвердил %s: в ответе %s", operation, otherList));
  }
  return std::nullopt;
}

}  // namespace

// Empty arguments leave their headers out, so registration, which has no identity yet, goes
// through the same code with three empty strings.
void setDomainRulesRequestAuth(platform::HTTPRequest& request, std::string_view installationID, std::string_view secret,
                               std::string_view adminToken) {
  setHeader(request, "X-Installation-ID", installationID);
  setHeader(request, "X-Installation-Secret", secret);
  // The prefix is added only to a token that exists; "Bearer " on its own is not empty and
  // setHeader would send it.
  setHeader(request, "Authorization", adminToken.empty() ? std::string() : "Bearer " + std::string(adminToken));
  setHeader(request, "X-Route-Admin-Token", adminToken);
}

// An endpoint without a URL falls back to rulesServerEndpoint(), and without a supplied HTTP
// client the platform's own is made.
DomainRulesClient::DomainRulesClient(DomainRulesStore& store, DomainRulesClientOptions options)
    : store_(store),
      endpoint_(options.endpoint.apiURL.empty() ? rulesServerEndpoint() : std::move(options.endpoint)),
      deadline_(options.deadline),
      http_(options.http ? std::move(options.http)
                         : std::shared_ptr<platform::HTTPClient>(platform::makeHTTPClient())) {}

// Sends one request and sorts the outcome into transport failure, oversized answer, undecodable
// answer, refusal or success. Status is set once a response arrives, and Answer is filled even
// when the server refuses, so callers can read the block flags next to Err.
RulesRequestResult DomainRulesClient::domainRulesRemoteRequestWithQuery(
    std::string_view method, std::string_view action, const QueryPairs& extra, const std::optional<std::string>& body,
    std::string_view installationID, std::string_view secret, std::string_view adminToken) {
  platform::HTTPRequest request;
  request.method = std::string(method);
  request.url = endpoint_.apiURL + "?" + encodeRulesQuery(action, extra);
  request.timeout = deadline_;
  request.maxResponseBytes = kMaxRulesAnswerBytes;
  // Asks for an overlong body to be cut and marked instead of failing the request, so that the
  // error below can still name the HTTP status.
  request.truncateAtLimit = true;
  request.trustedCAFile = endpoint_.trustedCAFile;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "Vardelkin/" + std::string(buildLabel)}};
  if (body) {
    request.body = *body;
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  }
  setDomainRulesRequestAuth(request, installationID, secret, adminToken);

  RulesRequestResult out;
  auto response = http_->send(request);
  if (!response) {
    out.Err = response.error();
    return out;
  }
  out.Status = response->status;
  // Must come before decoding: a body cut in the middle would otherwise be reported as not being
  // JSON.
  if (response->bodyTruncated) {
    out.Err = Error(sformat("сервер вернул слишком большой ответ (HTTP %d): больше %d МБ", out.Status,
                            kMaxRulesAnswerBytes / 1048576));
    return out;
  }
  auto decoded = decodeRemoteDomainRulesResponse(response->body);
  if (!decoded) {
    // Tells JSON with a wrong field, where the detail is passed on, from a body that is not JSON
    // at all.
    out.Err = decoded.error().is(answerFieldWrong)
                  ? Error(sformat("сервер вернул неверный ответ (HTTP %d): %s", out.Status, decoded.error().message()))
                  : Error(sformat("сервер вернул не JSON (HTTP %d)", out.Status));
    return out;
  }
  out.Answer = std::move(*decoded);
  // Both signs of success are required: HTTP 200 with OK false is a refusal too.
  if (out.Status < 200 || out.Status > 299 || !out.Answer.OK) {
    // The text comes from Error, then Message, then the bare status: with both fields blank and
    // status 503 it is "HTTP 503".
    std::string text(trimSpace(out.Answer.Error));
    if (text.empty()) text = std::string(trimSpace(out.Answer.Message));
    if (text.empty()) text = sformat("HTTP %d", out.Status);
    out.Err = Error(localizeDomainRulesServerError(text, out.Status));
  }
  return out;
}

RulesRequestResult DomainRulesClient::authenticated(std::string_view method, std::string_view action,
                                                    const QueryPairs& extra, const std::optional<std::string>& body,
                                                    const DomainRulesCredentials& credentials,
                                                    std::string_view adminToken) {
  return domainRulesRemoteRequestWithQuery(method, action, extra, body, credentials.State.InstallationID,
                                           credentials.Secret, adminToken);
}

// Returns the stored registration if its secret can still be opened, otherwise registers anew. The
// lock is held until return, so of two callers arriving together the second finds what the first
// one stored. Registered is true only when this call did the registering.
Result<DomainRulesRegistration> DomainRulesClient::ensureDomainRulesRegistration() {
  const std::unique_lock registration = store_.lockDomainRulesRegistration();
  const DomainRulesState snapshot = store_.domainRulesStateSnapshot();
  // The secret is opened here just to see that it can be. A state whose secret no longer opens is
  // treated as unregistered and gets a new identity.
  if (!snapshot.InstallationID.empty() && !snapshot.ProtectedSecret.empty() &&
      unprotectDomainSecret(snapshot.ProtectedSecret)) {
    return DomainRulesRegistration{snapshot, false};
  }
  // An installation the state cannot keep would be registered anew by every operation.
  if (Status savable = store_.saveDomainRulesState(); !savable) {
    const Error unsaved = savable.error().wrap("не удалось сохранить регистрацию списков");
    store_.setDomainRulesSyncError(unsaved);
    return fail(unsaved);
  }

  // An empty personal list is sent as null, not as an empty array.
  const JSON personal = snapshot.PersonalRules.empty() ? JSON(nullptr) : JSON(snapshot.PersonalRules);
  RulesRequestResult r = domainRulesRemoteRequestWithQuery(
      "POST", "register", {}, sortedBody({{"app_version", std::string(buildLabel)}, {"personal_items", personal}}), "",
      "", "");
  if (r.Err) {
    store_.setDomainRulesSyncError(*r.Err);
    return fail(*r.Err);
  }
  // The identifier and the secret are useless apart, so nothing is stored unless both came.
  if (r.Answer.InstallationID.empty() || r.Answer.InstallationSecret.empty()) {
    const Error missing("сервер не вернул идентификатор установки");
    store_.setDomainRulesSyncError(missing);
    return fail(missing);
  }
  // Sealed before the state is touched: the store receives the protected form, and a failure here
  // leaves the old registration in place.
  auto sealed = protectDomainSecret(r.Answer.InstallationSecret);
  if (!sealed) {
    store_.setDomainRulesSyncError(sealed.error());
    return fail(sealed.error().wrap("защита секрета установки"));
  }
  Status saved = store_.update(
      [&](DomainRulesState& s) -> Status {
        s.InstallationID = r.Answer.InstallationID;
        s.ProtectedSecret = *sealed;
        return {};
      },
      true);
  if (!saved) return fail(saved.error().wrap("не удалось сохранить регистрацию списков"));
  // The identity is already stored at this point, so if this merge fails the next call can reuse
  // it. The first argument keeps the local personal list; the common list is taken from the answer
  // if it has one.
  if (auto merged = commitRemoteDomainRules(true, nullptr, r.Answer); !merged) return fail(merged.error());
  return DomainRulesRegistration{store_.domainRulesStateSnapshot(), true};
}

// Opens the secret from the state that ensureDomainRulesRegistration returned, so the identifier
// and the secret belong to the same registration.
Result<DomainRulesCredentials> DomainRulesClient::domainRulesCredentials() {
  auto registration = ensureDomainRulesRegistration();
  if (!registration) return fail(registration.error());
  auto secret = unprotectDomainSecret(registration->State.ProtectedSecret);
  if (!secret) return fail(secret.error().wrap("не удалось открыть секрет установки"));
  return DomainRulesCredentials{std::move(*secret), registration->Registered, std::move(registration->State)};
}

// Merges an answer into the stored state and reports which lists changed. `uploaded` is the
// snapshot that was sent, given only after an upload of the personal list: the answer must then
// echo that list. With keepPersonal the local personal list is not replaced. The work is done
// inside one store update, against the state as it is at that moment and not as it was when the
// request left.
Result<MergeFlags> DomainRulesClient::commitRemoteDomainRules(bool keepPersonal, const DomainRulesState* uploaded,
                                                              const remoteDomainRulesResponse& answer) {
  MergeFlags flags;
  // Separates a refusal by the callback from a failed write. Both come back as a failed Status,
  // but only the second may be described as a failure to record the state.
  bool echoRefused = false;
  Status s = store_.update(
      [&](DomainRulesState& state) -> Status {
        if (uploaded != nullptr) {
          // The echo is compared with what was sent, not with the current state, which may have
          // been edited meanwhile. The check stands before the first assignment, so a refused
          // answer changes nothing.
          const bool echoed =
              answer.Personal && answer.Personal->Items &&
              equalDomainRuleSlices(normalizeDomainRuleList(*answer.Personal->Items), uploaded->PersonalRules);
          if (!echoed) {
            echoRefused = true;
            return fail(
                "сервер не подтвердил отправленный персональный список; локальные изменения сохранены для повторной "
                "отправки");
          }
          // The pending mark is cleared only if the list was not edited during the request. If
          // revision 4 was sent and the state is now at 5, the mark stays and the next refresh
          // uploads again.
          if (state.PersonalRevision == uploaded->PersonalRevision && state.PersonalRules == uploaded->PersonalRules) {
            state.PersonalSyncPending = false;
          }
          // After an upload the local list is the one to keep, whether it equals the echo or is
          // already newer.
          keepPersonal = true;
        }
        // Both copies must be taken before the assignments below, or the change flags would come
        // out false.
        const std::string commonBefore = joinedLines(state.CommonRules);
        const std::string personalBefore = joinedLines(state.PersonalRules);
        // An answer without a common list leaves the stored one alone, together with its version
        // and date, so the three stay matched.
        if (answer.Common && answer.Common->Items) {
          state.CommonRules = minimizeDomainRules(*answer.Common->Items);
          state.CommonVersion = std::string(trimSpace(answer.Common->Version));
          state.CommonUpdatedAt = std::string(trimSpace(answer.Common->UpdatedAt));
        }
        // The server's personal list is taken only when there are no local edits waiting to be
        // sent. The mark is read inside the update, so one set while the request was under way
        // still protects those edits.
        if (!keepPersonal && !state.PersonalSyncPending && answer.Personal && answer.Personal->Items) {
          state.PersonalRules = normalizeDomainRuleList(*answer.Personal->Items);
          // An identical list keeps its revision, so a refresh that brings nothing new does not
          // look like an edit.
          if (joinedLines(state.PersonalRules) != personalBefore) state.PersonalRevision += 1;
        }
        state.CommonAdminBlocked = answer.AdminBlocked;
        state.CommonAdminLockedTo = std::string(trimSpace(answer.AdminLockedUntil));
        state.LastSyncAt = formatRFC3339UTC(store_.clock().now());
        state.LastSyncError.clear();
        flags.CommonChanged = joinedLines(state.CommonRules) != commonBefore;
        flags.PersonalChanged = joinedLines(state.PersonalRules) != personalBefore;
        return {};
      },
      true);
  if (!s) {
    // Passed on unwrapped, since the message already says that the server did not confirm the
    // list.
    if (echoRefused) return fail(s.error());
    return fail(s.error().wrap("не удалось записать состояние доменных правил"));
  }
  return flags;
}

// Call it after the merge: the lists, counts and versions are read from the store, while the block
// flags and the message come from the answer. It is also returned beside an error when a merge
// fails, and then describes the state as it stands.
domainRulesSyncResult DomainRulesClient::domainSyncResult(bool registered, bool commonChanged, bool personalChanged,
                                                          const remoteDomainRulesResponse& answer) const {
  const DomainRulesState s = store_.domainRulesStateSnapshot();
  domainRulesSyncResult r;
  r.Online = true;
  r.Registered = registered;
  r.CommonChanged = commonChanged;
  r.PersonalChanged = personalChanged;
  r.EffectiveRules = effectiveDomainRuleCount(s.CommonRules, s.PersonalRules);
  r.CommonRules = s.CommonRules.size();
  r.PersonalRules = s.PersonalRules.size();
  r.CommonVersion = s.CommonVersion;
  r.CommonUpdatedAt = s.CommonUpdatedAt;
  r.InstallationID = s.InstallationID;
  r.AdminBlocked = answer.AdminBlocked;
  r.AdminLockedUntil = answer.AdminLockedUntil;
  r.Message = answer.Message;
  return r;
}

// Records just the two block fields, for answers that are refusals and so do not reach
// commitRemoteDomainRules. The outcome of the update is ignored, because the caller already has
// the server's own error to report.
void DomainRulesClient::storeBlockFlags(const remoteDomainRulesResponse& answer) {
  (void)store_.update(
      [&](DomainRulesState& s) -> Status {
        s.CommonAdminBlocked = answer.AdminBlocked;
        s.CommonAdminLockedTo = answer.AdminLockedUntil;
        return {};
      },
      false);
}

RulesOperationResult DomainRulesClient::syncPersonalDomainRulesOnline() {
  std::lock_guard online(domainRulesOnlineMu_);
  return syncPersonalDomainRulesOnlineLocked();
}

// Expects domainRulesOnlineMu_ to be held already: refreshDomainRulesOnline calls it from under
// its own lock, which is why the locking lives in the public wrapper.
RulesOperationResult DomainRulesClient::syncPersonalDomainRulesOnlineLocked() {
  auto credentials = domainRulesCredentials();
  if (!credentials) return failed(credentials.error());
  // The request body and the later echo and revision checks must use this same copy. A second
  // snapshot after the request could contain edits the server has not seen.
  const DomainRulesState uploaded = store_.domainRulesStateSnapshot();
  RulesRequestResult r =
      authenticated("PUT", "personal", {},
                    sortedBody({{"app_version", std::string(buildLabel)}, {"items", JSON(uploaded.PersonalRules)}}),
                    *credentials, "");
  // Status 423 means locked. This has to run before the error return below, since such an answer
  // also sets Err.
  if (r.Status == 423) storeBlockFlags(r.Answer);
  if (r.Err) {
    store_.setDomainRulesSyncError(*r.Err);
    return failed(*r.Err);
  }
  // If the echo is refused, the pending mark is left set and the next refresh sends the list
  // again.
  auto merged = commitRemoteDomainRules(true, &uploaded, r.Answer);
  if (!merged) {
    store_.setDomainRulesSyncError(merged.error());
    return failed(merged.error());
  }
  return {domainSyncResult(credentials->Registered, merged->CommonChanged, merged->PersonalChanged, r.Answer), {}};
}

// Brings the server's lists in, but sends unsent personal edits first. In that case the answer to
// the upload also serves as the refresh, and no separate GET is made.
RulesOperationResult DomainRulesClient::refreshDomainRulesOnline() {
  std::lock_guard online(domainRulesOnlineMu_);
  if (store_.domainRulesStateSnapshot().PersonalSyncPending) return syncPersonalDomainRulesOnlineLocked();
  auto credentials = domainRulesCredentials();
  if (!credentials) return failed(credentials.error());
  RulesRequestResult r = authenticated("GET", "effective", {}, std::nullopt, *credentials, "");
  if (r.Err) {
    store_.setDomainRulesSyncError(*r.Err);
    return failed(*r.Err);
  }
  auto merged = commitRemoteDomainRules(false, nullptr, r.Answer);
  // The server did answer, so the result still says online, with both change flags false and the
  // error beside it.
  if (!merged) return {domainSyncResult(credentials->Registered, false, false, r.Answer), merged.error()};
  return {domainSyncResult(credentials->Registered, merged->CommonChanged, merged->PersonalChanged, r.Answer), {}};
}

// Exchanges the password for a session token that is kept in memory. A refused login is returned
// to the caller but not recorded as a sync error, because the lists themselves are unaffected.
RulesOperationResult DomainRulesClient::loginCommonRulesAdmin(std::string_view password) {
  auto credentials = domainRulesCredentials();
  if (!credentials) return failed(credentials.error());
  RulesRequestResult r = authenticated(
      "POST", "admin-login", {},
      sortedBody({{"app_version", std::string(buildLabel)}, {"password", std::string(password)}}), *credentials, "");
  // A block can be announced by the status or by the flag in the body, so either one is enough to
  // store it.
  if (r.Status == 423 || r.Answer.AdminBlocked) storeBlockFlags(r.Answer);
  if (r.Err) return failed(*r.Err);
  // Without a session that can be sent there is nothing to edit with: such an answer is a
  // refusal, and the token stays as it was, as after any refused login.
  // Only ASCII blanks are trimmed: any other character around the token is the token's, and
  // refused with it.
  const std::string_view session = trimASCIIBlanks(r.Answer.SessionToken);
  if (auto unusable = unusableAdminToken(session)) return failed(*unusable);
  {
    std::lock_guard token(domainAdminTokenMu_);
    // `session` is a view into r.Answer, so the token is copied here. The lock covers just the
    // assignment and not the network call.
    domainAdminToken_ = std::string(session);
  }
  return {domainSyncResult(credentials->Registered, false, false, r.Answer), {}};
}

// Returns a copy made under the lock, so a request keeps one token throughout even if another
// login replaces it meanwhile.
std::string DomainRulesClient::currentDomainAdminToken() const {
  std::lock_guard token(domainAdminTokenMu_);
  return domainAdminToken_;
}

// Replaces the common list on the server and stores the confirmed answer. The token is checked
// before the credentials, so without a login nothing is sent, not even a registration.
RulesOperationResult DomainRulesClient::saveCommonDomainRulesOnline(const std::vector<std::string>& rules) {
  std::lock_guard online(domainRulesOnlineMu_);
  const std::string token = currentDomainAdminToken();
  if (token.empty()) return failed(Error("сначала войдите в режим редактирования общего списка"));
  auto credentials = domainRulesCredentials();
  if (!credentials) return failed(credentials.error());
  RulesRequestResult r = authenticated(
      "PUT", "common", {},
      sortedBody({{"app_version", std::string(buildLabel)}, {"items", JSON(normalizeDomainRuleList(rules))}}),
      *credentials, token);
  if (r.Err) return failed(*r.Err);
  // The status alone is not enough: if the answer lacks the list or holds another one, the
  // function returns before the merge and the local copy stays.
  if (auto refused =
          unconfirmedCommonList(r.Answer, rules, "сохранение общего списка", "другой список, чем отправленный")) {
    return failed(*refused);
  }
  // Passing true leaves the personal list out of it: this operation changes the common one.
  auto merged = commitRemoteDomainRules(true, nullptr, r.Answer);
  if (!merged) return {domainSyncResult(credentials->Registered, false, false, r.Answer), merged.error()};
  return {domainSyncResult(credentials->Registered, merged->CommonChanged, merged->PersonalChanged, r.Answer), {}};
}

CommonHistoryResult DomainRulesClient::loadCommonDomainRulesHistoryOnline(int limit) {
  auto credentials = domainRulesCredentials();
  if (!credentials) return {{}, {}, credentials.error()};
  // Zero or a negative limit means 30 and larger ones are capped: 0 gives 30, 50 stays 50, 500
  // becomes 100.
  const int sent = limit <= 0 ? 30 : std::min(limit, 100);
  RulesRequestResult r =
      authenticated("GET", "common-history", {{"limit", std::to_string(sent)}}, std::nullopt, *credentials, "");
  if (r.Err) return {{}, {}, *r.Err};
  // A server may send more rows than asked for: the list holds what was asked.
  if (r.Answer.History.size() > static_cast<std::size_t>(sent)) r.Answer.History.resize(static_cast<std::size_t>(sent));
  return {std::string(trimSpace(r.Answer.CurrentVersion)), std::move(r.Answer.History), {}};
}

// Fetches one stored version for viewing. The answer is handed to the caller without a merge, so
// the current common list is not replaced by an old one.
CommonVersionResult DomainRulesClient::loadCommonDomainRuleVersionOnline(std::string_view version) {
  const std::string wanted(trimSpace(version));
  if (wanted.empty()) return {{}, {}, Error("версия общего списка не выбрана")};
  auto credentials = domainRulesCredentials();
  if (!credentials) return {{}, {}, credentials.error()};
  RulesRequestResult r = authenticated("GET", "common-version", {{"version", wanted}}, std::nullopt, *credentials, "");
  if (r.Err) return {{}, {}, *r.Err};
  return {std::string(trimSpace(r.Answer.CurrentVersion)), std::move(r.Answer.VersionSnapshot), {}};
}

// Asks the server to make an earlier version current again. Only the version is sent; versionItems
// is the list the caller expects that version to hold and serves to check the answer.
RulesOperationResult DomainRulesClient::rollbackCommonDomainRulesOnline(std::string_view version,
                                                                        const std::vector<std::string>& versionItems) {
  std::lock_guard online(domainRulesOnlineMu_);
  const std::string token = currentDomainAdminToken();
  if (token.empty()) return failed(Error("для отката сначала войдите в режим редактирования общего списка"));
  const std::string wanted(trimSpace(version));
  // A version made of blanks is empty after trimming and is refused before anything is sent.
  if (wanted.empty()) return failed(Error("версия общего списка не выбрана"));
  auto credentials = domainRulesCredentials();
  if (!credentials) return failed(credentials.error());
  RulesRequestResult r =
      authenticated("POST", "common-rollback", {},
                    sortedBody({{"app_version", std::string(buildLabel)}, {"version", wanted}}), *credentials, token);
  if (r.Err) return failed(*r.Err);
  // Without this check a server that answered OK but kept its present list would be reported as
  // rolled back.
  if (auto refused = unconfirmedCommonList(r.Answer, versionItems, "откат", sformat("не список версии %s", wanted))) {
    return failed(*refused);
  }
  auto merged = commitRemoteDomainRules(true, nullptr, r.Answer);
  // The rollback has already happened on the server here; the error concerns the local merge.
  if (!merged) return {domainSyncResult(credentials->Registered, false, false, r.Answer), merged.error()};
  return {domainSyncResult(credentials->Registered, merged->CommonChanged, merged->PersonalChanged, r.Answer), {}};
}

}  // namespace vk
