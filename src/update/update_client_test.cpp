/*
 * Runs the update client against a local fake rules server and checks the requests it sends, the
 * error texts it returns and the files it leaves in a temporary updates folder. A test scripts the
 * server's answers first, then calls the client, then compares the recorded requests and the
 * folder. The fixture builds a state store, a rules client on top of it and an update client on
 * top of that, sharing one fake clock. Version parsing, offer checks, folder names and progress
 * throttling are also tested directly, without a request.
 */
#include "update/update_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/ascii.h"
#include "base/encoding.h"
#include "core/build_info.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_rules_server.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using vk::testing::FakeRulesServer;
using vk::testing::ScriptedRulesReply;

// The version of this label is the part before its first "-", so it compares as 15, 13, 35. The
// fixture's client is given no build and speaks for buildLabel, yet the offer test expects this
// label in its messages; the two must therefore change together.
constexpr const char* kRunning = "15.13.35-network-link-changes";

// The digest is 32 bytes, so the text has 64 digits, the length a release must announce.
std::string hexOf(const std::string& bytes) { return hexEncode(platform::sha256(bytes)); }

// The update client refers to the rules client and the clock, and the rules client to the store.
// Members are destroyed in reverse order of declaration, so the clients go before the server, the
// clock and the folder they use.
class UpdateClientTest : public ::testing::Test {
 protected:
  // The order follows the references: the rules client needs a finished store and the update
  // client a finished rules client. No request is sent here, which lets tests count requests from
  // zero.
  void SetUp() override {
    DomainRulesStoreOptions o;
    o.path = temp.file("domain_rules_state.json");
    o.clock = &clock;
    store = std::make_unique<DomainRulesStore>(std::move(o));
    store->initializeDomainRules(VeskConfig{});
    rules = std::make_unique<DomainRulesClient>(
        *store, DomainRulesClientOptions{{server.apiURL(), server.caFile()}, 5s, nullptr});
    // Both deadlines are 5 s, for requests and for downloads; tests that move large bodies or
    // stall make a client with longer ones. The empty http pointer gives the client an HTTP client
    // of its own, and the build stays empty.
    updates = std::make_unique<AppUpdateClient>(*rules,
                                                AppUpdateClientOptions{temp.file("updates"), 5s, 5s, nullptr, &clock});
  }

  // Size and hash are computed from the body, so an unchanged release passes the download's checks
  // when the server sends the same body. A test then spoils one field and knows which check must
  // answer. The default version 16.0.0 is newer than the running 15.13.35.
  appReleaseInfo releaseOf(const std::string& body, std::string build = "16.0.0-next") {
    appReleaseInfo r;
    r.Product = "vardelkin";
    r.Version = "16.0.0";
    r.Build = std::move(build);
    r.FileSize = static_cast<std::int64_t>(body.size());
    r.SHA256 = hexOf(body);
    return r;
  }
  // The link is a separate argument because it belongs to the answer and not to the release.
  // Publication date, notes and the mandatory flag are left out, so an answer without them must
  // still decode.
  std::string offer(const appReleaseInfo& r, const std::string& link) {
    return nlohmann::ordered_json{{"ok", true},
                                  {"update_available", true},
                                  {"release",
                                   {{"product", r.Product},
                                    {"version", r.Version},
                                    {"build", r.Build},
                                    {"file_size", r.FileSize},
                                    {"sha256", r.SHA256}}},
                                  {"download_url", link}}
        .dump();
  }
  // A missing folder gives an empty list, because the error code overload yields an end iterator
  // instead of throwing. Directories are not listed, so an empty build folder left by a failed
  // download does not count as a file. Sorting is needed since the iteration order is unspecified.
  std::vector<std::string> filesIn(const std::string& dir) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
      if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared first because the next member's initializer already asks it for a path, and destroyed
  // last, after the clients that write into it.
  vk::testing::TempDir temp;
  // Set while the fixture is constructed, before SetUp makes a client. The folder itself is not
  // created here; the test that injects write faults creates it and puts its faults.json there.
  vk::testing::ScopedEnv machine{"VARDELKIN_WINSIM", temp.file("machine")};
  vk::testing::FakeClock clock;
  FakeRulesServer server;
  std::unique_ptr<DomainRulesStore> store;
  std::unique_ptr<DomainRulesClient> rules;
  std::unique_ptr<AppUpdateClient> updates;
};

// Covers the check request on the wire and then three kinds of bad answer, which must give three
// different messages.
TEST_F(UpdateClientTest, CheckRequestShape) {
  server.script("program-update-check", ScriptedRulesReply::json(200, R"({"ok":true,"update_available":false})"));
  const AppUpdateRequestResult r = updates->loadAppUpdateInfo();
  ASSERT_FALSE(r.Err) << r.Err->message();
  const auto sent = server.requestsFor("program-update-check");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // The query is compared as one string, so the order of the parameters is fixed too: action,
  // channel, current_build, product.
  EXPECT_EQ(sent[0].rawQuery, "action=program-update-check&channel=stable&current_build=" + std::string(buildLabel) +
                                  "&product=vardelkin");
  // The request carries the installation's id and secret in headers of their own. They come from a
  // registration that the client makes by itself, as the count below shows.
  EXPECT_EQ(sent[0].header("X-Installation-ID"), "inst-1");
  EXPECT_TRUE(sent[0].header("X-Installation-Secret").has_value());
  EXPECT_FALSE(sent[0].header("Authorization").has_value());
  EXPECT_EQ(server.requestsFor("register").size(), 1u) << "the first update request registers";

  // A body that is not JSON gives the general message about an incorrect answer. A 503 with JSON
  // but no error text gives a message about the server, and a size sent as text gives one that
  // names the field by its dotted path.
  server.script("program-update-check", {502, "<html/>", "text/html"});
  EXPECT_EQ(updates->loadAppUpdateInfo().Err->message(), "сервер обновлений вернул некорректный ответ");
  server.script("program-update-check", ScriptedRulesReply::json(503, R"({"ok":false})"));
  EXPECT_EQ(updates->loadAppUpdateInfo().Err->message(), "внутренняя ошибка сервера списков");
  server.script("program-update-check",
                ScriptedRulesReply::json(200, R"({"ok":true,"update_available":true,"release":{"file_size":"big"}})"));
  EXPECT_EQ(updates->loadAppUpdateInfo().Err->message(),
            "сервер обновлений вернул некорректный ответ: поле «release.file_size» должно быть целым числом");
}

TEST_F(UpdateClientTest, LatestReleaseFromAnAnswer) {
  // This release has build 15.0 but version 16.0.0, so it passes as newer than the running
  // 15.13.35 and the offer check does not hide the cases below.
  const appReleaseInfo current = releaseOf("old", "15.0");
  appUpdateResponse answer;
  EXPECT_EQ(latestAppUpdateFromResponse(current, answer, kRunning).Err->message(),
            "сервер больше не предлагает обновление");
  // Even with an error the result carries the release the caller already had, so there is
  // something to show.
  EXPECT_EQ(latestAppUpdateFromResponse(current, answer, kRunning).Release, current);
  answer.UpdateAvailable = true;
  answer.Release = current;
  // A link of blanks counts as no link, although the release itself is complete.
  answer.DownloadURL = "  ";
  EXPECT_EQ(latestAppUpdateFromResponse(current, answer, kRunning).Err->message(),
            "сервер не передал последнюю сборку или персональную ссылку");
  answer.DownloadURL = "https://h/x";
  // Blanks around the build and a hash in the other letter case describe the same release. Without
  // that tolerance the caller would be told of a changed release when nothing changed.
  answer.Release.Build = " 15.0 ";
  answer.Release.SHA256 = asciiUpperCopy(current.SHA256);
  LatestAppUpdate same = latestAppUpdateFromResponse(current, answer, kRunning);
  EXPECT_FALSE(same.Err);
  EXPECT_FALSE(same.Changed);
  // One byte of difference in size is enough to make it another release, with build and hash still
  // equal.
  answer.Release.FileSize += 1;
  EXPECT_TRUE(latestAppUpdateFromResponse(current, answer, kRunning).Changed);
}

TEST_F(UpdateClientTest, VersionsCompareNumericallyPerComponent) {
  // Parsing stops at the first thing that is not a number after a dot. In "15..35" the second
  // component is empty, so the result is 15 with a suffix, and the 35 is not read. A trailing dot,
  // as in "15.", counts as a suffix as well.
  const struct {
    const char* text;
    std::vector<std::uint32_t> parts;
    bool suffix;
  } leading[] = {
      {" 15.13.35 ", {15, 13, 35}, false},
      {"15.13.34 beta", {15, 13, 34}, true},
      {"15.13.35-beta", {15, 13, 35}, true},
      {"1.0.0-old", {1, 0, 0}, true},
      {"15.13.x", {15, 13}, true},
      {"15..35", {15}, true},
      {"15.", {15}, true},
      {"16", {16}, false},
  };
  for (const auto& c : leading) {
    const auto v = parseAppVersion(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->Parts, c.parts) << c.text;
    EXPECT_EQ(v->Suffix, c.suffix) << c.text;
  }
  // These have no leading number: signs, a leading dot and a "v" are not skipped. The last one is
  // a number but exceeds 4294967295, the largest value of a 32-bit component, and gives nothing
  // instead of a wrapped value.
  for (const char* bad : {"", "  ", ".15", "v15", "beta 15.13.36", "+1", "-1", "99999999999"}) {
    EXPECT_FALSE(parseAppVersion(bad).has_value()) << bad;
  }
  // Dereferences the result without a check, so it must be given text that starts with a number.
  const auto v = [](const char* t) { return parseAppVersion(t)->Parts; };
  EXPECT_EQ(compareAppVersions(v("15.13.35"), v("15.13.35")), 0);
  EXPECT_EQ(compareAppVersions(v("15.13"), v("15.13.0")), 0);
  // The second components decide, 9 against 13, and the 99 after them is not reached. As text "9"
  // would sort after "1" and the older version would win.
  EXPECT_LT(compareAppVersions(v("15.9.99"), v("15.13.0")), 0) << "not compared as text";
  EXPECT_GT(compareAppVersions(v("15.13.100"), v("15.13.35")), 0);
  // The shorter version is filled up with 0, so the fourth components compare as 1 against 0.
  EXPECT_GT(compareAppVersions(v("15.13.35.1"), v("15.13.35")), 0);
  EXPECT_LT(compareAppVersions(v("1.0.0"), v("15.13.35")), 0);
}

// The server offers a build for the running one ("15.13.35-network-link-changes"): the running
// build, an older version (by its leading numbers, whatever follows them), the running version
// with words after it and an offer that cannot be downloaded as announced are refused; a newer
// version, the same version in another build and a version that starts with no number are
// downloaded.
TEST_F(UpdateClientTest, OffersOfTheRunningBuildOrAnOlderOneAreRefusedBeforeAnyDownload) {
  // The same body serves the whole table; a case without its own size or hash announces the true
  // ones.
  const std::string body = "a build from the server";
  struct Case {
    const char* name;
    std::string build, version;
    std::string error;                      // empty: downloaded
    std::optional<std::int64_t> size = {};  // none: the body's
    std::string sha256 = {};                // empty: the body's
  };
  // The second case offers version 15.13.36, which is newer, and is still refused: the same label
  // is enough, and the message shows it trimmed but in the server's letter case. 104857601 is one
  // byte over the limit. The 10 KB version is cut in the message after 64 characters, "15.13.34 "
  // being 9 and the x's 55, so a long answer cannot flood the window.
  const std::vector<Case> cases = {
      {"the running build", kRunning, "15.13.35",
       "сервер предложил уже установленную сборку 15.13.35-network-link-changes"},
      {"the running build in other case and blanks", " 15.13.35-NETWORK-link-changes ", "15.13.36",
       "сервер предложил уже установленную сборку 15.13.35-NETWORK-link-changes"},
      {"an older version", "1.0.0-old", "1.0.0", "сервер предложил более старую версию 1.0.0 (установлена 15.13.35)"},
      {"older in its last component", "15.13.34-x", "15.13.34",
       "сервер предложил более старую версию 15.13.34 (установлена 15.13.35)"},
      {"older though longer as text", "15.13.4-x", "15.13.4",
       "сервер предложил более старую версию 15.13.4 (установлена 15.13.35)"},
      {"size 0", "16.0.0-next", "16.0.0", "сервер указал недопустимый размер обновления", 0},
      {"size -1", "16.0.0-next", "16.0.0", "сервер указал недопустимый размер обновления", -1},
      {"over the download limit", "16.0.0-next", "16.0.0", "сервер указал недопустимый размер обновления", 104857601},
      {"63 hex digits",
       "16.0.0-next",
       "16.0.0",
       "сервер не передал контрольную сумму обновления",
       {},
       std::string(63, 'a')},
      {"not hexadecimal",
       "16.0.0-next",
       "16.0.0",
       "контрольная сумма обновления имеет неверный формат",
       {},
       std::string(63, 'a') + "z"},
      {"an older version with words", "15.13.34-old", "15.13.34 beta",
       "сервер предложил более старую версию 15.13.34 beta (установлена 15.13.35)"},
      {"an older version with a suffix", "1.0.0-old", "1.0.0-old",
       "сервер предложил более старую версию 1.0.0-old (установлена 15.13.35)"},
      {"the running version with words", "15.13.35-beta", "15.13.35 beta",
       "сервер предложил не более новую версию 15.13.35 beta (установлена 15.13.35)"},
      {"a 10 KB older version", "15.13.34-long", "15.13.34 " + std::string(10000, 'x'),
       "сервер предложил более старую версию 15.13.34 " + std::string(55, 'x') + "… (установлена 15.13.35)"},
      {"a newer version with words", "15.14-beta", "15.14 beta", ""},
      {"a version with no number", "15.14-beta", "beta 15.13.1", ""},
      {"no version", "16.0.0-next", "", ""},
      {"a version that is a build label", "16.0.0-next", "16.0.0-next", ""},
      {"the same version in another build", "15.13.35-hotfix", "15.13.35", ""},
      {"newer by numbers, not by text", "15.13.100-next", "15.13.100", ""},
      {"a newer major version", "16-next", "16", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A token per case keeps the links apart, since a link may be valid once.
    const std::string token = "offer-" + std::to_string(n++);
    appReleaseInfo offered = releaseOf(body, c.build);
    offered.Version = c.version;
    if (c.size) offered.FileSize = *c.size;
    if (!c.sha256.empty()) offered.SHA256 = c.sha256;
    // The offer is what the client judges: downloadLatestAppUpdate asks the server again before it
    // downloads.
    server.script("program-update-check", ScriptedRulesReply::json(200, offer(offered, server.downloadURL(token))));
    // The link works even for the offers that must be refused. If the client did fetch one, the
    // download would succeed and the checks below would notice.
    server.serveDownload(token, ScriptedRulesReply::json(200, body));
    // Downloads carry no action parameter, so the empty action selects them and leaves out checks
    // and the registration. The difference before and after is the number of fetches by this case.
    const std::size_t downloadsBefore = server.requestsFor("").size();

    const AppUpdateDownload d = updates->downloadLatestAppUpdate({}, offered);
    if (c.error.empty()) {
      ASSERT_FALSE(d.Err) << d.Err->message();
      EXPECT_EQ(vk::testing::readFile(d.Path), body);
      EXPECT_EQ(server.requestsFor("").size(), downloadsBefore + 1);
      // Clears the finished file, so that a later refused case can expect an empty updates folder.
      std::filesystem::remove_all(temp.file("updates"));
    } else {
      ASSERT_TRUE(d.Err.has_value());
      EXPECT_EQ(d.Err->message(), c.error);
      EXPECT_TRUE(d.Path.empty());
      EXPECT_EQ(server.requestsFor("").size(), downloadsBefore) << "nothing is downloaded";
      EXPECT_TRUE(filesIn(temp.file("updates")).empty());
    }
  }
}

TEST_F(UpdateClientTest, BuildFolders) {
  // A replaced character gives one "_" whatever its length in UTF-8: the six Cyrillic letters and
  // the blank become seven, not thirteen. Blanks at the ends are trimmed before the comparison
  // with "unknown". Three dots fall back to "latest" too, while "../x" loses its slash and stays a
  // single folder name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"16.0.0-next", "16.0.0-next"},
      {" unknown ", "latest"},
      {"", "latest"},
      {"a b/c", "a_b_c"},
      {".", "latest"},
      {"..", "latest"},
      {"...", "latest"},
      {"../x", ".._x"},
      {"сборка 1", "_______1"},
  };
  for (const auto& [build, folder] : cases) EXPECT_EQ(appUpdateBuildFolder(build), folder) << build;
}

// downloadAppUpdate is called directly here, so it has to check link, size and hash itself and
// cannot rely on the offer check having run.
TEST_F(UpdateClientTest, DownloadChecksBeforeAnyRequest) {
  const std::string body = "new build";
  struct Case {
    const char* name;
    std::string link;
    appReleaseInfo release;
    std::string error;
  };
  // The spoiled releases differ from a good one in a single field. Removing a digit leaves 63,
  // while the "g" keeps the length at 64, so the two hash messages are told apart.
  appReleaseInfo zero = releaseOf(body);
  zero.FileSize = 0;
  appReleaseInfo tooBig = releaseOf(body);
  tooBig.FileSize = 104857601;
  appReleaseInfo shortHash = releaseOf(body);
  shortHash.SHA256.pop_back();
  appReleaseInfo notHex = releaseOf(body);
  notHex.SHA256[3] = 'g';
  // The http and localhost links use the server's real port, which leaves the scheme or the host
  // as the sole reason for refusal. In the link with "@" the real host is evil.example and the
  // expected address is just user information, so comparing the beginning of the link would not be
  // enough.
  const std::string port = std::to_string(server.port());
  const std::vector<Case> cases = {
      {"blank link", "  ", releaseOf(body), "сервер не выдал персональную ссылку на обновление"},
      {"plain http", "http://127.0.0.1:" + port + "/download/t", releaseOf(body),
       "сервер выдал недопустимый адрес обновления"},
      {"another host", "https://localhost:" + port + "/download/t", releaseOf(body),
       "сервер выдал недопустимый адрес обновления"},
      {"user information naming the host", "https://127.0.0.1@evil.example/download/t", releaseOf(body),
       "сервер выдал недопустимый адрес обновления"},
      {"size 0", server.downloadURL("t"), zero, "сервер указал недопустимый размер обновления"},
      {"size 104857601", server.downloadURL("t"), tooBig, "сервер указал недопустимый размер обновления"},
      {"63 hex digits", server.downloadURL("t"), shortHash, "сервер не передал контрольную сумму обновления"},
      {"not hexadecimal", server.downloadURL("t"), notHex, "контрольная сумма обновления имеет неверный формат"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppUpdateDownload d = updates->downloadAppUpdate(c.link, {}, c.release);
    ASSERT_TRUE(d.Err.has_value());
    EXPECT_EQ(d.Err->message(), c.error);
  }
  // Not even a registration was sent: the refusals come before the first use of the network.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(filesIn(temp.file("updates")).empty());
}

TEST_F(UpdateClientTest, DownloadFailuresKeepThePreviousFileAndLeaveNoPartialOne) {
  const std::string body(300000, 'n');
  const appReleaseInfo release = releaseOf(body);
  const std::string path = updates->appUpdateDownloadPath(release);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // A finished file already lies under the final name. The failures below must leave its content
  // as it is, which shows that the new file takes the name after its checks and not before.
  vk::testing::writeFile(path, "previous build");

  // A well-formed hash of other bytes passes the check of its format, so this failure appears
  // after the whole body has arrived.
  appReleaseInfo wrongHash = release;
  wrongHash.SHA256 = hexOf("something else");
  struct Case {
    const char* name;
    ScriptedRulesReply reply;
    appReleaseInfo release;
    std::string error;
  };
  // The length is checked before the hash: bodies of 299999 and 300001 bytes fail by size,
  // although their hash differs too. In a refusal the server's own text is used, translated when
  // it is a known one and trimmed otherwise. An empty body gives a text for 404 and the bare
  // status for 400.
  const std::vector<Case> cases = {
      {"one byte short", ScriptedRulesReply::json(200, body.substr(1)), release,
       "размер загруженного обновления не совпадает: получено 299999, ожидалось 300000"},
      {"one byte long", ScriptedRulesReply::json(200, body + "x"), release,
       "размер загруженного обновления не совпадает: получено 300001, ожидалось 300000"},
      {"wrong hash", ScriptedRulesReply::json(200, body), wrongHash, "контрольная сумма обновления не совпадает"},
      {"token already used",
       ScriptedRulesReply::json(403, R"({"ok":false,"error":"program download token was already used"})"), release,
       "загрузка обновления отклонена сервером (HTTP 403): персональная ссылка загрузки уже была использована"},
      {"plain text refusal",
       {404, "  no such file  ", "text/plain"},
       release,
       "загрузка обновления отклонена сервером (HTTP 404): no such file"},
      {"blank 404",
       {404, "", "text/plain"},
       release,
       "загрузка обновления отклонена сервером (HTTP 404): API списков ещё не опубликован на сервере"},
      {"blank refusal",
       {400, "", "text/plain"},
       release,
       "загрузка обновления отклонена сервером (HTTP 400): HTTP 400"},
      {"dropped connection", ScriptedRulesReply::of(ScriptedRulesReply::Fault::Drop), release, "https://127.0.0.1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = "tok-" + std::to_string(n++);
    server.serveDownload(token, c.reply);
    const AppUpdateDownload d = updates->downloadAppUpdate(server.downloadURL(token), {}, c.release);
    ASSERT_TRUE(d.Err.has_value());
    // Searched for instead of compared, because the text of a dropped connection comes from the
    // transport and just its address is known here.
    EXPECT_NE(d.Err->message().find(c.error), std::string::npos) << d.Err->message();
    EXPECT_EQ(vk::testing::readFile(path), "previous build");
    EXPECT_EQ(filesIn(temp.file("updates")), std::vector<std::string>{"16.0.0-next/Vardelkin.exe"});
  }
  // A reused token is refused by the server with its own text.
  server.serveDownload("once", ScriptedRulesReply::json(200, body));
  // A good download replaces the earlier file under the same name, so an existing file is no
  // obstacle.
  ASSERT_FALSE(updates->downloadAppUpdate(server.downloadURL("once"), {}, release).Err);
  EXPECT_EQ(vk::testing::readFile(path), body);
  const AppUpdateDownload again = updates->downloadAppUpdate(server.downloadURL("once"), {}, release);
  ASSERT_TRUE(again.Err.has_value());
  EXPECT_EQ(again.Err->message(),
            "загрузка обновления отклонена сервером (HTTP 403): персональная ссылка загрузки уже была использована");
  // The status is given separately from the message, so a caller can tell a refusal by the server
  // from other failures without reading the text.
  EXPECT_EQ(again.RefusedStatus, 403);
  EXPECT_EQ(vk::testing::readFile(path), body);
  // Download requests must not carry the installation's id or secret; the personal link alone
  // identifies the client there.
  for (const auto& r : server.requests()) {
    if (r.action.empty()) {
      EXPECT_EQ(r.header("Accept"), "application/octet-stream");
      EXPECT_FALSE(r.header("X-Installation-ID").has_value());
      EXPECT_FALSE(r.header("X-Installation-Secret").has_value());
    }
  }
}

// A write of the partial file that fails (a full disk) is the error the user sees, not the
// transfer it stopped, and nothing is left of it.
TEST_F(UpdateClientTest, AFailedWriteOfThePartialFileIsTheErrorAndLeavesNothing) {
  const std::string body(300000, 'w');
  const appReleaseInfo release = releaseOf(body);
  std::filesystem::create_directories(temp.file("machine"));
  // The hook matches by the end of the path, so it hits the partial file. It is written after the
  // fixture's client was made but before the download, which must therefore pick it up at that
  // point.
  vk::testing::writeFile(
      temp.file("machine/faults.json"),
      R"({"file_hooks": [{"path_suffix": "Vardelkin.exe.download", "op": "write", "action": "fail"}]})");
  server.serveDownload("disk-full", ScriptedRulesReply::json(200, body));
  const AppUpdateDownload d = updates->downloadAppUpdate(server.downloadURL("disk-full"), {}, release);
  ASSERT_TRUE(d.Err.has_value());
  // The message begins with the failed write and also keeps the system's reason. The stopped write
  // ends the transfer as well, and that second error must not replace the first.
  EXPECT_TRUE(d.Err->message().starts_with("не удалось записать файл обновления ")) << d.Err->message();
  EXPECT_NE(d.Err->message().find("injected write failure"), std::string::npos) << d.Err->message();
  EXPECT_TRUE(filesIn(temp.file("updates")).empty());
}

TEST_F(UpdateClientTest, UpperCaseHashTheLargestSizeAndProgress) {
  // Exactly the limit of 104857600 bytes, which is still accepted.
  std::string body(static_cast<std::size_t>(kMaxUpdateFileBytes), '\0');
  // Marks the start of each 4096-byte block with its number, which wraps after 256 blocks, so
  // blocks lost or swapped within a megabyte change the hash.
  for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i / 4096);
  // The release must be computed before the body is moved into the server below; afterwards the
  // string's content is unspecified.
  appReleaseInfo release = releaseOf(body);
  release.SHA256 = asciiUpperCopy(release.SHA256);
  server.serveDownload("big", ScriptedRulesReply::json(200, std::move(body)));
  // The largest download streams 100 MiB through TLS, the hash and the file: on a loaded machine
  // that passes the few seconds the other cases get, so it has a generous deadline of its own.
  AppUpdateClient patient(*rules, AppUpdateClientOptions{temp.file("updates"), 5s, 2min, nullptr, &clock});
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  const AppUpdateDownload d = patient.downloadAppUpdate(
      server.downloadURL("big"), [&](std::int64_t w, std::int64_t t) { reports.emplace_back(w, t); }, release);
  ASSERT_FALSE(d.Err) << d.Err->message();
  EXPECT_EQ(std::filesystem::file_size(d.Path), static_cast<std::uintmax_t>(kMaxUpdateFileBytes));
  // The clock stands still: the start, the first write and the end.
  ASSERT_EQ(reports.size(), 3u);
  // The report of 0 bytes comes from the download itself, before data arrives, since the progress
  // writer reports on writes. It lets a window show the total at once.
  EXPECT_EQ(reports.front(), std::make_pair(std::int64_t{0}, kMaxUpdateFileBytes));
  EXPECT_EQ(reports.back(), std::make_pair(kMaxUpdateFileBytes, kMaxUpdateFileBytes));
}

// A server that sends far more than it announced: the client stops reading one byte past the
// announced size. The size error names the bytes written to the partial file, which is gone.
TEST_F(UpdateClientTest, ADownloadStopsReadingOneBytePastItsAnnouncedSize) {
  struct Case {
    const char* name;
    std::size_t announced, sent;
    ScriptedRulesReply::Fault fault;
  };
  // One byte more than announced is enough to prove the size wrong. For 16 announced bytes the
  // client stops at 17 and the message names 17, although 4194304 were offered; the slow case
  // checks that small pieces do not change this.
  const std::vector<Case> cases = {
      {"a tiny file, megabytes sent", 16, 4 << 20, ScriptedRulesReply::Fault::None},
      {"a file of a megabyte, twelve sent", 1 << 20, 12 << 20, ScriptedRulesReply::Fault::None},
      {"in slow pieces", 300000, 6 << 20, ScriptedRulesReply::Fault::Slow},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body(c.sent, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    // The hash is that of the announced beginning, so the bytes up to that point are right and the
    // size is what fails.
    const appReleaseInfo release = releaseOf(body.substr(0, c.announced));
    const std::string token = "long-" + std::to_string(n++);
    server.serveDownload(token, {200, std::move(body), "application/octet-stream", c.fault});
    std::int64_t mostWritten = 0;
    const AppUpdateDownload d = updates->downloadAppUpdate(
        server.downloadURL(token), [&](std::int64_t w, std::int64_t) { mostWritten = std::max(mostWritten, w); },
        release);
    ASSERT_TRUE(d.Err.has_value());
    EXPECT_EQ(d.Err->message(), "размер загруженного обновления не совпадает: получено " +
                                    std::to_string(c.announced + 1) + ", ожидалось " + std::to_string(c.announced));
    // Progress is throttled, so the largest report may be smaller than the bytes written; the test
    // can set an upper bound but not an exact value.
    EXPECT_LE(mostWritten, static_cast<std::int64_t>(c.announced + 1));
    EXPECT_TRUE(filesIn(temp.file("updates")).empty());
  }
}

// The program ends while a download hangs on a stalled server: the download stops at once and
// removes its partial file, and no download starts afterwards. While it ran, a check's clearing
// of stale files left its file alone.
TEST_F(UpdateClientTest, AnAbandonedDownloadEndsAtOnceAndLeavesNothing) {
  const std::string body(400000, 'h');
  const appReleaseInfo release = releaseOf(body);
  server.serveDownload("stalls", {200, body, "application/octet-stream", ScriptedRulesReply::Fault::StallMidBody});
  // With a deadline of ten minutes the download cannot end by itself while the test runs, so its
  // end is due to the abandoning.
  AppUpdateClient patient(*rules, AppUpdateClientOptions{temp.file("updates"), 5s, 10min, nullptr, &clock});
  const std::string partial = patient.appUpdateDownloadPath(release) + ".download";
  // Written by the download thread and read after join, which makes the access ordered without a
  // lock.
  std::optional<AppUpdateDownload> result;
  std::thread downloading([&] { result = patient.downloadAppUpdate(server.downloadURL("stalls"), {}, release); });
  // The partial file's existence shows that the download has begun. Abandoning earlier would test
  // a download that did not start, which is the case at the end of this test.
  ASSERT_TRUE(vk::testing::eventually([&] { return std::filesystem::exists(partial); }, 60s, 10ms));
  EXPECT_EQ(patient.clearStaleAppUpdateDownloads(), 0);
  EXPECT_TRUE(std::filesystem::exists(partial));

  patient.abandonAppUpdateDownloads(2min);
  // Checked before the join: the call returns with the file already gone, so a program may exit
  // right after it.
  EXPECT_FALSE(std::filesystem::exists(partial));
  downloading.join();
  ASSERT_TRUE(result && result->Err);
  EXPECT_EQ(result->Err->message(), "загрузка обновления прервана: программа завершается");
  EXPECT_TRUE(filesIn(temp.file("updates")).empty());

  const std::size_t sent = server.requests().size();
  // This link would work, so the refusal below can come just from the client's abandoned state,
  // and the unchanged request count shows that it comes before a request.
  server.serveDownload("later", ScriptedRulesReply::json(200, body));
  const AppUpdateDownload later = patient.downloadAppUpdate(server.downloadURL("later"), {}, release);
  ASSERT_TRUE(later.Err.has_value());
  EXPECT_EQ(later.Err->message(), "загрузка обновления прервана: программа завершается");
  EXPECT_EQ(server.requests().size(), sent);
  EXPECT_TRUE(filesIn(temp.file("updates")).empty());
}

// A second session of the same user (another client on the same updates folder, as another
// process has) checks while the first one downloads: its clearing of stale files leaves the
// running download alone, and a download of its own waits its turn instead of replacing the
// file being written.
TEST_F(UpdateClientTest, AnotherSessionLeavesARunningDownloadAlone) {
  const std::string body(300000, 's');
  const appReleaseInfo release = releaseOf(body);
  const std::string partial = updates->appUpdateDownloadPath(release) + ".download";
  // A separate object with its own list of active downloads. What it shares with the first client
  // is the folder and the lock file beside it, as two processes would.
  AppUpdateClient second(*rules, AppUpdateClientOptions{temp.file("updates"), 5s, 5s, nullptr, &clock});
  // -1 is no possible count, so the later 0 also proves that the hook ran.
  int cleared = -1;
  std::optional<AppUpdateDownload> secondDownload;
  ScriptedRulesReply slow{200, body, "application/octet-stream", ScriptedRulesReply::Fault::Slow};
  // Runs in the middle of the first download, so the second client's wait for the lock uses up
  // part of the first one's 5 s deadline. That wait has to stay short, or the first download fails
  // here.
  slow.midBody = [&] {
    // Half the body is out; once the first session has begun writing, the second one checks.
    ASSERT_TRUE(vk::testing::eventually([&] { return std::filesystem::exists(partial); }, 60s, 5ms));
    cleared = second.clearStaleAppUpdateDownloads();
    server.serveDownload("second", ScriptedRulesReply::json(200, body));
    secondDownload = second.downloadAppUpdate(server.downloadURL("second"), {}, release);
  };
  server.serveDownload("first", slow);
  const AppUpdateDownload first = updates->downloadAppUpdate(server.downloadURL("first"), {}, release);
  EXPECT_EQ(cleared, 0);
  ASSERT_FALSE(first.Err) << first.Err->message();
  EXPECT_EQ(vk::testing::readFile(first.Path), body);
  ASSERT_TRUE(secondDownload && secondDownload->Err);
  // The second client gives up with an error after its wait; it neither queues for the whole
  // download nor writes to the same partial file.
  EXPECT_EQ(secondDownload->Err->message(), "обновление уже загружается другой копией программы");
  EXPECT_EQ(filesIn(temp.file("updates")), std::vector<std::string>{"16.0.0-next/Vardelkin.exe"});
  // Once it is done, a partial file left behind is stale again.
  vk::testing::writeFile(partial, "cut short");
  // The lock was released with the first download, so the leftover now counts as stale. The
  // finished file beside it is not part of the count of 1.
  EXPECT_EQ(second.clearStaleAppUpdateDownloads(), 1);
}

TEST_F(UpdateClientTest, ProgressAtMostEvery250Milliseconds) {
  int calls = 0;
  std::string sink;
  // With a total of 10 the reports come at "a" as the first write, at "d" when exactly 250 ms have
  // passed, and at "efghij" when 4 + 6 bytes reach the total, although no time passed since "d".
  // "b" at 0 ms and "c" at 249 ms are written silently.
  appUpdateProgressWriter w(
      [&](std::string_view b) -> Status {
        sink.append(b);
        return {};
      },
      10, [&](std::int64_t, std::int64_t) { ++calls; }, clock);
  ASSERT_TRUE(w.Write("a"));  // first write reports
  ASSERT_TRUE(w.Write("b"));
  clock.advance(249ms);
  ASSERT_TRUE(w.Write("c"));
  clock.advance(1ms);
  ASSERT_TRUE(w.Write("d"));       // 250 ms since the last report
  ASSERT_TRUE(w.Write("efghij"));  // the total reached
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(sink, "abcdefghij");
}

TEST_F(UpdateClientTest, DownloadLatestRetriesOnceAfterAStaleLink) {
  const std::string body = "the newest build";
  const appReleaseInfo offered = releaseOf(body, "16.0.0");
  const appReleaseInfo replaced = releaseOf(body, "16.0.1");
  // The answers are used in the order they were scripted: the first check yields link "a", which
  // is refused with 409, and the check after it yields link "b" for another build.
  server.script("program-update-check", ScriptedRulesReply::json(200, offer(offered, server.downloadURL("a"))));
  server.script("program-update-check", ScriptedRulesReply::json(200, offer(replaced, server.downloadURL("b"))));
  server.serveDownload("a", ScriptedRulesReply::json(409, R"({"ok":false,"error":"release replaced"})"));
  server.serveDownload("b", ScriptedRulesReply::json(200, body));
  std::vector<std::string> builds;
  const AppUpdateDownload d = updates->downloadLatestAppUpdate(
      [&](std::int64_t, std::int64_t, const appReleaseInfo& r) { builds.push_back(r.Build); }, offered);
  ASSERT_FALSE(d.Err) << d.Err->message();
  // Release and path must describe the build that was really downloaded, not the one the caller
  // passed in; otherwise the wrong file would be started.
  EXPECT_EQ(d.Release.Build, "16.0.1");
  EXPECT_EQ(d.Path, updates->appUpdateDownloadPath(replaced));
  ASSERT_FALSE(builds.empty());
  EXPECT_EQ(builds.back(), "16.0.1");

  // Two stale links in a row end the download.
  server.script("program-update-check", ScriptedRulesReply::json(200, offer(offered, server.downloadURL("c"))));
  server.script("program-update-check", ScriptedRulesReply::json(200, offer(offered, server.downloadURL("d"))));
  server.serveDownload("c", ScriptedRulesReply::json(409, R"({"ok":false,"error":"release replaced"})"));
  // The second refusal has another status and text than the first. The final message quotes this
  // one, behind a prefix saying that the repeated check did not help.
  server.serveDownload(
      "d", ScriptedRulesReply::json(401, R"({"ok":false,"error":"Program download token is invalid or expired"})"));
  const AppUpdateDownload failed = updates->downloadLatestAppUpdate({}, offered);
  ASSERT_TRUE(failed.Err.has_value());
  EXPECT_EQ(failed.Err->message(),
            "загрузить последнюю версию после повторной проверки не удалось: загрузка обновления отклонена сервером "
            "(HTTP 401): персональная ссылка загрузки недействительна или устарела");
}

TEST_F(UpdateClientTest, TheServerOffersItsPublishedBuildWithALinkValidOnce) {
  const std::string body(300000, 'p');
  server.withModel([&](vk::testing::FakeRulesModel& m) {
    // From here the server answers from its model instead of scripted replies, and issues a new
    // link with a check.
    m.release = vk::testing::publishedRelease("16.0.0-next", "16.0.0", body);
    m.release->notes = "  Исправления  ";
  });
  const AppUpdateRequestResult check = updates->loadAppUpdateInfo();
  ASSERT_FALSE(check.Err) << check.Err->message();
  ASSERT_TRUE(check.Answer.UpdateAvailable);
  EXPECT_EQ(check.Answer.Release.Build, "16.0.0-next");
  EXPECT_EQ(check.Answer.Release.Version, "16.0.0");
  EXPECT_EQ(check.Answer.Release.FileSize, 300000);
  EXPECT_EQ(check.Answer.Release.SHA256, hexOf(body));
  // The notes keep their outer blanks; decoding does not trim them.
  EXPECT_EQ(check.Answer.Release.Notes, "  Исправления  ");
  EXPECT_EQ(check.Answer.DownloadURL, server.downloadURL("issued-1"));

  // The download asks again and gets a link of its own; the offered one stays unused.
  const AppUpdateDownload d = updates->downloadLatestAppUpdate({}, check.Answer.Release);
  ASSERT_FALSE(d.Err) << d.Err->message();
  EXPECT_EQ(vk::testing::readFile(d.Path), body);
  // issued-1 went to the check above and issued-2 to the download, so this link has been used and
  // must be refused. The finished file has to survive the failed attempt.
  const AppUpdateDownload reused = updates->downloadAppUpdate(server.downloadURL("issued-2"), {}, d.Release);
  ASSERT_TRUE(reused.Err.has_value());
  EXPECT_EQ(reused.Err->message(),
            "загрузка обновления отклонена сервером (HTTP 403): персональная ссылка загрузки уже была использована");
  EXPECT_EQ(vk::testing::readFile(d.Path), body);

  // The published build itself is offered nothing.
  AppUpdateClient current(*rules, AppUpdateClientOptions{temp.file("updates"), 5s, 5s, nullptr, &clock, "16.0.0-NEXT"});
  const AppUpdateRequestResult none = current.loadAppUpdateInfo();
  ASSERT_FALSE(none.Err);
  EXPECT_FALSE(none.Answer.UpdateAvailable);
}

TEST_F(UpdateClientTest, PublishedBuildFaults) {
  const std::string body(200000, 'f');
  const std::string port = std::to_string(server.port());
  using Release = vk::testing::FakeRulesModel::Release;
  struct Case {
    const char* name;
    // Changes the finished release, whose size and hash were computed from the good body.
    // Shortening the body therefore leaves 200000 announced and 199999 sent.
    std::function<void(Release&)> fault;
    std::string error;  // empty: the download succeeds
  };
  const std::vector<Case> cases = {
      {"body one byte short", [&](Release& r) { r.body.pop_back(); },
       "размер загруженного обновления не совпадает: получено 199999, ожидалось 200000"},
      {"body one byte long", [&](Release& r) { r.body.push_back('x'); },
       "размер загруженного обновления не совпадает: получено 200001, ожидалось 200000"},
      {"wrong hash", [&](Release& r) { r.sha256 = hexOf("another build"); },
       "контрольная сумма обновления не совпадает"},
      {"hash in upper case", [&](Release& r) { r.sha256 = asciiUpperCopy(r.sha256); }, ""},
      {"size 0", [&](Release& r) { r.fileSize = 0; }, "сервер указал недопустимый размер обновления"},
      {"size 104857601", [&](Release& r) { r.fileSize = 104857601; }, "сервер указал недопустимый размер обновления"},
      {"link on another host", [&](Release& r) { r.linkOrigin = "https://localhost:" + port; },
       "сервер выдал недопустимый адрес обновления"},
      {"link over http", [&](Release& r) { r.linkOrigin = "http://127.0.0.1:" + port; },
       "сервер выдал недопустимый адрес обновления"},
      {"slow body", [&](Release& r) { r.bodyFault = ScriptedRulesReply::Fault::Slow; }, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A build name per case gives it a download folder of its own, so the file listing below is
    // not mixed with earlier cases.
    const std::string build = "16.0." + std::to_string(n++);
    Release release = vk::testing::publishedRelease(build, "16.0", body);
    c.fault(release);
    server.withModel([&](vk::testing::FakeRulesModel& m) { m.release = release; });
    // The build alone is filled in: it determines the folder, and the remaining values must come
    // from the server's fresh answer.
    appReleaseInfo offered;
    offered.Build = build;
    const std::string path = updates->appUpdateDownloadPath(offered);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    vk::testing::writeFile(path, "previous build");
    const std::size_t downloadsBefore = server.requestsFor("").size();
    const AppUpdateDownload d = updates->downloadLatestAppUpdate({}, offered);
    if (c.error.empty()) {
      ASSERT_FALSE(d.Err) << d.Err->message();
      EXPECT_EQ(vk::testing::readFile(path), body);
    } else {
      ASSERT_TRUE(d.Err.has_value());
      EXPECT_EQ(d.Err->message(), c.error);
      EXPECT_EQ(vk::testing::readFile(path), "previous build");
    }
    EXPECT_EQ(filesIn(temp.file("updates/" + build)), std::vector<std::string>{"Vardelkin.exe"});
    // Links and sizes the client refuses are never fetched.
    const bool refusedBeforeFetch = c.error.starts_with("сервер");
    EXPECT_EQ(server.requestsFor("").size() - downloadsBefore, refusedBeforeFetch ? 0u : 1u);
  }
}

TEST_F(UpdateClientTest, ProgressOverASlowBodyComesAtMostEvery250Milliseconds) {
  const std::string body(400000, 's');
  server.withModel([&](vk::testing::FakeRulesModel& m) {
    m.release = vk::testing::publishedRelease("16.1", "16.1", body);
    m.release->bodyFault = ScriptedRulesReply::Fault::Slow;
  });
  // No clock is passed, so the client uses the system clock and the distances measured below are
  // real time.
  AppUpdateClient realTime(*rules, AppUpdateClientOptions{temp.file("updates"), 5s, 30s, nullptr, nullptr});
  struct Report {
    std::int64_t written, total;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Report> reports;
  appReleaseInfo offered;
  offered.Build = "16.1";
  const AppUpdateDownload d = realTime.downloadLatestAppUpdate(
      [&](std::int64_t w, std::int64_t t, const appReleaseInfo& r) {
        EXPECT_EQ(r.Build, "16.1");
        reports.push_back({w, t, std::chrono::steady_clock::now()});
      },
      offered);
  ASSERT_FALSE(d.Err) << d.Err->message();
  // The start, the first write and the end are certain; how many lie between them depends on the
  // speed of the machine.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().written, 0);
  EXPECT_EQ(reports.back().written, 400000);
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_LE(reports[i].written, reports[i + 1].written);
    EXPECT_EQ(reports[i].total, 400000);
  }
  // Between the first write and the end, reports keep their distance.
  for (std::size_t i = 2; i + 1 < reports.size(); ++i) {
    EXPECT_GE(reports[i].at - reports[i - 1].at, 250ms) << i;
  }
}

TEST_F(UpdateClientTest, ConfirmationCarriesBothBuilds) {
  // Plays the program after its restart: the client speaks for the new build, and the previous one
  // is passed to the call.
  AppUpdateClient restarted(*rules,
                            AppUpdateClientOptions{temp.file("updates"), 5s, 5s, nullptr, &clock, "16.0.0-next"});
  const AppUpdateRequestResult r = restarted.confirmAppUpdate("15.13.35-network-link-changes");
  ASSERT_FALSE(r.Err) << r.Err->message();
  const auto sent = server.requestsFor("program-update-confirm");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // Compared as exact text, so the order of the keys and the absence of blanks are fixed as well.
  EXPECT_EQ(
      sent[0].body,
      R"({"channel":"stable","current_build":"16.0.0-next","previous_build":"15.13.35-network-link-changes","product":"vardelkin"})");
  // The build in this header is the one given in the options, not the label compiled into the
  // test.
  EXPECT_EQ(sent[0].header("User-Agent"), "Vardelkin/16.0.0-next");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json; charset=utf-8");
  // Checks the server's side too: the confirmation was accepted and stored for the installation
  // that had registered.
  server.withModel([](vk::testing::FakeRulesModel& m) {
    ASSERT_EQ(m.confirmations.size(), 1u);
    EXPECT_EQ(m.confirmations[0].installation, "inst-1");
    EXPECT_EQ(m.confirmations[0].previousBuild, "15.13.35-network-link-changes");
    EXPECT_EQ(m.confirmations[0].currentBuild, "16.0.0-next");
  });
}

}  // namespace
}  // namespace vk
