#include "winsim/state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "winsim/change_counter.h"
#include "winsim/routing_state.h"
#include "winsim/state_files.h"

extern char** environ;

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Indexed by the numeric value of Doc, in both directions, so the order here must match the enum.
constexpr std::array<std::string_view, 5> docNames = {"registry", "network", "services", "processes", "machine"};

// Folders of drive C: that exist on every fresh machine.
constexpr std::array<const char*, 4> driveFolders = {"C/ProgramData", "C/Users/user/AppData/Local", "C/Program Files",
                                                     "bin"};

// Works on the text alone: links are not resolved and the folder need not exist. "/srv/m//"
// normalizes to "/srv/m/" and the loop then strips the slash, while "/" itself stays.
Result<std::string> absoluteClean(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("winsim: state folder path holds a NUL character");
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return fail("winsim: state folder " + path + ": " + ec.message());
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// lstat does not follow links, so a dangling link counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string serialize(const json& doc) { return doc.dump(2) + "\n"; }

Status writeDoc(const std::string& path, const json& doc) {
  std::string text;
  // dump throws on strings that are not valid UTF-8; the text is built in full before the file is
  // touched, so such a document leaves the old one in place.
  try {
    text = serialize(doc);
  } catch (const json::exception& e) {
    return fail("winsim: " + path + ": " + e.what());
  }
  return detail::writeFileAtomic(path, text);
}

// Links <bin>/<name> to the program, leaving links that still resolve (a test may have put
// its own program there).
Status installStandIns(const std::string& binDir, const std::string& program) {
  for (const std::string& name : standInNames()) {
    const std::string link = binDir + "/" + name;
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
      struct stat target {};
      // Keeps a regular file, or a link whose target stat can reach. A dangling link falls through
      // and is replaced.
      if (!S_ISLNK(st.st_mode) || ::stat(link.c_str(), &target) == 0) continue;
    }
    // The link is made under a temporary name and renamed over the old one, because symlink
    // refuses a name that is already taken.
    const std::string tmp = link + ".tmp-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(program.c_str(), tmp.c_str()) != 0) {
      return fail("winsim: link " + tmp + ": " + detail::errnoText(errno));
    }
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
      // Saved first, since unlink may overwrite errno.
      const int err = errno;
      ::unlink(tmp.c_str());
      return fail("winsim: rename " + tmp + ": " + detail::errnoText(err));
    }
  }
  return {};
}

// Writes nothing itself: created tells the caller that the value is a default not taken from disk,
// so that withState saves it even when the callback changes nothing.
Result<json> loadDocLocked(const Machine& m, Doc doc, bool& created) {
  const std::string path = m.docPath(doc);
  auto text = detail::readFileIfExists(path, detail::maxDocumentBytes);
  if (!text) return fail(text.error());
  created = false;
  // A zero-length file counts as missing. One holding just spaces goes on to the parser and fails
  // there.
  if (!*text || (*text)->empty()) {
    created = true;
    return defaultDocument(doc);
  }
  auto parsed = detail::parseJson(**text, path);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("winsim: " + path + ": the document must be a JSON object");
  return parsed;
}

}  // namespace

std::string_view docName(Doc doc) { return docNames[static_cast<std::size_t>(doc)]; }

// The match is exact, including case, so a name from outside becomes part of a file name only if
// it is in the table.
Result<Doc> docFromName(std::string_view name) {
  for (std::size_t i = 0; i < docNames.size(); ++i) {
    if (docNames[i] == name) return static_cast<Doc>(i);
  }
  return fail("winsim: unknown state document \"" + std::string(name) + "\"");
}

const std::vector<Doc>& allDocs() {
  static const std::vector<Doc> docs = {Doc::registry, Doc::network, Doc::services, Doc::processes, Doc::machine};
  return docs;
}

const std::vector<std::string>& standInNames() {
  static const std::vector<std::string> names = {"route.exe", "netsh.exe", "ipconfig.exe",   "sc.exe",
                                                 "reg.exe",   "ping.exe",  "powershell.exe", "taskkill.exe"};
  return names;
}

Result<std::string> stateDirFromEnv() {
  const char* env = std::getenv(stateDirEnv);
  if (env != nullptr && *env == '/') {
    // Asked for at every simulated route look-up: an absolute folder cleans to the same text
    // whatever the working folder, so the last one is remembered.
    thread_local std::string lastEnv, lastDir;
    // lastEnv starts empty and env begins with "/", so a thread's first call takes this branch.
    // Both values are set after success, which keeps a failure from being remembered.
    if (lastEnv != env) {
      auto dir = absoluteClean(env);
      if (!dir) return dir;
      lastEnv = env;
      lastDir = std::move(*dir);
    }
    return lastDir;
  }
  // A relative folder depends on the working folder, so it is worked out anew at each call.
  if (env != nullptr && *env != '\0') return absoluteClean(env);
  std::string base;
  // A relative XDG_STATE_HOME is passed over as if unset, and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return fail(std::string("winsim: ") + stateDirEnv +
                " is unset and there is no home folder for the default machine");
  }
  return absoluteClean(base + "/vardelkin-winsim");
}

Result<std::string> standInProgramPath() {
  std::string program;
  if (const char* env = std::getenv(programEnv); env != nullptr && *env != '\0') {
    auto abs = absoluteClean(env);
    if (!abs) return abs;
    program = *abs;
  } else {
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length. For
    // /opt/app/tool the program becomes /opt/app/winsim.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return fail("winsim: readlink /proc/self/exe: " + detail::errnoText(errno));
    std::string self(buf, static_cast<std::size_t>(n));
    program = self.substr(0, self.find_last_of('/')) + "/winsim";
  }
  if (::access(program.c_str(), X_OK) != 0) {
    return fail("winsim: the stand-in program " + program + " is missing (build the winsim target or set " +
                programEnv + ")");
  }
  return program;
}

Result<Machine> Machine::open(const std::string& dir) {
  if (dir.empty()) return fail("winsim: empty state folder path");
  auto abs = absoluteClean(dir);
  if (!abs) return fail(abs.error());
  Machine m(*abs);
  // Must come before the lock, whose file lives in this folder.
  if (auto st = detail::makeDirs(m.dir_); !st) return fail(st.error());
  // Held until return, so two processes opening a fresh machine cannot both write defaults and end
  // up with different GUIDs.
  auto lock = detail::StateLock::acquire(m.dir_);
  if (!lock) return fail(lock.error());
  for (const char* folder : driveFolders) {
    if (auto st = detail::makeDirs(m.dir_ + "/" + folder); !st) return fail(st.error());
  }
  for (Doc doc : allDocs()) {
    const std::string path = m.docPath(doc);
    // Checks presence, not content: an empty or broken document stays as it is until something
    // loads it.
    if (exists(path)) continue;
    if (auto st = m.writeDocument(doc, defaultDocument(doc)); !st) return fail(st.error());
  }
  auto program = standInProgramPath();
  if (!program) return fail(program.error());
  if (auto st = installStandIns(m.binDir(), *program); !st) return fail(st.error());
  return m;
}

Result<Machine> Machine::openFromEnv() {
  auto dir = stateDirFromEnv();
  if (!dir) return fail(dir.error());
  return open(*dir);
}

std::string Machine::docPath(Doc doc) const { return dir_ + "/" + std::string(docName(doc)) + ".json"; }

Result<std::string> Machine::hostPath(std::string_view windowsPath) const {
  const std::string shown(windowsPath);
  if (windowsPath.find('\0') != std::string_view::npos) return fail("winsim: path holds a NUL character");
  // Tests the length before indexing, so "" and "C" are refused here. Only the drive letter
  // ignores case; later segments are copied as written.
  if (windowsPath.size() < 2 || windowsPath[1] != ':' || (windowsPath[0] != 'C' && windowsPath[0] != 'c')) {
    return fail("winsim: " + shown + " is not a path on drive C:");
  }
  std::string out = dir_ + "/C";
  std::string_view rest = windowsPath.substr(2);
  // "C:" alone passes as the drive's root, but "C:relative" is refused because it has no slash
  // after the colon.
  if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') return fail("winsim: " + shown + " is not an absolute path");
  while (!rest.empty()) {
    // For "C:\a\.\b" the segments are "", "a", "." and "b"; the first and third are skipped,
    // giving <dir>/C/a/b. Doubled and trailing slashes vanish the same way.
    const auto sep = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    if (part.empty() || part == ".") continue;
    // Refused instead of folded away, so the returned text stays under <dir>/C.
    if (part == "..") return fail("winsim: " + shown + " leaves its folder with \"..\"");
    out += "/";
    out += part;
  }
  return out;
}

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    // An entry without "=" is taken whole as its name, since find then returns npos.
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced =
        std::any_of(overrides.begin(), overrides.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

std::vector<std::pair<std::string, std::string>> Machine::processEnv() const {
  return {{"ProgramData", dir_ + "/C/ProgramData"},
          {"LOCALAPPDATA", dir_ + "/C/Users/user/AppData/Local"},
          {stateDirEnv, dir_}};
}

Result<json> Machine::readState(Doc doc) const {
  // Documents are replaced by rename, so a reader without the lock still sees a whole one;
  // the lock is only needed to make a missing document.
  const std::string path = docPath(doc);
  bool created = false;
  if (exists(path)) {
    auto loaded = loadDocLocked(*this, doc, created);
    // The file may be empty, or vanish after the check above. The default built for it is then
    // dropped, as its GUIDs were not saved, and the transaction below makes the one that lasts.
    if (!loaded || !created) return loaded;
  }
  json out;
  if (auto st = withState(doc,
                          [&](json& d) -> Status {
                            out = d;
                            return {};
                          });
      !st) {
    return fail(st.error());
  }
  return out;
}

Status Machine::withState(Doc doc, const std::function<Status(json&)>& fn) const {
  // A Machine from at() may name a folder that does not exist yet.
  if (auto st = detail::makeDirs(dir_); !st) return st;
  // flock belongs to the open file, so a second acquire from inside fn would wait forever on this
  // one.
  auto lock = detail::StateLock::acquire(dir_);
  if (!lock) return fail(lock.error());
  bool created = false;
  auto loaded = loadDocLocked(*this, doc, created);
  if (!loaded) return fail(loaded.error());
  // fn edits this copy; the loaded value stays for the comparison that decides whether to write.
  json value = *loaded;
  try {
    // Returning here drops the edits, since nothing has reached the disk yet.
    if (auto st = fn(value); !st) return st;
  } catch (const json::exception& e) {
    return fail("winsim: " + docPath(doc) + ": " + e.what());
  }
  if (!created && value == *loaded) return {};
  return writeDocument(doc, value);
}

Status Machine::writeDocument(Doc doc, const json& value) const {
  if (auto st = writeDoc(docPath(doc), value); !st) return st;
  if (doc != Doc::network) return {};
  // With the counter at 7, the routing state is recorded under 8 before the bump, so it is ready
  // when readers notice the move.
  auto counter = SharedChangeCounter::open(networkChangesPath());
  if (!counter) return fail(counter.error());
  // Writers hold the machine lock, so this write's count is the next one.
  (void)recordSimRoutingState(dir_, value, (*counter)->value() + 1);
  // After the new document is in place: a reader that sees the counter move reads it.
  (*counter)->bump();
  return {};
}

}  // namespace vk::winsim
