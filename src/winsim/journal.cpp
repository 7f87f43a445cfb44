/*
 * Keeps a machine's call journal as text with one JSON object per line. Appending and reading both
 * hold the machine's lock while they touch the file, so a reader does not meet a line another run
 * is still writing; encoding and decoding happen outside the lock to keep it short. Reading gives
 * all entries or an error, never a partial list.
 */
#include "winsim/journal.h"

#include <nlohmann/json.hpp>

#include "winsim/state_files.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

Result<JournalEntry> decodeLine(const std::string& line, std::size_t number, const std::string& path) {
  const std::string where = path + " line " + std::to_string(number);
  auto parsed = detail::parseJson(line, where);
  if (!parsed) return fail(parsed.error());
  const json& j = *parsed;
  JournalEntry e;
  // at throws on a missing field and get on a wrong type; the catch turns both into an error that
  // names the line. fault and started may be absent because appendJournal leaves them out when
  // empty.
  try {
    e.program = j.at("program").get<std::string>();
    e.args = j.at("args").get<std::vector<std::string>>();
    if (const json& code = j.at("exitCode"); !code.is_null()) e.exitCode = code.get<int>();
    e.time = j.at("time").get<std::string>();
    if (j.contains("fault")) e.fault = j["fault"].get<std::string>();
    if (j.contains("started")) e.started = j["started"].get<std::string>();
  } catch (const json::exception& ex) {
    return fail("winsim: " + where + ": " + ex.what());
  }
  return e;
}

}  // namespace

Status appendJournal(const Machine& machine, const JournalEntry& entry) {
  json j = {{"program", entry.program},
            {"args", entry.args},
            {"exitCode", entry.exitCode ? json(*entry.exitCode) : json(nullptr)},
            {"time", entry.time.empty() ? detail::utcNowText() : entry.time}};
  if (!entry.fault.empty()) j["fault"] = entry.fault;
  if (!entry.started.empty()) j["started"] = entry.started;
  // Arguments come from callers and may be any bytes; the journal must never refuse a run.
  const std::string line = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  auto lock = detail::StateLock::acquire(machine.dir());
  if (!lock) return fail(lock.error());
  return detail::appendToFile(machine.journalPath(), line);
}

Result<std::vector<JournalEntry>> readJournal(const Machine& machine) {
  std::optional<std::string> text;
  {
    auto lock = detail::StateLock::acquire(machine.dir());
    if (!lock) return fail(lock.error());
    auto read = detail::readFileIfExists(machine.journalPath(), detail::maxJournalBytes);
    if (!read) return fail(read.error());
    text = std::move(*read);
  }
  std::vector<JournalEntry> out;
  if (!text) return out;
  std::size_t start = 0, number = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    // A last line without a line break is decoded too; start then lands past the end and the loop
    // stops.
    if (end == std::string::npos) end = text->size();
    // Counted before blank lines are skipped, so the number matches the line in the file.
    ++number;
    const std::string line = text->substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    auto e = decodeLine(line, number, machine.journalPath());
    if (!e) return fail(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace vk::winsim
