/*
 * Decides whether a program start or a file operation on the simulated machine should go wrong, as
 * a JSON rules file says. Both entry points take the state lock, read and check the rules afresh,
 * collect those that match, and have them counted in a file beside the state, which also settles
 * the one that fires. Because the counts are on disk, they carry on from one process to the next.
 * Nothing here carries a fault out: the caller gets the action back and acts on it. A malformed
 * rules file is an error, not an empty set of rules.
 */
#include "winsim/faults.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "winsim/state_files.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

// Used both to parse actions and to name them, so an action missing here cannot be written in a
// rule and prints as "unknown".
constexpr std::array<std::pair<FaultAction, std::string_view>, 6> actionNames = {
    {{FaultAction::fail, "fail"},
     {FaultAction::hang, "hang"},
     {FaultAction::noop, "noop"},
     {FaultAction::killCallerBefore, "kill_caller_before"},
     {FaultAction::killCallerAfter, "kill_caller_after"},
     {FaultAction::delay, "delay"}}};

struct ProgramRule {
  std::string key;  // counter key: position and text of the rule
  std::string program;
  // argsText is sought inside the arguments joined by spaces, while each entry of argsList must
  // equal one whole argument. With neither given, the rule matches any arguments.
  std::optional<std::string> argsText;
  std::vector<std::string> argsList;
  // 0 fires on each match; a positive n fires on the nth match alone.
  std::int64_t nth = 0;
  ProgramFault fault;
};

struct FileHook {
  std::string key;
  // Compared byte by byte with the end of the path, so case matters and the suffix may begin in
  // the middle of a file name.
  std::string pathSuffix;
  FileOp op = FileOp::rename;
  FaultAction action = FaultAction::fail;
  std::int64_t nth = 0;
};

struct Rules {
  std::vector<ProgramRule> programs;
  std::vector<FileHook> files;
};

// Refusing unknown fields keeps a misspelt one from silently meaning its default: "nht": 3 would
// otherwise leave nth at 0, and the rule would fire on each match.
Status onlyKeys(const json& obj, std::initializer_list<std::string_view> allowed, const std::string& where) {
  for (const auto& [k, v] : obj.items()) {
    bool ok = false;
    for (std::string_view a : allowed) ok = ok || k == a;
    if (!ok) return fail("winsim: " + where + ": unknown field \"" + k + "\"");
  }
  return {};
}

Result<std::string> requiredText(const json& obj, const char* name, const std::string& where) {
  const auto it = obj.find(name);
  if (it == obj.end() || !it->is_string() || it->get<std::string>().empty()) {
    return fail("winsim: " + where + ": \"" + name + "\" must be a non-empty text");
  }
  return it->get<std::string>();
}

// A missing field gives 0. A number written as 2.0 is refused, since the parser stores it as
// floating point.
Result<std::int64_t> nthOf(const json& obj, const std::string& where) {
  const auto it = obj.find("nth");
  if (it == obj.end()) return 0;
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
    return fail("winsim: " + where + ": \"nth\" must be a whole number from 0");
  }
  return it->get<std::int64_t>();
}

Result<ProgramRule> parseProgramRule(const json& r, std::size_t index, const std::string& path) {
  // Messages number rules from 1, while the counter key below uses the index from 0.
  const std::string where = path + " rule " + std::to_string(index + 1);
  if (!r.is_object()) return fail("winsim: " + where + ": a rule must be an object");
  if (auto st = onlyKeys(r, {"program", "args_contains", "nth", "action", "exit_code", "output", "delay_ms"}, where);
      !st) {
    return fail(st.error());
  }
  ProgramRule rule;
  // The position lets two identical rules count separately, and the text makes an edited rule
  // start again from zero. Inserting a rule above this one changes its key too, and so does
  // reordering its fields, since the JSON type keeps their order.
  rule.key = std::to_string(index) + "|" + r.dump();
  auto program = requiredText(r, "program", where);
  if (!program) return fail(program.error());
  // The same form is applied to the started program in takeProgramFault, so "Ping" in a rule
  // matches "PING.EXE".
  rule.program = canonicalProgramName(*program);
  if (const auto it = r.find("args_contains"); it != r.end()) {
    if (it->is_string()) {
      rule.argsText = it->get<std::string>();
    } else if (it->is_array()) {
      for (const json& a : *it) {
        if (!a.is_string()) return fail("winsim: " + where + ": \"args_contains\" must list texts");
        rule.argsList.push_back(a.get<std::string>());
      }
    } else {
      return fail("winsim: " + where + ": \"args_contains\" must be a text or a list of texts");
    }
  }
  auto nth = nthOf(r, where);
  if (!nth) return fail(nth.error());
  rule.nth = *nth;
  auto action = requiredText(r, "action", where);
  if (!action) return fail(action.error());
  bool known = false;
  for (const auto& [a, n] : actionNames) {
    if (n == *action) {
      rule.fault.action = a;
      known = true;
    }
  }
  if (!known) return fail("winsim: " + where + ": unknown action \"" + *action + "\"");
  const bool isFail = rule.fault.action == FaultAction::fail;
  if (const auto it = r.find("exit_code"); it != r.end()) {
    if (!isFail) return fail("winsim: " + where + ": \"exit_code\" belongs to the action \"fail\"");
    // Zero would mean success, and a POSIX exit status keeps eight bits. The range test also makes
    // the narrowing to int below lossless.
    if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > 255) {
      return fail("winsim: " + where + ": \"exit_code\" must be from 1 to 255");
    }
    rule.fault.exitCode = it->get<int>();
  }
  if (const auto it = r.find("output"); it != r.end()) {
    if (!isFail) return fail("winsim: " + where + ": \"output\" belongs to the action \"fail\"");
    if (!it->is_string()) return fail("winsim: " + where + ": \"output\" must be a text");
    rule.fault.output = it->get<std::string>();
  }
  const bool isDelay = rule.fault.action == FaultAction::delay;
  // The delay has no default: it is required with the action "delay" and refused with the others.
  // The upper limit is ten minutes.
  if (const auto it = r.find("delay_ms"); it != r.end()) {
    if (!isDelay) return fail("winsim: " + where + ": \"delay_ms\" belongs to the action \"delay\"");
    if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > 600000) {
      return fail("winsim: " + where + ": \"delay_ms\" must be from 1 to 600000");
    }
    rule.fault.delayMs = it->get<int>();
  } else if (isDelay) {
    return fail("winsim: " + where + ": the action \"delay\" needs \"delay_ms\"");
  }
  return rule;
}

// Follows the steps of parseProgramRule, with a path suffix and an operation in place of the
// program and its arguments.
Result<FileHook> parseFileHook(const json& r, std::size_t index, const std::string& path) {
  const std::string where = path + " file hook " + std::to_string(index + 1);
  if (!r.is_object()) return fail("winsim: " + where + ": a hook must be an object");
  if (auto st = onlyKeys(r, {"path_suffix", "op", "nth", "action"}, where); !st) return fail(st.error());
  FileHook hook;
  hook.key = std::to_string(index) + "|" + r.dump();
  auto suffix = requiredText(r, "path_suffix", where);
  if (!suffix) return fail(suffix.error());
  hook.pathSuffix = *suffix;
  auto op = requiredText(r, "op", where);
  if (!op) return fail(op.error());
  constexpr std::array<std::pair<FileOp, std::string_view>, 3> ops = {
      {{FileOp::rename, "rename"}, {FileOp::write, "write"}, {FileOp::remove, "remove"}}};
  const auto opAt = std::find_if(ops.begin(), ops.end(), [&](const auto& o) { return o.second == *op; });
  if (opAt == ops.end()) return fail("winsim: " + where + ": \"op\" must be \"rename\", \"write\" or \"remove\"");
  hook.op = opAt->first;
  auto action = requiredText(r, "action", where);
  if (!action) return fail(action.error());
  // The table also knows "hang", "noop" and "delay", but these are turned down for files, so a
  // name found there is not enough.
  const auto named = std::find_if(actionNames.begin(), actionNames.end(), [&](const auto& a) {
    return a.second == *action && (a.first == FaultAction::fail || a.first == FaultAction::killCallerBefore ||
                                   a.first == FaultAction::killCallerAfter);
  });
  if (named == actionNames.end()) {
    return fail("winsim: " + where +
                ": a file hook's action is \"fail\", \"kill_caller_before\" or \"kill_caller_after\"");
  }
  hook.action = named->first;
  auto nth = nthOf(r, where);
  if (!nth) return fail(nth.error());
  hook.nth = *nth;
  return hook;
}

// Reads and checks the rules file; nothing when it is missing.
Result<std::optional<Rules>> loadRules(const std::string& path) {
  auto text = detail::readFileIfExists(path, detail::maxDocumentBytes);
  if (!text) return fail(text.error());
  // A missing file and an empty one both mean that no rules are set.
  if (!*text || (*text)->empty()) return std::optional<Rules>();
  auto parsed = detail::parseJson(**text, path);
  if (!parsed) return fail(parsed.error());
  const json& root = *parsed;
  if (!root.is_object()) return fail("winsim: " + path + ": must be an object with \"rules\" and \"file_hooks\"");
  if (auto st = onlyKeys(root, {"rules", "file_hooks"}, path); !st) return fail(st.error());
  Rules rules;
  // The JSON library reports a wrong type by throwing; the handler turns that into the same kind
  // of error as the checks.
  try {
    // root is const, and indexing a const object does not insert a missing key, so contains() has
    // to come first.
    if (root.contains("rules")) {
      if (!root["rules"].is_array()) return fail("winsim: " + path + ": \"rules\" must be a list");
      for (std::size_t i = 0; i < root["rules"].size(); ++i) {
        auto rule = parseProgramRule(root["rules"][i], i, path);
        // One bad rule rejects the whole file, so the good ones before it do not take effect
        // either.
        if (!rule) return fail(rule.error());
        rules.programs.push_back(std::move(*rule));
      }
    }
    if (root.contains("file_hooks")) {
      if (!root["file_hooks"].is_array()) return fail("winsim: " + path + ": \"file_hooks\" must be a list");
      for (std::size_t i = 0; i < root["file_hooks"].size(); ++i) {
        auto hook = parseFileHook(root["file_hooks"][i], i, path);
        if (!hook) return fail(hook.error());
        rules.files.push_back(std::move(*hook));
      }
    }
  } catch (const json::exception& e) {
    return fail("winsim: " + path + ": " + e.what());
  }
  return std::optional<Rules>(std::move(rules));
}

// With the arguments "add" and "route", the text "dd ro" matches across the joining space. The
// list ["route"] matches, but ["rout"] does not. Order in the list does not matter, and an empty
// text or list matches anything.
bool argsMatch(const ProgramRule& rule, const std::vector<std::string>& args) {
  if (rule.argsText) {
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += args[i];
    }
    if (joined.find(*rule.argsText) == std::string::npos) return false;
  }
  for (const std::string& want : rule.argsList) {
    bool found = false;
    for (const std::string& a : args) found = found || a == want;
    if (!found) return false;
  }
  return true;
}

// Counts one match of each listed rule in the counter file and tells which fire. The counters
// of rules no longer in the file are dropped.
template <class Rule>
Result<std::optional<std::size_t>> countMatches(const std::string& dir, const char* section,
                                                const std::vector<Rule>& all, const std::vector<std::size_t>& matched) {
  // Both callers hold the state lock here. Without it, two processes could read the same count and
  // both store the same next number, losing a match.
  const std::string path = dir + "/fault_counts.json";
  auto text = detail::readFileIfExists(path, detail::maxDocumentBytes);
  if (!text) return fail(text.error());
  json counts = json::object();
  if (*text && !(*text)->empty()) {
    auto parsed = detail::parseJson(**text, path);
    if (!parsed) return fail(parsed.error());
    // Valid JSON that is not an object is treated as having no counts.
    if (parsed->is_object()) counts = std::move(*parsed);
  }
  // Program rules and file hooks count in separate sections, and only the named one is replaced
  // below, so the other is written back unchanged.
  json old = counts.contains(section) && counts[section].is_object() ? counts[section] : json::object();
  json fresh = json::object();
  // Goes over the full rule list, not just the matches, so a rule that did not match this time
  // keeps its count.
  for (const Rule& r : all) {
    if (old.contains(r.key) && old[r.key].is_number_integer()) fresh[r.key] = old[r.key];
  }
  std::optional<std::size_t> fired;
  // The first due rule in file order wins, yet later matches are still counted. With nth 2
  // followed by nth 0, the first call fires the second rule, the second call fires the first rule,
  // and the third call fires the second again. A rule whose nth match coincides with an earlier
  // rule firing misses its turn.
  for (std::size_t i : matched) {
    const Rule& r = all[i];
    const std::int64_t n = (fresh.contains(r.key) ? fresh[r.key].template get<std::int64_t>() : 0) + 1;
    fresh[r.key] = n;
    if (!fired && (r.nth == 0 || r.nth == n)) fired = i;
  }
  counts[section] = std::move(fresh);
  // Stored before the result is returned, so a match is already counted when the fault ends the
  // calling process. If the write fails, the caller gets an error and no fault.
  if (auto st = detail::writeFileAtomic(path, counts.dump(2) + "\n"); !st) return fail(st.error());
  return fired;
}

}  // namespace

std::string_view faultActionName(FaultAction action) {
  for (const auto& [a, n] : actionNames) {
    if (a == action) return n;
  }
  return "unknown";
}

std::string canonicalProgramName(std::string_view name) {
  std::string out = asciiLowerCopy(name);
  // The length test keeps the subtraction from wrapping on short names. "Ping" becomes "ping.exe"
  // and "PING.EXE" becomes the same, but "tool.com" becomes "tool.com.exe".
  if (out.size() < 4 || out.compare(out.size() - 4, 4, ".exe") != 0) out += ".exe";
  return out;
}

Result<std::optional<ProgramFault>> takeProgramFault(const Machine& machine, std::string_view program,
                                                     const std::vector<std::string>& args) {
  // Taken before the rules are read and held until return, so the rules and their counts are
  // handled in one locked step.
  auto lock = detail::StateLock::acquire(machine.dir());
  if (!lock) return fail(lock.error());
  auto rules = loadRules(machine.faultsPath());
  if (!rules) return fail(rules.error());
  if (!*rules) return std::optional<ProgramFault>();
  const std::string name = canonicalProgramName(program);
  std::vector<std::size_t> matched;
  for (std::size_t i = 0; i < (*rules)->programs.size(); ++i) {
    const ProgramRule& r = (*rules)->programs[i];
    if (r.program == name && argsMatch(r, args)) matched.push_back(i);
  }
  // With no match the counter file is neither read nor written.
  if (matched.empty()) return std::optional<ProgramFault>();
  std::optional<std::size_t> fired;
  try {
    auto counted = countMatches(machine.dir(), "rules", (*rules)->programs, matched);
    if (!counted) return fail(counted.error());
    fired = *counted;
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("winsim: fault counters: ") + e.what());
  }
  // Rules matched but none was due; their counts have moved on all the same.
  if (!fired) return std::optional<ProgramFault>();
  return std::optional<ProgramFault>((*rules)->programs[*fired].fault);
}

Result<std::optional<FaultAction>> takeFileFault(const std::string& stateDir, std::string_view path, FileOp op) {
  const std::string faults = stateDir + "/faults.json";
  struct stat st {};
  // Checked before locking, so a file operation on a machine without rules costs one stat call and
  // no lock. Any stat failure counts as no rules.
  if (::stat(faults.c_str(), &st) != 0) return std::optional<FaultAction>();
  auto lock = detail::StateLock::acquire(stateDir);
  if (!lock) return fail(lock.error());
  auto rules = loadRules(faults);
  if (!rules) return fail(rules.error());
  if (!*rules) return std::optional<FaultAction>();
  std::vector<std::size_t> matched;
  for (std::size_t i = 0; i < (*rules)->files.size(); ++i) {
    const FileHook& h = (*rules)->files[i];
    // The length test must precede the compare, because the unsigned subtraction would wrap for a
    // path shorter than the suffix. "/s/network.json" matches the suffix "work.json".
    if (h.op == op && path.size() >= h.pathSuffix.size() &&
        path.compare(path.size() - h.pathSuffix.size(), h.pathSuffix.size(), h.pathSuffix) == 0) {
      matched.push_back(i);
    }
  }
  if (matched.empty()) return std::optional<FaultAction>();
  try {
    auto counted = countMatches(stateDir, "file_hooks", (*rules)->files, matched);
    if (!counted) return fail(counted.error());
    // A hook matched, but its nth match has not come or has passed.
    if (!*counted) return std::optional<FaultAction>();
    return std::optional<FaultAction>((*rules)->files[**counted].action);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("winsim: fault counters: ") + e.what());
  }
}

}  // namespace vk::winsim
