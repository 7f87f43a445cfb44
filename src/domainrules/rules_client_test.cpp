/*
 * Drives a DomainRulesClient over HTTPS against a fake rules server and checks three things: the
 * requests the server recorded, the result handed back, and the rules state in memory or on disk.
 * The fixture builds a store on a temporary file with a fake clock, then a client on top of that
 * store. Requests go to the server's model unless a test has scripted a reply for the action, and
 * the merge tests skip the network by passing decoded answers straight to the commit step. The
 * server outlives each rebuilt client, so installation numbers and recorded requests carry on
 * within one test.
 */
#include "domainrules/rules_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/app_log.h"
#include "core/build_info.h"
#include "support/fake_clock.h"
#include "support/fake_rules_server.h"
#include "support/temp_dir.h"
#include "winsim/state.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using vk::testing::FakeRulesModel;
using vk::testing::FakeRulesServer;
using vk::testing::FakeServerCertificate;
using vk::testing::RecordedRulesRequest;
using vk::testing::ScriptedRulesReply;
using Fault = ScriptedRulesReply::Fault;

// The expected bodies and User-Agent are put together from this label, so the tests hold for a
// build with any label.
const std::string kLabel(buildLabel);

// Member order matters here: the machine variable is initialised from the temporary directory, and
// destruction runs in reverse, so the client goes before the store it refers to, and both go
// before the server.
class RulesClientTest : public ::testing::Test {
 protected:
  // The sink goes in before the client is built, so what the setup logs is captured too. The lock
  // is needed because one test runs an operation on a second thread.
  void SetUp() override {
    setAppLogSink([this](const std::string& line) {
      std::lock_guard lock(logMu);
      logLines.push_back(line);
    });
    makeClient();
  }
  // The sink captures this fixture, so it has to be replaced before the fixture is destroyed; a
  // later log line would otherwise reach a dead object.
  void TearDown() override { setAppLogSink({}); }

  // Builds a new store and client on the same state path while the server keeps its installations.
  // A test that wants the given personal list to start from nothing removes the state file first.
  void makeClient(std::chrono::milliseconds deadline = 5s, std::vector<std::string> personal = {"a.example"}) {
    // The client holds a plain reference to the store, so it must be gone before the old store is
    // replaced below.
    client.reset();
    DomainRulesStoreOptions o;
    o.path = statePath();
    o.clock = &clock;
    // The reader is chosen once, while the store is being built, so readerFails has to be set
    // before makeClient is called. The writer below looks at writerFails on every write, so that
    // flag can be flipped at any moment.
    if (readerFails) {
      o.readFile = [](const std::string&) -> Result<std::optional<std::string>> { return fail("sharing violation"); };
    }
    // Returns the failure before touching the file, so a refused write leaves the bytes on disk as
    // they were.
    o.writeFile = [this](const std::string& p, std::string_view bytes) -> Status {
      if (writerFails) return fail("disk full");
      vk::testing::writeFile(p, std::string(bytes));
      return {};
    };
    store = std::make_unique<DomainRulesStore>(std::move(o));
    VeskConfig config;
    config.DomainSuffixes = std::move(personal);
    store->initializeDomainRules(config);
    // The null pointer leaves the HTTP client empty, so each rules client makes one of its own
    // with the server's address and CA file.
    client = std::make_unique<DomainRulesClient>(
        *store, DomainRulesClientOptions{{server->apiURL(), server->caFile()}, deadline, nullptr});
  }

  std::string statePath() const { return temp.file("domain_rules_state.json"); }
  DomainRulesState state() const { return store->domainRulesStateSnapshot(); }
  // Changes the simulated machine's JSON document under its own lock-and-save call. A failed
  // ASSERT inside returns only from this helper, and the calling test carries on.
  void editMachine(const std::function<void(nlohmann::ordered_json&)>& fn) {
    auto m = winsim::Machine::openFromEnv();
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->withState(winsim::Doc::machine, [&](nlohmann::ordered_json& d) -> Status {
      fn(d);
      return {};
    }));
  }
  // Appends a version to the server's model; the one appended last is what the server then reports
  // as current. Items are stored exactly as given, so covered or unsorted entries reach the client
  // and show how it normalises them.
  void seedCommon(std::vector<std::string> items, std::string version = "1") {
    server->withModel([&](FakeRulesModel& m) {
      m.versions.push_back({std::move(version), "2026-12-01T09:00:00Z", "seed", "", std::move(items)});
    });
  }

  vk::testing::TempDir temp;
  // Points the simulated machine at a directory of this test's own, so protection keys erased in
  // one test do not affect another.
  vk::testing::ScopedEnv machine{"VARDELKIN_WINSIM", temp.file("machine")};
  vk::testing::FakeClock clock;
  std::unique_ptr<FakeRulesServer> server = std::make_unique<FakeRulesServer>();
  std::unique_ptr<DomainRulesStore> store;
  std::unique_ptr<DomainRulesClient> client;
  bool writerFails = false;
  bool readerFails = false;
  std::mutex logMu;
  std::vector<std::string> logLines;
};

// An empty text stands for success, which lets the tables below use one comparison for both
// refused and accepted cases.
std::string errorOf(const RulesOperationResult& r) { return r.Err ? r.Err->message() : std::string(); }

// The calls below and the expected rows match by position, so adding, dropping or moving a call
// means changing the table too. The eight operations that reach the server make nine requests,
// because the first refresh registers before it reads.
TEST_F(RulesClientTest, RequestShapeOfEveryAction) {
  seedCommon({"c.example"});
  server->withModel([](FakeRulesModel& m) {
    // This version name contains colons and a plus sign, so reading it back proves that the query
    // value is percent-encoded; a bare plus could be read as a blank.
    m.versions.push_back({"2026-07-24T10:00:00+03:00", "2026-12-01T09:30:00Z", "save", "", {"d.example"}});
  });
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  // Given unsorted and with a capital letter; the upload must carry the list in lower case and in
  // order, as a.example, b.example.
  ASSERT_TRUE(store->setPersonalDomainRules({"b.example", "A.example"}));
  ASSERT_FALSE(client->syncPersonalDomainRulesOnline().Err);
  ASSERT_FALSE(client->loginCommonRulesAdmin("admin-pass").Err);
  // The list goes out sorted but not minimised: x.y.example is sent although y.example already
  // covers it. The reduction happens only when an answer is merged into the state.
  ASSERT_FALSE(client->saveCommonDomainRulesOnline({"z.example", "y.example", "x.y.example"}).Err);
  ASSERT_FALSE(client->loadCommonDomainRulesHistoryOnline(50).Err);
  // The blanks around the version are trimmed before it is encoded, so the query ends in
  // %2B03%3A00 with nothing after it.
  const CommonVersionResult version = client->loadCommonDomainRuleVersionOnline(" 2026-07-24T10:00:00+03:00 ");
  ASSERT_FALSE(version.Err) << version.Err->message();
  EXPECT_EQ(version.Snapshot.Items, std::vector<std::string>{"d.example"});
  ASSERT_FALSE(client->rollbackCommonDomainRulesOnline("1", {"c.example"}).Err);
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);

  // The two flags say whether the installation headers and the administrator headers must be
  // present; false means that they must be absent, not merely empty.
  struct Want {
    std::string method, query, body;
    bool installation, admin;
  };
  // Registration carries no identity because there is none yet, and the login has the identity but
  // no token. The history and version reads come after the login and still go without the token;
  // only the save and the rollback carry it.
  const std::vector<Want> want = {
      {"POST", "action=register", R"({"app_version":")" + kLabel + R"(","personal_items":["a.example"]})", false,
       false},
      {"GET", "action=effective", "", true, false},
      {"PUT", "action=personal", R"({"app_version":")" + kLabel + R"(","items":["a.example","b.example"]})", true,
       false},
      {"POST", "action=admin-login", R"({"app_version":")" + kLabel + R"(","password":"admin-pass"})", true, false},
      {"PUT", "action=common", R"({"app_version":")" + kLabel + R"(","items":["x.y.example","y.example","z.example"]})",
       true, true},
      {"GET", "action=common-history&limit=50", "", true, false},
      {"GET", "action=common-version&version=2026-07-24T10%3A00%3A00%2B03%3A00", "", true, false},
      {"POST", "action=common-rollback", R"({"app_version":")" + kLabel + R"(","version":"1"})", true, true},
      {"GET", "action=effective", "", true, false},
  };
  const auto got = server->requests();
  // Has to stop the test on a mismatch, since the loop indexes both lists with the same counter.
  ASSERT_EQ(got.size(), want.size());
  std::string secret;
  // The clear secret is taken from the server's side, so the header check does not depend on the
  // client's own way of storing and opening it.
  server->withModel([&](FakeRulesModel& m) { secret = m.installations.at("inst-1").secret; });
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(got[i].rawQuery);
    const RecordedRulesRequest& r = got[i];
    EXPECT_EQ(r.method, want[i].method);
    EXPECT_EQ(r.rawQuery, want[i].query);
    EXPECT_EQ(r.body, want[i].body);
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "Vardelkin/" + kLabel);
    // A request without a body must have no Content-Type at all, hence the test for presence
    // before the one for the value.
    EXPECT_EQ(r.header("Content-Type").has_value(), !want[i].body.empty());
    if (!want[i].body.empty()) {
      EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    }
    EXPECT_EQ(r.header("X-Installation-ID"),
              want[i].installation ? std::optional<std::string>("inst-1") : std::nullopt);
    EXPECT_EQ(r.header("X-Installation-Secret"), want[i].installation ? std::optional(secret) : std::nullopt);
    // The token travels twice, as a bearer value here and bare in X-Route-Admin-Token below; both
    // headers have to appear and disappear together.
    EXPECT_EQ(r.header("Authorization"),
              want[i].admin ? std::optional<std::string>("Bearer admin-token-1") : std::nullopt);
    EXPECT_EQ(r.header("X-Route-Admin-Token"),
              want[i].admin ? std::optional<std::string>("admin-token-1") : std::nullopt);
  }

  // The secret and the token appear nowhere but in the request headers.
  const std::string file = vk::testing::readFile(statePath());
  // The installation survives on disk, so the file does hold the secret in some form; this checks
  // that it is not the clear text.
  EXPECT_EQ(file.find(secret), std::string::npos);
  EXPECT_EQ(file.find("admin-token-1"), std::string::npos);
  std::lock_guard lock(logMu);
  for (const std::string& line : logLines) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(line.find("admin-token-1"), std::string::npos) << line;
    EXPECT_EQ(line.find("admin-pass"), std::string::npos) << line;
  }
  // The rollback to version 1 replaced the three saved rules, and the refresh after it brought the
  // same list again.
  EXPECT_EQ(state().CommonRules, std::vector<std::string>{"c.example"});
}

// Checks which text wins for a refused or malformed answer. A known fragment in the server's text
// is translated whatever the status, an unknown text is passed on unchanged, and only an answer
// without a text falls back to a message chosen by status, such as HTTP 409.
TEST_F(RulesClientTest, ErrorTable) {
  // Registers first, so the credentials below come from the stored registration and the scripted
  // replies meet only the requests made in the loop.
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  const DomainRulesCredentials creds = client->domainRulesCredentials().value();
  struct Case {
    const char* name;
    ScriptedRulesReply reply;
    std::string want;
  };
  // The first row shows how loosely a fragment is matched: blanks, capitals and the final full
  // stop do not matter. The rows with wrong types expect the path of the offending field, with
  // indexes counted from zero, so the second history entry is history[1].
  const std::vector<Case> cases = {
      {"200 with ok false and a mixed-case fragment",
       ScriptedRulesReply::json(200, R"({"ok":false,"error":"  INVALID Administrative Password. "})"),
       "неверный административный пароль"},
      {"a 404 whose fragment wins",
       ScriptedRulesReply::json(404, R"({"ok":false,"message":"Database is unavailable"})"),
       "база списков временно недоступна"},
      {"502 with HTML",
       {502, "<html><body>Bad gateway</body></html>", "text/html"},
       "сервер вернул не JSON (HTTP 502)"},
      {"bare ok false at 503", ScriptedRulesReply::json(503, R"({"ok":false})"), "внутренняя ошибка сервера списков"},
      {"bare ok false at 404", ScriptedRulesReply::json(404, R"({"ok":false})"),
       "API списков ещё не опубликован на сервере"},
      {"bare ok false at 409", ScriptedRulesReply::json(409, R"({"ok":false})"), "HTTP 409"},
      {"a 2xx that does not decode", ScriptedRulesReply::json(200, R"({"ok":tru)"), "сервер вернул не JSON (HTTP 200)"},
      {"ok true outside 2xx", ScriptedRulesReply::json(302, R"({"ok":true})"), "HTTP 302"},
      {"a 404 with a text of its own", ScriptedRulesReply::json(404, R"({"ok":false,"error":"No such script here"})"),
       "No such script here"},
      {"a number for a token", ScriptedRulesReply::json(200, R"({"ok":true,"session_token":123})"),
       "сервер вернул неверный ответ (HTTP 200): поле «session_token» должно быть строкой"},
      {"a text for the history", ScriptedRulesReply::json(200, R"({"ok":true,"history":"5"})"),
       "сервер вернул неверный ответ (HTTP 200): поле «history» должно быть массивом"},
      {"a number for a history version",
       ScriptedRulesReply::json(200, R"({"ok":true,"history":[{"version":"4"},{"version":5}]})"),
       "сервер вернул неверный ответ (HTTP 200): поле «history[1].version» должно быть строкой"},
      {"a text for an item count", ScriptedRulesReply::json(200, R"({"ok":true,"history":[{"item_count":"many"}]})"),
       "сервер вернул неверный ответ (HTTP 200): поле «history[0].item_count» должно быть целым числом"},
      {"a number among the common rules", ScriptedRulesReply::json(200, R"({"ok":true,"common":{"items":["a",1]}})"),
       "сервер вернул неверный ответ (HTTP 200): поле «common.items» должно быть списком строк"},
      {"a text for ok", ScriptedRulesReply::json(200, R"({"ok":"yes"})"),
       "сервер вернул неверный ответ (HTTP 200): поле «ok» должно быть логическим значением"},
      {"an array for the answer", ScriptedRulesReply::json(200, R"([{"ok":true}])"),
       "сервер вернул неверный ответ (HTTP 200): ответ должен быть объектом JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A scripted reply serves a single request, so each case sets its own just before sending.
    server->script("effective", c.reply);
    const RulesRequestResult r = client->domainRulesRemoteRequestWithQuery(
        "GET", "effective", {}, std::nullopt, creds.State.InstallationID, creds.Secret, "");
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Err->message(), c.want);
    // The status is reported beside the error even when the body could not be decoded, so callers
    // can tell a refusal from a server that was never reached.
    EXPECT_EQ(r.Status, c.reply.status);
  }
}

// Covers the limits around one exchange: the size cap of 2 << 20 = 2097152 bytes, the request
// deadline and a connection that breaks off.
TEST_F(RulesClientTest, SizeCapDeadlineAndDroppedConnections) {
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  // Faults run against a short deadline; whole answers get the usual one.
  DomainRulesClient quick(*store, DomainRulesClientOptions{{server->apiURL(), server->caFile()}, 300ms, nullptr});
  const DomainRulesCredentials creds = client->domainRulesCredentials().value();
  // Builds a valid answer of exactly the given size. The opening text takes 22 bytes and the
  // closing quote and brace 2, so for 2097152 bytes the filler is 2097128 letters. A size under 24
  // would wrap the unsigned subtraction.
  auto jsonOfSize = [](std::size_t size) {
    std::string body = R"({"ok":true,"message":")";
    body += std::string(size - body.size() - 2, 'm');
    return body + "\"}";
  };
  struct Case {
    const char* name;
    ScriptedRulesReply reply;
    int status;
    std::string error;  // empty: success
    bool shortDeadline;
  };
  // The cap is inclusive: 2097152 bytes pass and 2097153 are refused, still with status 200
  // because the headers had arrived. A stall or a drop gives status 0, even when the stall comes
  // in the middle of the body. The second row leaves out shortDeadline, which makes it false.
  const std::vector<Case> cases = {
      {"exactly 2 MiB", ScriptedRulesReply::json(200, jsonOfSize(2097152)), 200, "", false},
      {"2 MiB and one byte", ScriptedRulesReply::json(200, jsonOfSize(2097153)), 200,
       "сервер вернул слишком большой ответ (HTTP 200): больше 2 МБ"},
      {"stall before the headers", ScriptedRulesReply::of(Fault::StallBeforeHeaders), 0, "timed out", true},
      {"stall in the body", ScriptedRulesReply::of(Fault::StallMidBody), 0, "timed out", true},
      {"dropped connection", ScriptedRulesReply::of(Fault::Drop), 0, "https://127.0.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->script("effective", c.reply);
    const auto start = std::chrono::steady_clock::now();
    const RulesRequestResult r = (c.shortDeadline ? quick : *client)
                                     .domainRulesRemoteRequestWithQuery("GET", "effective", {}, std::nullopt,
                                                                        creds.State.InstallationID, creds.Secret, "");
    if (c.shortDeadline) {
      // Ended by its own short deadline, not by the usual one; the room is a loaded machine's.
      EXPECT_LT(std::chrono::steady_clock::now() - start, kRulesRequestDeadline / 2);
    }
    EXPECT_EQ(r.Status, c.status);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the check fails, and then Err does hold a
      // value.
      EXPECT_FALSE(r.Err.has_value()) << r.Err->message();
    } else {
      ASSERT_TRUE(r.Err.has_value());
      // Only a part of the text is compared, since the transport adds its own wording and the
      // server's port around it.
      EXPECT_NE(r.Err->message().find(c.error), std::string::npos) << r.Err->message();
    }
  }
}

// Each certificate gets a server of its own, so its empty request list proves that the connection
// was given up before any request was sent. The first certificate names another host, the second
// comes from an authority that the client has not been given.
TEST_F(RulesClientTest, CertificatesTheClientDoesNotTrustFail) {
  for (const FakeServerCertificate certificate :
       {FakeServerCertificate::OtherHost, FakeServerCertificate::UnknownAuthority}) {
    FakeRulesServer other(certificate);
    DomainRulesClient otherClient(*store, DomainRulesClientOptions{{other.apiURL(), other.caFile()}, 5s, nullptr});
    const RulesRequestResult r =
        otherClient.domainRulesRemoteRequestWithQuery("POST", "register", {}, std::string("{}"), "", "", "");
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(other.requests().empty()) << "nothing may reach an untrusted server";
  }
}

TEST_F(RulesClientTest, RegistrationRules) {
  // An empty personal list registers as null, not [].
  std::filesystem::remove(statePath());
  // SetUp has already built a store with a.example on this path; with its file removed, the empty
  // list given here is the one that registers. Removing a file that does not exist is no error.
  makeClient(5s, {});
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  EXPECT_EQ(server->requestsFor("register").at(0).body, R"({"app_version":")" + kLabel + R"(","personal_items":null})");
  EXPECT_EQ(state().InstallationID, "inst-1");

  // A secret that no longer opens (the user's key replaced) registers anew.
  editMachine([](auto& d) { d.erase("userProtectionKeys"); });
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  // The unusable registration is replaced rather than reported: the same refresh registers again
  // and then reads with the new identity, which the two checks below confirm.
  EXPECT_EQ(state().InstallationID, "inst-2");
  EXPECT_EQ(server->requestsFor("register").size(), 2u);
  EXPECT_EQ(server->requestsFor("effective").back().header("X-Installation-ID"), "inst-2");

  // An answer without the secret stores nothing and records the failure.
  std::filesystem::remove(statePath());
  makeClient(5s, {"a.example"});
  // The identifier alone is not enough, because later requests need the secret as well; so inst-9
  // must not be kept.
  server->script("register", ScriptedRulesReply::json(200, R"({"ok":true,"installation_id":"inst-9"})"));
  const RulesOperationResult r = client->refreshDomainRulesOnline();
  EXPECT_EQ(errorOf(r), "сервер не вернул идентификатор установки");
  // Beside an error the result is entirely empty, while the failure itself is still written to the
  // state as the last sync error.
  EXPECT_EQ(r.Result, domainRulesSyncResult{});
  EXPECT_EQ(state().InstallationID, "");
  EXPECT_EQ(state().LastSyncError, "сервер не вернул идентификатор установки");
}

// Each client has its own online mutex, so that lock cannot keep these two apart. What makes them
// register once is the registration lock of the store they share.
TEST_F(RulesClientTest, TwoClientsOfOneStateRegisterOnce) {
  std::filesystem::remove(statePath());
  makeClient(5s, {});
  DomainRulesClient second(*store, DomainRulesClientOptions{{server->apiURL(), server->caFile()}, 5s, nullptr});
  // The first registration is answered once a second one has arrived, or after a moment in
  // which none did.
  server->holdBeforeAnswering("register", [&] {
    // Gives a second registration 500 ms to show up before the first is answered. When the locking
    // works none arrives and the whole wait is spent, so this test takes at least half a second.
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (server->requestsFor("register").size() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
  });
  RulesOperationResult first;
  std::thread firstCaller([&] { first = client->refreshDomainRulesOnline(); });
  while (server->requestsFor("register").empty()) std::this_thread::sleep_for(1ms);
  // Starts only once the first registration has reached the server and is being held there, so the
  // two operations really overlap.
  const RulesOperationResult other = second.refreshDomainRulesOnline();
  // The other thread writes first without a lock, so it may be read only after the join.
  firstCaller.join();

  ASSERT_FALSE(first.Err) << errorOf(first);
  ASSERT_FALSE(other.Err) << errorOf(other);
  EXPECT_EQ(server->requestsFor("register").size(), 1u);
  EXPECT_EQ(state().InstallationID, "inst-1");
  // The second client must pick up the registration stored by the first, and not go on with an
  // empty or different identity.
  for (const RecordedRulesRequest& r : server->requestsFor("effective")) {
    EXPECT_EQ(r.header("X-Installation-ID"), "inst-1");
  }
}

// Registration has to find out that the state can be saved before it asks the server. Otherwise
// the server would hold an installation whose secret was lost, and each new try would add another.
TEST_F(RulesClientTest, AStateThatCannotBeSavedRegistersNothing) {
  struct Case {
    const char* name;
    bool unreadableAtLoad;
    bool writesFail;
  };
  for (const Case& c : {Case{"unreadable at load", true, false}, Case{"unwritable", false, true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(statePath());
    // Both flags are set before makeClient, because the failing reader is installed only while the
    // store is being built.
    readerFails = c.unreadableAtLoad;
    writerFails = c.writesFail;
    makeClient(5s, {"a.example"});
    const std::size_t before = server->requestsFor("register").size();
    // The braced list runs both operations in order before the loop body sees either result, so
    // the second also shows that a failed try does not let the next one through.
    for (const RulesOperationResult& r :
         {client->refreshDomainRulesOnline(), client->syncPersonalDomainRulesOnline()}) {
      // Only the common beginning is compared, since the reason after it depends on whether the
      // read or the write failed.
      EXPECT_TRUE(errorOf(r).starts_with("не удалось сохранить регистрацию списков: ")) << errorOf(r);
    }
    EXPECT_TRUE(client->loadCommonDomainRulesHistoryOnline(50).Err);
    // Counted from after the rebuild, and covers all three operations, the history read included.
    EXPECT_EQ(server->requestsFor("register").size(), before);
    EXPECT_EQ(state().InstallationID, "");
  }
  server->withModel([](FakeRulesModel& m) { EXPECT_TRUE(m.installations.empty()); });
}

// Goes through the client's own decoder, so the merge tests start from JSON text and keep the
// difference between an absent list, a null one and an empty one.
remoteDomainRulesResponse answerOf(const std::string& json) { return decodeRemoteDomainRulesResponse(json).value(); }

// Calls the merge directly, without a server and with no uploaded snapshot, so no echo is
// demanded. Each row starts from the same state and differs only in the answer, the pending flag
// and keepPersonal.
TEST_F(RulesClientTest, MergeTable) {
  struct Case {
    const char* name;
    bool pending;
    bool keepPersonal;
    std::string answer;
    std::vector<std::string> common, personal;
    std::string commonVersion;
    bool commonChanged, personalChanged;
    std::uint64_t revision;
  };
  // Before each case: common {c.example} at "v0", personal {a.example, b.example}, revision 5.
  const std::vector<Case> cases = {
      {"nothing in the answer",
       false,
       false,
       R"({"ok":true})",
       {"c.example"},
       {"a.example", "b.example"},
       "v0",
       false,
       false,
       5},
      {"common items null",
       false,
       false,
       R"({"ok":true,"common":{"items":null,"version":"v9"}})",
       {"c.example"},
       {"a.example", "b.example"},
       "v0",
       false,
       false,
       5},
      {"common items empty",
       false,
       false,
       R"({"ok":true,"common":{"items":[],"version":" v9 "}})",
       {},
       {"a.example", "b.example"},
       "v9",
       true,
       false,
       5},
      {"common items minimised",
       false,
       false,
       R"({"ok":true,"common":{"items":["x.d.example","D.example"],"version":"v2"}})",
       {"d.example"},
       {"a.example", "b.example"},
       "v2",
       true,
       false,
       5},
      {"personal taken",
       false,
       false,
       R"({"ok":true,"personal":{"items":["n.example"]}})",
       {"c.example"},
       {"n.example"},
       "v0",
       false,
       true,
       6},
      {"personal empty array taken",
       false,
       false,
       R"({"ok":true,"personal":{"items":[]}})",
       {"c.example"},
       {},
       "v0",
       false,
       true,
       6},
      {"personal null ignored",
       false,
       false,
       R"({"ok":true,"personal":{"items":null}})",
       {"c.example"},
       {"a.example", "b.example"},
       "v0",
       false,
       false,
       5},
      {"personal in another order and case",
       false,
       false,
       R"({"ok":true,"personal":{"items":["B.example","a.example"]}})",
       {"c.example"},
       {"a.example", "b.example"},
       "v0",
       false,
       false,
       5},
      {"pending list is never replaced",
       true,
       false,
       R"({"ok":true,"personal":{"items":["n.example"]}})",
       {"c.example"},
       {"a.example", "b.example"},
       "v0",
       false,
       false,
       5},
      {"keepPersonal ignores the server's list",
       false,
       true,
       R"({"ok":true,"personal":{"items":["n.example"]}})",
       {"c.example"},
       {"a.example", "b.example"},
       "v0",
       false,
       false,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row puts the whole starting state back, because the merge of the row before has been
    // saved.
    ASSERT_TRUE(store->update(
        [&](DomainRulesState& s) -> Status {
          s.CommonRules = {"c.example"};
          s.CommonVersion = "v0";
          s.PersonalRules = {"a.example", "b.example"};
          s.PersonalRevision = 5;
          s.PersonalSyncPending = c.pending;
          // The block and the old failure are planted so that the checks below can see the merge
          // clear them.
          s.CommonAdminBlocked = true;
          s.CommonAdminLockedTo = "later";
          s.LastSyncError = "old failure";
          return {};
        },
        true));
    auto flags = client->commitRemoteDomainRules(c.keepPersonal, nullptr, answerOf(c.answer));
    ASSERT_TRUE(flags) << flags.error().message();
    const DomainRulesState s = state();
    EXPECT_EQ(s.CommonRules, c.common);
    EXPECT_EQ(s.PersonalRules, c.personal);
    EXPECT_EQ(s.CommonVersion, c.commonVersion);
    EXPECT_EQ(flags->CommonChanged, c.commonChanged);
    EXPECT_EQ(flags->PersonalChanged, c.personalChanged);
    EXPECT_EQ(s.PersonalRevision, c.revision);
    // Without an uploaded snapshot the merge neither sets nor clears the pending flag; only a
    // confirmed upload may clear it.
    EXPECT_EQ(s.PersonalSyncPending, c.pending);
    EXPECT_FALSE(s.CommonAdminBlocked) << "an answer without admin_blocked lifts the block";
    EXPECT_EQ(s.CommonAdminLockedTo, "");
    EXPECT_EQ(s.LastSyncError, "");
    // The fake clock's starting moment, 1700000000 seconds of Unix time; it is not advanced in
    // this test, so each row gets the same stamp.
    EXPECT_EQ(s.LastSyncAt, "2023-11-14T22:13:20Z");
  }
}

// Follows the pending flag through an upload: it is cleared only when the server repeats the list
// that was sent and that list is still the current one.
TEST_F(RulesClientTest, EchoOfAnUpload) {
  ASSERT_TRUE(store->setPersonalDomainRules({"a.example", "b.example"}));
  const DomainRulesState uploaded = state();
  ASSERT_TRUE(uploaded.PersonalSyncPending);

  // No echo: an error, nothing changes.
  auto refused = client->commitRemoteDomainRules(true, &uploaded, answerOf(R"({"ok":true,"common":{"items":[]}})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message(),
      "сервер не подтвердил отправленный персональный список; локальные изменения сохранены для повторной отправки");
  // The refused answer also had an empty common list. The state is compared whole, so this shows
  // that the echo is checked before any part of the answer is merged.
  EXPECT_EQ(state(), uploaded);

  // An echo in another order and case confirms the list.
  ASSERT_TRUE(client->commitRemoteDomainRules(
      true, &uploaded, answerOf(R"({"ok":true,"personal":{"items":["B.EXAMPLE","a.example"]}})")));
  EXPECT_FALSE(state().PersonalSyncPending);

  // An edit made while the request ran keeps the list pending.
  ASSERT_TRUE(store->setPersonalDomainRules({"a.example", "b.example"}));
  // The snapshot is taken before the next edit, as the upload does. The echo then matches the two
  // rules sent, but the store already holds three, and clearing the flag would leave c.example
  // unsent.
  const DomainRulesState sent = state();
  ASSERT_TRUE(store->setPersonalDomainRules({"a.example", "b.example", "c.example"}));
  ASSERT_TRUE(client->commitRemoteDomainRules(
      true, &sent, answerOf(R"({"ok":true,"personal":{"items":["a.example","b.example"]}})")));
  EXPECT_TRUE(state().PersonalSyncPending);
  EXPECT_EQ(state().PersonalRules.size(), 3u);
}

TEST_F(RulesClientTest, AFailedSaveInTheMergeRestoresTheState) {
  const DomainRulesState before = state();
  // The store looks at this flag on every write, so the failure starts here without a rebuild.
  writerFails = true;
  auto r = client->commitRemoteDomainRules(false, nullptr, answerOf(R"({"ok":true,"common":{"items":["q.example"]}})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "не удалось записать состояние доменных правил: disk full");
  // The state in memory has to go back as well; otherwise q.example would be in force until a
  // restart and then vanish, since the file never received it.
  EXPECT_EQ(state(), before);
}

// With a local edit waiting, a read could only bring the server's older list, so the refresh sends
// the personal list and merges that answer instead.
TEST_F(RulesClientTest, RefreshWhilePendingUploadsInstead) {
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  ASSERT_TRUE(store->setPersonalDomainRules({"p.example"}));
  // The first refresh has already made one such read, so the check below compares with this count
  // and not with zero.
  const std::size_t effectiveBefore = server->requestsFor("effective").size();
  const RulesOperationResult r = client->refreshDomainRulesOnline();
  ASSERT_FALSE(r.Err) << errorOf(r);
  EXPECT_EQ(server->requestsFor("personal").size(), 1u);
  EXPECT_EQ(server->requestsFor("effective").size(), effectiveBefore);
  EXPECT_FALSE(state().PersonalSyncPending);
  EXPECT_TRUE(r.Result.Online);
  EXPECT_EQ(r.Result.PersonalRules, 1u);
}

TEST_F(RulesClientTest, RefreshFromTheServerAndItsFailureRecord) {
  // The server holds two items, but x.c.example is covered by c.example, so the count expected
  // below is 1.
  seedCommon({"c.example", "x.c.example"}, "7");
  const RulesOperationResult first = client->refreshDomainRulesOnline();
  ASSERT_FALSE(first.Err) << errorOf(first);
  EXPECT_TRUE(first.Result.Registered);
  EXPECT_FALSE(first.Result.CommonChanged) << "the registration's merge took the common list already";
  EXPECT_EQ(first.Result.CommonRules, 1u);
  EXPECT_EQ(first.Result.CommonVersion, "7");
  EXPECT_EQ(first.Result.InstallationID, "inst-1");
  const std::string syncedAt = state().LastSyncAt;

  // Changes the server's copy behind the client's back. Nothing is pending locally, so the next
  // refresh is allowed to take it in place of a.example.
  server->withModel([](FakeRulesModel& m) { m.installations["inst-1"].personal = {"srv.example"}; });
  seedCommon({"c.example", "e.example"}, "8");
  // Moves the clock so that the second success gets a stamp that differs from the first.
  clock.advance(60s);
  const RulesOperationResult second = client->refreshDomainRulesOnline();
  ASSERT_FALSE(second.Err);
  EXPECT_FALSE(second.Result.Registered);
  EXPECT_TRUE(second.Result.PersonalChanged);
  EXPECT_TRUE(second.Result.CommonChanged);
  EXPECT_EQ(second.Result.CommonVersion, "8");
  // Common c.example and e.example plus personal srv.example make 3, as none covers another.
  EXPECT_EQ(second.Result.EffectiveRules, 3u);
  EXPECT_EQ(state().PersonalRules, std::vector<std::string>{"srv.example"});

  const std::string okAt = state().LastSyncAt;
  EXPECT_NE(okAt, syncedAt);
  server->script("effective", ScriptedRulesReply::json(503, R"({"ok":false,"error":"Database is unavailable"})"));
  clock.advance(60s);
  EXPECT_EQ(errorOf(client->refreshDomainRulesOnline()), "база списков временно недоступна");
  // Reads the file and not the store's memory, to show that the failure was saved. LastSyncAt must
  // keep the time of the last success, although the clock has moved on by another minute.
  auto file = decodeDomainRulesState(vk::testing::readFile(statePath())).value();
  EXPECT_EQ(file.LastSyncError, "база списков временно недоступна");
  EXPECT_EQ(file.LastSyncAt, okAt);
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  // A success removes the key from the file altogether instead of writing an empty text.
  EXPECT_EQ(vk::testing::readFile(statePath()).find("last_sync_error"), std::string::npos);
}

TEST_F(RulesClientTest, UploadRefusedWith423StoresTheBlock) {
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  ASSERT_TRUE(store->setPersonalDomainRules({"p.example"}));
  // The block keys arrive in a refusal, so they must be taken from an answer that also carries an
  // error. The list stays pending, because the server did not accept it.
  server->script("personal", ScriptedRulesReply::json(423, R"({"ok":false,"error":"Administrative access is blocked",
      "admin_blocked":true,"admin_locked_until":"2026-12-02T00:00:00Z"})"));
  const RulesOperationResult r = client->syncPersonalDomainRulesOnline();
  EXPECT_EQ(errorOf(r), "административный доступ этой установки заблокирован");
  EXPECT_TRUE(state().CommonAdminBlocked);
  EXPECT_EQ(state().CommonAdminLockedTo, "2026-12-02T00:00:00Z");
  EXPECT_TRUE(state().PersonalSyncPending);
  EXPECT_EQ(state().LastSyncError, "административный доступ этой установки заблокирован");
}

// A server that sends more history rows than were asked for hands over only those asked for.
TEST_F(RulesClientTest, AHistoryKeepsTheRowsAskedFor) {
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  std::string rows;
  // Versions run from 20000 down to 1, so the 50 rows kept are the first ones, 20000 to 20000 - 49
  // = 19951. All 20000 stay under the answer's size cap.
  for (int i = 0; i < 20000; ++i) rows += (i ? "," : "") + sformat(R"({"version":"%d"})", 20000 - i);
  server->script("common-history",
                 ScriptedRulesReply::json(200, R"({"ok":true,"current_version":"20000","history":[)" + rows + "]}"));
  const CommonHistoryResult history = client->loadCommonDomainRulesHistoryOnline(50);
  ASSERT_FALSE(history.Err) << history.Err->message();
  ASSERT_EQ(history.History.size(), 50u);
  EXPECT_EQ(history.History.front().Version, "20000");
  EXPECT_EQ(history.History.back().Version, "19951");
}

// Walks through one administrator session in order; the versions expected later depend on the
// saves made before them.
TEST_F(RulesClientTest, AdministratorWork) {
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  const std::size_t sent = server->requests().size();
  EXPECT_EQ(errorOf(client->saveCommonDomainRulesOnline({"a.example"})),
            "сначала войдите в режим редактирования общего списка");
  EXPECT_EQ(errorOf(client->rollbackCommonDomainRulesOnline("1", {})),
            "для отката сначала войдите в режим редактирования общего списка");
  EXPECT_EQ(server->requests().size(), sent) << "nothing is sent without a token";

  EXPECT_EQ(errorOf(client->loginCommonRulesAdmin("wrong")), "неверный административный пароль");
  EXPECT_EQ(client->currentDomainAdminToken(), "");
  ASSERT_FALSE(client->loginCommonRulesAdmin("admin-pass").Err);
  EXPECT_EQ(client->currentDomainAdminToken(), "admin-token-1");
  EXPECT_EQ(errorOf(client->rollbackCommonDomainRulesOnline("   ", {})), "версия общего списка не выбрана");
  // The two requests are the wrong and the right login. The rollback with a blank version was
  // refused without asking the server.
  EXPECT_EQ(server->requests().size(), sent + 2);

  // The server stores both items, as the item count of 2 below shows, while the client's state
  // keeps only s.example. The check of the server's echo therefore has to treat the two forms as
  // the same list.
  const RulesOperationResult saved = client->saveCommonDomainRulesOnline({"s.example", "t.s.example"});
  ASSERT_FALSE(saved.Err) << errorOf(saved);
  EXPECT_TRUE(saved.Result.CommonChanged);
  EXPECT_EQ(state().CommonRules, std::vector<std::string>{"s.example"});
  ASSERT_FALSE(client->saveCommonDomainRulesOnline({"u.example"}).Err);
  // A limit of 0 is sent as 30, and the 500 below is cut to 100; a value in between, like the 50
  // in the other tests, goes out unchanged.
  const CommonHistoryResult history = client->loadCommonDomainRulesHistoryOnline(0);
  ASSERT_FALSE(history.Err);
  EXPECT_EQ(history.CurrentVersion, "2");
  ASSERT_EQ(history.History.size(), 2u);
  // The newest version comes first, so index 1 is the first save.
  EXPECT_EQ(history.History[0].Version, "2");
  EXPECT_EQ(history.History[1].ItemCount, 2);
  client->loadCommonDomainRulesHistoryOnline(500);
  const auto reads = server->requestsFor("common-history");
  EXPECT_EQ(reads.at(0).rawQuery, "action=common-history&limit=30");
  EXPECT_EQ(reads.at(1).rawQuery, "action=common-history&limit=100");

  EXPECT_EQ(errorOf(client->rollbackCommonDomainRulesOnline("2", {"u.example"})),
            "выбранная версия уже является текущей");
  // A rollback does not bring the old number back: the server records the list of version 1 again
  // as version 3. The items passed are that version's full list, covered entry included, and the
  // blanks around the version are trimmed.
  const RulesOperationResult rolled = client->rollbackCommonDomainRulesOnline(" 1 ", {"s.example", "t.s.example"});
  ASSERT_FALSE(rolled.Err) << errorOf(rolled);
  EXPECT_EQ(state().CommonRules, std::vector<std::string>{"s.example"});
  EXPECT_EQ(state().CommonVersion, "3");
  EXPECT_EQ(client->loadCommonDomainRuleVersionOnline("").Err->message(), "версия общего списка не выбрана");

  // A login answer without a token is refused and keeps the session there was.
  server->script("admin-login", ScriptedRulesReply::json(200, R"({"ok":true})"));
  EXPECT_EQ(errorOf(client->loginCommonRulesAdmin("admin-pass")), "сервер не вернул токен административной сессии");
  EXPECT_EQ(client->currentDomainAdminToken(), "admin-token-1");

  // A blocked login stores the block.
  server->withModel([](FakeRulesModel& m) {
    m.adminBlocked = true;
    m.adminLockedUntil = "2026-12-03T00:00:00Z";
  });
  EXPECT_EQ(errorOf(client->loginCommonRulesAdmin("admin-pass")),
            "административный доступ этой установки заблокирован");
  // The refused login still updates the stored block and its end time from the answer, as a
  // refused upload does.
  EXPECT_TRUE(state().CommonAdminBlocked);
  EXPECT_EQ(state().CommonAdminLockedTo, "2026-12-03T00:00:00Z");
}

// A token that can never go out in a request header is no session: refused with the reason,
// as a missing one is, and nothing is sent with it.
TEST_F(RulesClientTest, ALoginAnswerWithATokenThatCannotBeSentIsARefusedLogin) {
  const std::string unusable = "сервер вернул непригодный токен административной сессии: ";
  const struct {
    const char* name;
    std::string token;  // as JSON text
    std::string error;  // empty: granted
  } cases[] = {
      {"a CR LF inside", R"("abc\r\nX-Injected: 1")", unusable + "недопустимые символы"},
      {"a LF inside", R"("abc\ndef")", unusable + "недопустимые символы"},
      {"a NUL inside", R"("abc\u0000def")", unusable + "недопустимые символы"},
      {"a tab inside", R"("abc\tdef")", unusable + "недопустимые символы"},
      {"a non-ASCII letter", R"("токен")", unusable + "недопустимые символы"},
      {"1.5 MB", "\"" + std::string(1500000, 't') + "\"", unusable + "длиннее 4096 байт"},
      {"4097 bytes", "\"" + std::string(4097, 't') + "\"", unusable + "длиннее 4096 байт"},
      {"a no-break space at the end", R"("abc\u00a0")", unusable + "недопустимые символы"},
      {"a no-break space in front", R"("\u00a0abc")", unusable + "недопустимые символы"},
      {"4096 bytes, blanks around", "\" " + std::string(4096, 't') + " \"", ""},
  };
  // The accepted token must stay the last row. A refused login keeps the session there was, so
  // after a granted one the later rows would no longer find an empty token.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->script("admin-login", ScriptedRulesReply::json(200, R"({"ok":true,"session_token":)" + c.token + "}"));
    const RulesOperationResult login = client->loginCommonRulesAdmin("admin-pass");
    EXPECT_EQ(errorOf(login), c.error);
    // Blanks are trimmed before the length is measured, so 4098 characters shrink to the permitted
    // 4096. A no-break space is not trimmed and counts as a character that cannot be sent.
    EXPECT_EQ(client->currentDomainAdminToken(), c.error.empty() ? std::string(4096, 't') : std::string());
  }
}

// A token that is absent, blank or null is the same refusal, even though the answer says ok and
// may carry an expiry time.
TEST_F(RulesClientTest, ALoginAnswerWithoutASessionTokenIsARefusedLogin) {
  for (const std::string answer : {R"({"ok":true})", R"({"ok":true,"session_token":"  "})",
                                   R"({"ok":true,"session_token":null,"session_expires_at":"2026-12-01T12:00:00Z"})"}) {
    SCOPED_TRACE(answer);
    server->script("admin-login", ScriptedRulesReply::json(200, answer));
    const RulesOperationResult login = client->loginCommonRulesAdmin("admin-pass");
    EXPECT_EQ(errorOf(login), "сервер не вернул токен административной сессии");
    EXPECT_FALSE(login.Result.Online);
    EXPECT_EQ(client->currentDomainAdminToken(), "");
    // Still not in edit mode: saving asks for a login and sends nothing.
    const std::size_t sent = server->requests().size();
    // The session is judged by the token alone, so the save is turned down before any request is
    // made.
    EXPECT_EQ(errorOf(client->saveCommonDomainRulesOnline({"a.example"})),
              "сначала войдите в режим редактирования общего списка");
    EXPECT_EQ(server->requests().size(), sent);
  }
  server->withModel([](FakeRulesModel& m) { EXPECT_TRUE(m.versions.empty()); });
}

// A save or rollback counts only when the server answers with the list it now holds, and that
// list is the one sent (a save) or the chosen version's (a rollback); otherwise nothing changes.
TEST_F(RulesClientTest, ASaveOrRollbackTheServerDidNotConfirmChangesNothing) {
  seedCommon({"c.example"}, "1");
  // Version 2 is the current one, which makes version 1 a real target for the rollback rows.
  seedCommon({"d.example"}, "2");
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  ASSERT_FALSE(client->loginCommonRulesAdmin("admin-pass").Err);
  // Already lower case, sorted and free of covered entries, so the merged state can be compared
  // with it directly.
  const std::vector<std::string> edited = {"e.example", "f.example"};
  const std::vector<std::string> versionOne = {"c.example"};
  struct Case {
    const char* name;
    bool rollback;
    std::string answer;
    std::string error;  // empty: confirmed
  };
  // An ok without the list, or with another list, confirms nothing. The last row is accepted:
  // F.example is lowered and x.e.example is covered by e.example, which leaves exactly the two
  // rules sent.
  const std::vector<Case> cases = {
      {"a save without the list", false, R"({"ok":true})",
       "сервер не подтвердил сохранение общего списка: в ответе нет общего списка"},
      {"a save with a null list", false, R"({"ok":true,"common":{"items":null,"version":"3"}})",
       "сервер не подтвердил сохранение общего списка: в ответе нет общего списка"},
      {"a save answered with the old list", false, R"({"ok":true,"common":{"items":["d.example"],"version":"2"}})",
       "сервер не подтвердил сохранение общего списка: в ответе другой список, чем отправленный"},
      {"a save answered with an empty list", false, R"({"ok":true,"common":{"items":[],"version":"3"}})",
       "сервер не подтвердил сохранение общего списка: в ответе другой список, чем отправленный"},
      {"a rollback without the list", true, R"({"ok":true})", "сервер не подтвердил откат: в ответе нет общего списка"},
      {"a rollback answered with the current list", true,
       R"({"ok":true,"common":{"items":["d.example"],"version":"3"}})",
       "сервер не подтвердил откат: в ответе не список версии 1"},
      {"a save echoed in another order and case", false,
       R"({"ok":true,"common":{"items":["F.example","e.example","x.e.example"],"version":"3"}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each row, as the accepted one changes the state.
    const DomainRulesState before = state();
    // The scripted reply stands in for the server's own answer, so each operation is judged only
    // by what the answer says.
    server->script(c.rollback ? "common-rollback" : "common", ScriptedRulesReply::json(200, c.answer));
    const RulesOperationResult r = c.rollback ? client->rollbackCommonDomainRulesOnline("1", versionOne)
                                              : client->saveCommonDomainRulesOnline(edited);
    EXPECT_EQ(errorOf(r), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(state().CommonRules, edited);
      EXPECT_EQ(r.Result.CommonVersion, "3");
    } else {
      // The whole state is compared and not just the common list, so a version taken from an
      // unconfirmed answer would be noticed as well.
      EXPECT_EQ(state(), before);
      EXPECT_EQ(r.Result, domainRulesSyncResult{});
    }
  }
}

}  // namespace
}  // namespace vk
