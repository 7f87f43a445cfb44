/*
 * Answers HTTPS requests on a loopback port, one request per connection, from replies a test has
 * queued or from a small model of the rules service. An accept thread hands each connection to its
 * own thread, which does the TLS handshake, records the request, runs any hold for its action,
 * picks a reply and writes it with the fault that reply asks for. The records, scripts, holds,
 * downloads, model and open sockets are shared between those threads and the test under one mutex.
 * That mutex is released while a hold runs or a reply is written, so a stalled connection does not
 * block the others.
 */
#include "support/fake_rules_server.h"

#include <sys/socket.h>
#include <unistd.h>

// Asio's scheduler trips -Wnull-dereference once inlined into our code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#pragma GCC diagnostic pop

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/test_certificates.h"

namespace vk::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using JSON = nlohmann::ordered_json;

namespace {

// The size check comes first because the three-iterator std::equal would read past the end of a
// shorter b. The casts keep tolower away from negative char values, for which it is undefined.
bool equalNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Decodes form encoding: "a+b%20c" gives "a b c". A percent sign without two hex digits after it,
// as in "%4" or "%zz", is kept as it stands, so stoi sees valid hex and does not throw.
std::string percentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits at "&" and decodes keys and values after the split, so an encoded "&" or "=" stays inside
// its value. "a=b=c" gives a the value "b=c", a key without "=" gets an empty value, and a
// repeated key keeps its last value.
std::map<std::string, std::string> parseQuery(const std::string& query) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (!pair.empty()) {
      out[percentDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1));
    }
    // Steps past the "&". After the last pair, end is the query's size, so start becomes size + 1
    // and the loop ends; an empty query makes one pass over an empty pair, which is skipped.
    start = end + 1;
  }
  return out;
}

std::string reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 423:
      return "Locked";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

// Lower-case hex with the high half of the byte first: 0xAF gives 10 and then 15, written "af".
std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Text of nothing but blanks returns early, since find_first_not_of then gives npos, which substr
// would reject by throwing.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A missing key and a value that is not a string both read as empty text, so callers need one
// check for either. contains must come first: operator[] on a const JSON requires the key to
// exist.
std::string textAt(const JSON& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

ScriptedRulesReply answer(int status, const JSON& body) { return {status, body.dump()}; }
// The error shape the model's refusals share: ok false and a message. Content type and fault keep
// the reply's defaults.
ScriptedRulesReply refusal(int status, const std::string& error) {
  return answer(status, JSON{{"ok", false}, {"error", error}});
}

}  // namespace

// The size and hash are taken from the body before it is moved into the release, so the three
// agree. A test that wants a mismatch changes a field of the result afterwards.
FakeRulesModel::Release publishedRelease(std::string build, std::string version, std::string body) {
  FakeRulesModel::Release r;
  r.build = std::move(build);
  r.version = std::move(version);
  r.fileSize = static_cast<std::int64_t>(body.size());
  r.sha256 = sha256Hex(body);
  r.body = std::move(body);
  return r;
}

// Gives the first header of that name, whatever its case. A header sent with an empty value comes
// back as an empty string, an absent one as nullopt.
std::optional<std::string> RecordedRulesRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalNoCase(key, name)) return value;
  }
  return std::nullopt;
}

struct FakeRulesServer::Impl {
  // Never run: accepts, reads and writes here are blocking calls on their own threads, and the
  // context just backs the sockets.
  net::io_context ioc;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::thread acceptThread;
  // Grows on the accept thread alone and keeps finished threads too; the destructor joins them
  // once the accept thread has ended.
  std::vector<std::thread> connections;

  // Guards the members from here to the clock. It is not recursive, so the model's helpers below
  // expect it to be held already and do not lock it themselves.
  mutable std::mutex mu;
  std::condition_variable stopped;
  bool stopping = false;
  // Descriptors of the connections being served, kept so that the destructor can wake threads
  // blocked in a read or write. The sockets themselves belong to the serving threads.
  std::vector<int> openSockets;
  std::map<std::string, std::deque<ScriptedRulesReply>> scripts;
  std::map<std::string, std::function<void()>> holds;
  // A used token stays in the map with an empty value, which is how a second request is told apart
  // from one with an unknown token.
  std::map<std::string, std::optional<ScriptedRulesReply>> downloads;  // emptied once used
  std::vector<RecordedRulesRequest> records;
  FakeRulesModel model;
  int clock = 0;
  unsigned short port = 0;

  void acceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = acceptor.accept(ec);
      // The stop check and the registration share one lock with the destructor. A connection is
      // therefore either in openSockets when the shutdown goes round or is dropped here; without
      // that, a late one could block its thread and the join for good.
      std::lock_guard lock(mu);
      if (ec || stopping) return;
      openSockets.push_back(socket.native_handle());
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  // Parks a stalled connection until the server is destroyed. The predicate covers a stop that was
  // set before the wait began.
  void waitForStop() {
    std::unique_lock lock(mu);
    stopped.wait(lock, [&] { return stopping; });
  }

  void serve(tcp::socket socket) {
    // Read before the move, because a moved-from socket no longer holds the descriptor. The number
    // is the same one acceptLoop registered.
    const int fd = socket.native_handle();
    ssl::stream<tcp::socket> stream(std::move(socket), tls);
    // Declared after the stream and so destroyed before it: the descriptor leaves the list before
    // the stream's destructor closes the socket.
    struct Forget {
      Impl& impl;
      int fd;
      ~Forget() {
        std::lock_guard lock(impl.mu);
        std::erase(impl.openSockets, fd);
      }
    } forget{*this, fd};
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    // A client that refuses the certificate during the handshake ends here and leaves no record,
    // so a test can check that no request was sent.
    if (ec) return;
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // 16 MiB. A larger request body makes the read fail, and the connection ends without a record
    // or an answer.
    parser.body_limit(16 << 20);
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    const auto& req = parser.get();

    RecordedRulesRequest record;
    record.method = std::string(req.method_string());
    const std::string target(req.target());
    const std::size_t q = target.find('?');
    record.rawQuery = q == std::string::npos ? "" : target.substr(q + 1);
    const auto query = parseQuery(record.rawQuery);
    record.action = query.contains("action") ? query.at("action") : "";
    for (const auto& field : req)
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    record.body = req.body();

    std::function<void()> hold;
    {
      std::lock_guard lock(mu);
      // Recorded before the hold runs, so a held request is already visible through requests().
      records.push_back(record);
      // Copied out and run after the lock is released. A hold may therefore block, or call back
      // into the server to script a reply or change the model, and the reply is chosen after it
      // returns.
      if (auto it = holds.find(record.action); it != holds.end()) hold = it->second;
    }
    if (hold) hold();

    ScriptedRulesReply reply;
    {
      std::lock_guard lock(mu);
      auto& queue = scripts[record.action];
      const std::string path = target.substr(0, q);
      // Downloads are matched by path and come before the scripts, so a queued reply does not
      // answer them. The prefix is 10 characters long: "/download/issued-1" looks up "issued-1".
      if (path.starts_with("/download/")) {
        const auto it = downloads.find(path.substr(10));
        if (it == downloads.end()) {
          reply = refusal(403, "Program download token is invalid or expired");
        } else if (!it->second) {
          reply = refusal(403, "Program download token was already used");
        } else {
          reply = std::move(*it->second);
          it->second.reset();
        }
      } else if (!queue.empty()) {
        // Each queued reply serves one request, and the model is neither asked nor changed by it.
        // Once the queue is empty the model answers again.
        reply = std::move(queue.front());
        queue.pop_front();
      } else {
        reply = modelAnswer(record, query);
      }
    }

    switch (reply.fault) {
      case ScriptedRulesReply::Fault::Drop:
        // Closes the TCP connection under the TLS stream, so the client sees it end with no
        // response at all.
        stream.next_layer().close(ec);
        return;
      case ScriptedRulesReply::Fault::StallBeforeHeaders:
        waitForStop();
        return;
      default:
        break;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\nContent-Length: " + std::to_string(reply.body.size()) +
            "\r\nConnection: close\r\n\r\n";
    // The head announces the full length but half the body follows: of 100 bytes 50 arrive, and
    // the connection then stays open until the server stops.
    if (reply.fault == ScriptedRulesReply::Fault::StallMidBody) {
      net::write(stream, net::buffer(head + reply.body.substr(0, reply.body.size() / 2)), ec);
      waitForStop();
      return;
    }
    if (reply.fault == ScriptedRulesReply::Fault::Slow) {
      net::write(stream, net::buffer(head), ec);
      // At most eight pieces, and the + 1 keeps the step above zero for short bodies. 100 bytes go
      // in steps of 13: eight writes with 50 ms before each, about 0.4 s in all.
      const std::size_t piece = reply.body.size() / 8 + 1;
      for (std::size_t at = 0; at < reply.body.size() && !ec; at += piece) {
        // Runs once, before the first piece that starts at or past the middle: for 100 bytes in
        // steps of 13 that is offset 52, the fifth piece. Replies with another fault, or none, do
        // not call it.
        if (reply.midBody && at >= reply.body.size() / 2) std::exchange(reply.midBody, nullptr)();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        net::write(stream, net::buffer(reply.body.substr(at, piece)), ec);
      }
    } else {
      // Two buffers: a body of the largest download size is not copied once more behind the head.
      net::write(stream, std::array{net::buffer(head), net::buffer(reply.body)}, ec);
    }
    // Ends the sending side and then reads until the client closes or the destructor shuts the
    // socket down. Closing at once with unread input could reset the connection and cost the
    // client the end of the reply.
    stream.next_layer().shutdown(tcp::socket::shutdown_send, ec);
    // Let the client read to the end before the socket goes away.
    char sink[256];
    while (!ec) stream.next_layer().read_some(net::buffer(sink), ec);
  }

  // Made-up time that moves one second per call, so runs give the same stamps in a growing order:
  // the first is 10:00:01, the 61st 10:01:01. It wraps after an hour's worth of calls.
  std::string now() {
    ++clock;
    char text[32];
    std::snprintf(text, sizeof text, "2026-12-01T10:%02d:%02dZ", (clock / 60) % 60, clock % 60);
    return text;
  }

  // The last version in the list is the current one. With none, the keys are still present but
  // empty.
  JSON commonJSON() const {
    if (model.versions.empty()) return JSON{{"items", JSON::array()}, {"version", ""}, {"updated_at", ""}};
    const auto& v = model.versions.back();
    return JSON{{"items", v.items}, {"version", v.version}, {"updated_at", v.createdAt}};
  }

  JSON versionJSON(const FakeRulesModel::Version& v, bool withItems) const {
    JSON j{{"version", v.version},
           {"created_at", v.createdAt},
           {"change_type", v.changeType},
           {"item_count", v.items.size()}};
    if (!v.restoredFrom.empty()) j["restored_from_version"] = v.restoredFrom;
    if (withItems) j["items"] = v.items;
    return j;
  }

  // Numbers the version by its place, so with two stored the next is "3". Existing versions are
  // not altered, and a rollback too is appended as a new one.
  void addVersion(std::vector<std::string> items, const std::string& changeType, const std::string& restoredFrom) {
    model.versions.push_back(
        {std::to_string(model.versions.size() + 1), now(), changeType, restoredFrom, std::move(items)});
  }

  // Adds the block's keys to a reply only while the model is blocked; otherwise the reply passes
  // through without them.
  JSON blockKeys(JSON j) const {
    if (model.adminBlocked) {
      j["admin_blocked"] = true;
      j["admin_locked_until"] = model.adminLockedUntil;
    }
    return j;
  }

  // The token must arrive in both headers, agree between them, and be among the model's session
  // tokens.
  bool adminTokenValid(const RecordedRulesRequest& r) const {
    const auto bearer = r.header("Authorization");
    const auto token = r.header("X-Route-Admin-Token");
    if (!bearer || !token || *bearer != "Bearer " + *token) return false;
    return std::find(model.sessionTokens.begin(), model.sessionTokens.end(), *token) != model.sessionTokens.end();
  }

  // The published build for any other build, with a link valid once.
  ScriptedRulesReply updateCheck(const RecordedRulesRequest& r, const std::map<std::string, std::string>& query) {
    if (r.method != "GET") return refusal(405, "Method not allowed");
    const std::string current = query.contains("current_build") ? trimmed(query.at("current_build")) : "";
    // Builds are compared without outer blanks or case, so " ABC " counts as "abc". A request that
    // names no build is offered the release, unless the release's own build is blank.
    if (!model.release || equalNoCase(trimmed(model.release->build), current)) {
      return answer(200, JSON{{"ok", true}, {"update_available", false}});
    }
    const FakeRulesModel::Release& rel = *model.release;
    const std::string token = "issued-" + std::to_string(model.nextDownloadToken++);
    // Copies the body, fault and callback at the time of the check, so a later change of the
    // model's release does not alter a link already given out.
    ScriptedRulesReply file{200, rel.body, "application/octet-stream", rel.bodyFault, rel.midBody};
    downloads[token] = std::move(file);
    // A test may set another origin for the link; the path and token stay the same, and the file
    // remains registered here.
    const std::string origin = rel.linkOrigin.empty() ? "https://127.0.0.1:" + std::to_string(port) : rel.linkOrigin;
    return answer(200, JSON{{"ok", true},
                            {"update_available", true},
                            {"release",
                             {{"product", rel.product},
                              {"version", rel.version},
                              {"build", rel.build},
                              {"published_at", rel.publishedAt},
                              {"file_size", rel.fileSize},
                              {"sha256", rel.sha256},
                              {"notes", rel.notes},
                              {"mandatory", rel.mandatory}}},
                            {"download_url", origin + "/download/" + token}});
  }

  // Called with the mutex held. The order of checks decides the refusal: malformed body, unknown
  // action, wrong installation credentials, and last the administrator's session for the two
  // actions that change the common list.
  ScriptedRulesReply modelAnswer(const RecordedRulesRequest& r, const std::map<std::string, std::string>& query) {
    JSON body = JSON::object();
    if (!r.body.empty()) {
      // Parsing without exceptions gives a discarded value for bad input. That is not an object,
      // so it gets the same 400 as a valid array or number; an empty body counts as an empty
      // object.
      body = JSON::parse(r.body, nullptr, false);
      if (!body.is_object()) return refusal(400, "Request body is not JSON");
    }
    const std::string& action = r.action;
    // Handled before the credentials check because this action is the one that issues them.
    if (action == "register") {
      if (r.method != "POST") return refusal(405, "Method not allowed");
      const std::string id = "inst-" + std::to_string(model.nextInstallation);
      const std::string secret = "secret-" + std::to_string(model.nextInstallation++) + "-x";
      std::vector<std::string> personal;
      if (body.contains("personal_items") && body["personal_items"].is_array()) {
        personal = body["personal_items"].get<std::vector<std::string>>();
      }
      model.installations[id] = {secret, personal};
      return answer(
          200, blockKeys(JSON{
                   {"ok", true}, {"installation_id", id}, {"installation_secret", secret}, {"common", commonJSON()}}));
    }
    static const std::vector<std::string> known = {"personal",
                                                   "effective",
                                                   "admin-login",
                                                   "common",
                                                   "common-history",
                                                   "common-version",
                                                   "common-rollback",
                                                   "program-update-check",
                                                   "program-update-confirm"};
    if (std::find(known.begin(), known.end(), action) == known.end()) return refusal(404, "Unknown action");
    const auto id = r.header("X-Installation-ID");
    const auto secret = r.header("X-Installation-Secret");
    // contains is asked before operator[], which would otherwise add an installation for an
    // unknown id.
    if (!id || !secret || !model.installations.contains(*id) || model.installations[*id].secret != *secret) {
      return refusal(403, "Installation credentials are invalid");
    }
    auto& installation = model.installations[*id];

    if (action == "program-update-check") return updateCheck(r, query);
    if (action == "program-update-confirm") {
      if (r.method != "POST") return refusal(405, "Method not allowed");
      FakeRulesModel::Confirmation c{*id, textAt(body, "product"), textAt(body, "channel"),
                                     textAt(body, "previous_build"), textAt(body, "current_build")};
      // Product and channel may be empty, but a confirmation without both builds is refused and
      // not stored.
      if (c.previousBuild.empty() || c.currentBuild.empty()) return refusal(400, "Builds are required");
      model.confirmations.push_back(std::move(c));
      return answer(200, JSON{{"ok", true}});
    }

    if (action == "personal") {
      if (!body.contains("items") || !body["items"].is_array()) return refusal(400, "Items are required");
      // Replaces the whole personal list rather than merging into it; "effective" later returns
      // what is stored here.
      installation.personal = body["items"].get<std::vector<std::string>>();
      return answer(
          200,
          blockKeys(JSON{{"ok", true}, {"common", commonJSON()}, {"personal", {{"items", installation.personal}}}}));
    }
    if (action == "effective") {
      return answer(
          200,
          blockKeys(JSON{{"ok", true}, {"common", commonJSON()}, {"personal", {{"items", installation.personal}}}}));
    }
    if (action == "admin-login") {
      // Comes before the password check, so while the block lasts even the right password gets
      // 423.
      if (model.adminBlocked) {
        return answer(423, blockKeys(JSON{{"ok", false}, {"error", "Administrative access is blocked"}}));
      }
      if (!body.contains("password") || body["password"] != model.adminPassword) {
        return refusal(403, "Invalid administrative password.");
      }
      const std::string token = "admin-token-" + std::to_string(model.sessionTokens.size() + 1);
      model.sessionTokens.push_back(token);
      return answer(200, JSON{{"ok", true}, {"session_token", token}, {"session_expires_at", "2026-12-01T12:00:00Z"}});
    }
    if (action == "common-history") {
      JSON history = JSON::array();
      std::size_t limit = 30;
      // Text that is not a number reads as 0 and a negative one is raised to 0, and both give an
      // empty history. Without the parameter up to 30 versions are listed, newest first.
      if (query.contains("limit")) limit = static_cast<std::size_t>(std::max(0, std::atoi(query.at("limit").c_str())));
      for (auto it = model.versions.rbegin(); it != model.versions.rend() && history.size() < limit; ++it) {
        history.push_back(versionJSON(*it, false));
      }
      const std::string current = model.versions.empty() ? "" : model.versions.back().version;
      return answer(200, JSON{{"ok", true}, {"current_version", current}, {"history", history}});
    }
    if (action == "common-version") {
      const std::string wanted = query.contains("version") ? query.at("version") : "";
      for (const auto& v : model.versions) {
        if (v.version == wanted) {
          return answer(200, JSON{{"ok", true},
                                  {"current_version", model.versions.back().version},
                                  {"version_snapshot", versionJSON(v, true)}});
        }
      }
      return refusal(404, "Common rule version was not found");
    }
    // Just "common" and "common-rollback" get this far, as the other known actions have returned
    // above. Reading the history or a version needs no administrator.
    if (!adminTokenValid(r)) return refusal(401, "Administrative session is required");
    if (action == "common") {
      if (!body.contains("items") || !body["items"].is_array()) return refusal(400, "Items are required");
      addVersion(body["items"].get<std::vector<std::string>>(), "save", "");
      return answer(
          200, blockKeys(JSON{{"ok", true}, {"common", commonJSON()}, {"new_version", model.versions.back().version}}));
    }
    // common-rollback
    const std::string wanted =
        body.contains("version") && body["version"].is_string() ? body["version"].get<std::string>() : "";
    // Rolling back to the current version is a conflict, not a new entry. With no versions stored
    // the request falls through to the 404.
    if (!model.versions.empty() && model.versions.back().version == wanted) {
      return refusal(409, "Selected common version is already current");
    }
    for (const auto& v : model.versions) {
      if (v.version == wanted) {
        // v refers into the vector that addVersion grows, so it must not be read after this call;
        // the reply uses wanted instead. With "2" current, a rollback to "1" adds "3" holding the
        // items of "1".
        addVersion(v.items, "rollback", v.version);
        return answer(200, blockKeys(JSON{{"ok", true}, {"common", commonJSON()}, {"restored_from_version", wanted}}));
      }
    }
    return refusal(404, "Common rule version was not found");
  }
};

// The certificate and the listening socket are ready before the accept thread starts, so a test
// can connect as soon as the constructor returns.
FakeRulesServer::FakeRulesServer(FakeServerCertificate certificate) : impl_(std::make_unique<Impl>()) {
  // The other-host certificate is signed by the authority of caFile(), so only the host check can
  // refuse it; the unknown-authority one by a second authority that caFile() does not hold.
  const TestCertificates shown = certificate == FakeServerCertificate::OtherHost
                                     ? makeTestCertificates({"rules.other.example"}, {})
                                     : makeTestCertificates({"localhost"}, {"127.0.0.1"});
  const std::string caPEM = certificate == FakeServerCertificate::UnknownAuthority
                                ? makeTestCertificates({"localhost"}, {"127.0.0.1"}).caCertPEM
                                : shown.caCertPEM;
  static std::mutex counterMu;
  static int counter = 0;
  {
    std::lock_guard lock(counterMu);
    // The process id and the counter keep the names apart between test processes and between
    // servers in one process.
    caFile_ = std::filesystem::temp_directory_path().string() + "/vk-fake-rules-ca-" + std::to_string(::getpid()) +
              "-" + std::to_string(counter++) + ".pem";
  }
  // The temporary stream closes at the end of the statement, so the file is written out before a
  // client is pointed at it.
  std::ofstream(caFile_, std::ios::binary) << caPEM;

  impl_->tls.use_certificate_chain(net::buffer(shown.serverCertPEM));
  impl_->tls.use_private_key(net::buffer(shown.serverKeyPEM), ssl::context::pem);
  // Port 0 lets the system choose a free port, which is read back below once the socket is bound.
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

// Sets the flag and shuts the sockets down under the lock, then releases it before joining,
// because the connection threads need it to finish. A hold that is still blocked keeps the
// destructor waiting.
FakeRulesServer::~FakeRulesServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    // shutdown wakes the blocked calls but leaves the descriptors open for the threads that own
    // them to close.
    for (int fd : impl_->openSockets) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stopped.notify_all();
  // Joined first: after this no connection can be added, so the list is walked without the lock.
  impl_->acceptThread.join();
  for (std::thread& t : impl_->connections) t.join();
  std::error_code ec;
  std::filesystem::remove(caFile_, ec);
}

unsigned short FakeRulesServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeRulesServer::apiURL() const { return "https://127.0.0.1:" + std::to_string(port()) + kRulesServerPath; }

// Replies for one action are served in the order they were queued.
void FakeRulesServer::script(const std::string& action, ScriptedRulesReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[action].push_back(std::move(reply));
}

// One hold per action: a later call replaces it, and it runs again for each request of that action
// until then. An empty function removes its effect.
void FakeRulesServer::holdBeforeAnswering(const std::string& action, std::function<void()> hold) {
  std::lock_guard lock(impl_->mu);
  impl_->holds[action] = std::move(hold);
}

// Registering a used token again makes it valid for one more download.
void FakeRulesServer::serveDownload(const std::string& token, ScriptedRulesReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->downloads[token] = std::move(reply);
}

std::string FakeRulesServer::downloadURL(const std::string& token) const {
  return "https://127.0.0.1:" + std::to_string(port()) + "/download/" + token;
}

// fn runs with the mutex held, so it sees and changes the model between requests, never in the
// middle of one. It must not call this server's locking methods, such as script or requests, which
// would deadlock.
void FakeRulesServer::withModel(const std::function<void(FakeRulesModel&)>& fn) {
  std::lock_guard lock(impl_->mu);
  fn(impl_->model);
}

std::vector<RecordedRulesRequest> FakeRulesServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}

std::vector<RecordedRulesRequest> FakeRulesServer::requestsFor(const std::string& action) const {
  std::vector<RecordedRulesRequest> out;
  // requests() returns a copy taken under the lock, so moving entries out of it leaves the
  // server's own records whole.
  for (auto& r : requests()) {
    if (r.action == action) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vk::testing
