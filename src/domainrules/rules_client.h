// The client of the rules server: one request function for the rules actions, the
// installation's registration and credentials, the merge of an answer into the rules state,
// and the operations the GUI runs as background tasks (personal upload, refresh, the
// administrator's login, common save, history, one version, rollback).
//
// Locks, outermost first: domainRulesOnlineMu (the operations that change the state through
// the server), the store's registration lock (inside the credentials step), its state lock;
// domainAdminTokenMu is innermost and held only to copy or replace the token. The
// administrator token lives only in this object's memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "domainrules/common_versions.h"
#include "domainrules/rules_protocol.h"
#include "domainrules/rules_server_address.h"
#include "domainrules/rules_store.h"
#include "platform/http_client.h"

namespace vk {

inline constexpr std::chrono::milliseconds kRulesRequestDeadline{12000};
inline constexpr std::size_t kMaxRulesAnswerBytes = 2 << 20;

struct domainRulesSyncResult {
  bool Online = false;
  bool Registered = false;
  bool CommonChanged = false;
  bool PersonalChanged = false;
  std::size_t EffectiveRules = 0;
  std::size_t CommonRules = 0;
  std::size_t PersonalRules = 0;
  std::string CommonVersion;
  std::string CommonUpdatedAt;
  std::string InstallationID;
  bool AdminBlocked = false;
  std::string AdminLockedUntil;
  std::string Message;
  bool operator==(const domainRulesSyncResult&) const = default;
};

// One request's outcome: the status (0 when no answer arrived), the answer when it decoded
// (also beside an error, so callers can read the block keys of a refusal), and the error.
struct RulesRequestResult {
  int Status = 0;
  remoteDomainRulesResponse Answer;
  std::optional<Error> Err;
};

// An operation's outcome: the empty result beside an error, or the result, possibly with the
// error of a failed save.
struct RulesOperationResult {
  domainRulesSyncResult Result;
  std::optional<Error> Err;
};

struct CommonHistoryResult {
  std::string CurrentVersion;
  std::vector<remoteCommonVersion> History;
  std::optional<Error> Err;
};

struct CommonVersionResult {
  std::string CurrentVersion;
  remoteCommonVersionSnapshot Snapshot;
  std::optional<Error> Err;
};

struct DomainRulesRegistration {
  DomainRulesState State;
  bool Registered = false;
};

struct DomainRulesCredentials {
  std::string Secret;  // in the clear: only for the request headers, never kept
  bool Registered = false;
  DomainRulesState State;
};

struct MergeFlags {
  bool CommonChanged = false;
  bool PersonalChanged = false;
};

struct DomainRulesClientOptions {
  RulesServerEndpoint endpoint;  // empty apiURL: rulesServerEndpoint()
  std::chrono::milliseconds deadline = kRulesRequestDeadline;
  std::shared_ptr<platform::HTTPClient> http;  // empty: a client of its own
};

// The authentication headers, each only when its value is non-empty, replacing earlier ones.
void setDomainRulesRequestAuth(platform::HTTPRequest& request, std::string_view installationID, std::string_view secret,
                               std::string_view adminToken);

class DomainRulesClient {
 public:
  explicit DomainRulesClient(DomainRulesStore& store, DomainRulesClientOptions options = {});

  // One rules request. `body` is the compact JSON text (see rulesRequestBody) or none.
  RulesRequestResult domainRulesRemoteRequestWithQuery(std::string_view method, std::string_view action,
                                                       const QueryPairs& extra, const std::optional<std::string>& body,
                                                       std::string_view installationID, std::string_view secret,
                                                       std::string_view adminToken);

  Result<DomainRulesRegistration> ensureDomainRulesRegistration();
  Result<DomainRulesCredentials> domainRulesCredentials();
  // `uploaded`: the snapshot whose personal list was just sent, or null.
  Result<MergeFlags> commitRemoteDomainRules(bool keepPersonal, const DomainRulesState* uploaded,
                                             const remoteDomainRulesResponse& answer);
  domainRulesSyncResult domainSyncResult(bool registered, bool commonChanged, bool personalChanged,
                                         const remoteDomainRulesResponse& answer) const;

  RulesOperationResult syncPersonalDomainRulesOnline();
  // The same for a caller that holds domainRulesOnlineMu.
  RulesOperationResult syncPersonalDomainRulesOnlineLocked();
  RulesOperationResult refreshDomainRulesOnline();
  RulesOperationResult loginCommonRulesAdmin(std::string_view password);
  std::string currentDomainAdminToken() const;
  // Done only when the server answers with the list sent.
  RulesOperationResult saveCommonDomainRulesOnline(const std::vector<std::string>& rules);
  CommonHistoryResult loadCommonDomainRulesHistoryOnline(int limit);
  CommonVersionResult loadCommonDomainRuleVersionOnline(std::string_view version);
  // `versionItems`: the rules of that version as the administrator saw them; an answer with
  // another list is no rollback.
  RulesOperationResult rollbackCommonDomainRulesOnline(std::string_view version,
                                                       const std::vector<std::string>& versionItems);

  DomainRulesStore& store() { return store_; }
  const RulesServerEndpoint& endpoint() const { return endpoint_; }

 private:
  RulesRequestResult authenticated(std::string_view method, std::string_view action, const QueryPairs& extra,
                                   const std::optional<std::string>& body, const DomainRulesCredentials& credentials,
                                   std::string_view adminToken);
  void storeBlockFlags(const remoteDomainRulesResponse& answer);

  DomainRulesStore& store_;
  RulesServerEndpoint endpoint_;
  std::chrono::milliseconds deadline_;
  std::shared_ptr<platform::HTTPClient> http_;

  std::mutex domainRulesOnlineMu_;
  mutable std::mutex domainAdminTokenMu_;
  std::string domainAdminToken_;
};

}  // namespace vk
