// A rules and update server for tests: HTTPS on 127.0.0.1 with an ephemeral port and a
// certificate authority made at start. It answers every action of the protocol from a small
// model of its own (installations, personal lists, the common list with its versions, the
// administrator password and sessions, the published build with its one-time download links
// and the confirmations of applied updates); a test can replace the next answer of an action
// with a scripted one or a fault, and reads back every request as it arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vk::testing {

inline constexpr const char* kRulesServerPath = "/mlkjnbvc406259xr_route-list-api-v3.php";

struct RecordedRulesRequest {
  std::string method;
  std::string action;    // the decoded "action" value
  std::string rawQuery;  // everything after "?", as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

struct ScriptedRulesReply {
  enum class Fault {
    None,
    StallBeforeHeaders,  // read the request, then send nothing until the server stops
    StallMidBody,        // send the headers and half the body, then nothing
    Drop,                // close the connection right after reading the request
    Slow,                // the body in eight pieces, 50 ms apart
  };
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
  Fault fault = Fault::None;
  // Slow only: called once half the body is out, before the rest is sent; a test holds the rest
  // back here until the client has shown what it has so far.
  std::function<void()> midBody{};

  static ScriptedRulesReply json(int status, std::string body) { return {status, std::move(body)}; }
  static ScriptedRulesReply of(Fault fault) {
    ScriptedRulesReply r;
    r.fault = fault;
    r.body = R"({"ok":true})";
    return r;
  }
};

// Which certificate the server shows.
enum class FakeServerCertificate {
  Trusted,           // signed by caFile(), for 127.0.0.1 and localhost
  OtherHost,         // signed by caFile(), for another host name only
  UnknownAuthority,  // for 127.0.0.1 and localhost, signed by an authority not in caFile()
};

// The server's own view of the lists; tests set it up and inspect it through withModel.
struct FakeRulesModel {
  struct Installation {
    std::string secret;
    std::vector<std::string> personal;
  };
  struct Version {
    std::string version;
    std::string createdAt;
    std::string changeType;
    std::string restoredFrom;
    std::vector<std::string> items;
  };
  // The published stable build. "program-update-check" offers it to every other build with a
  // fresh link valid once; the link serves `body` (which a test may make differ from what is
  // announced), from `linkOrigin` ("scheme://host:port"; empty: this server) and with
  // `bodyFault` (Slow: the body in eight pieces, `midBody` called halfway).
  struct Release {
    std::string product = "vardelkin";
    std::string version;
    std::string build;
    std::string publishedAt = "2026-12-01T09:00:00Z";
    std::int64_t fileSize = 0;
    std::string sha256;
    std::string notes;
    bool mandatory = false;
    std::string body;
    std::string linkOrigin;
    ScriptedRulesReply::Fault bodyFault = ScriptedRulesReply::Fault::None;
    std::function<void()> midBody{};
  };
  // A confirmed update, as "program-update-confirm" carried it.
  struct Confirmation {
    std::string installation;
    std::string product;
    std::string channel;
    std::string previousBuild;
    std::string currentBuild;
  };
  std::map<std::string, Installation> installations;
  std::vector<Version> versions;  // oldest first; the last is current
  std::string adminPassword = "admin-pass";
  std::vector<std::string> sessionTokens;
  bool adminBlocked = false;
  std::string adminLockedUntil;
  int nextInstallation = 1;
  std::optional<Release> release;
  std::vector<Confirmation> confirmations;
  int nextDownloadToken = 1;
};

// A release whose announced size and lower-case SHA-256 are those of the body.
FakeRulesModel::Release publishedRelease(std::string build, std::string version, std::string body);

class FakeRulesServer {
 public:
  explicit FakeRulesServer(FakeServerCertificate certificate = FakeServerCertificate::Trusted);
  ~FakeRulesServer();
  FakeRulesServer(const FakeRulesServer&) = delete;
  FakeRulesServer& operator=(const FakeRulesServer&) = delete;

  // "https://127.0.0.1:<port>" + the script's path.
  std::string apiURL() const;
  // The PEM file of the authority that signs the trusted and other-host certificates.
  const std::string& caFile() const { return caFile_; }
  unsigned short port() const;

  // The next request with this action gets the reply instead of the model's answer; several
  // scripted replies are used in order.
  void script(const std::string& action, ScriptedRulesReply reply);

  // Every request with this action, once recorded, waits for `hold` (run on its connection's
  // thread, outside the server's lock) before it is answered.
  void holdBeforeAnswering(const std::string& action, std::function<void()> hold);

  // A download link valid once: the first GET gets the reply, later ones the server's refusal
  // of a used token. Unknown tokens get the refusal of an invalid one.
  void serveDownload(const std::string& token, ScriptedRulesReply reply);
  // "https://127.0.0.1:<port>/download/<token>".
  std::string downloadURL(const std::string& token) const;
  void withModel(const std::function<void(FakeRulesModel&)>& fn);
  std::vector<RecordedRulesRequest> requests() const;
  std::vector<RecordedRulesRequest> requestsFor(const std::string& action) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string caFile_;
};

}  // namespace vk::testing
