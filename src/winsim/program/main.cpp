// The multi-call stand-in program. Called by a stand-in's name (argv[0] "netsh.exe", any case,
// ".exe" optional) it acts as that program; called as "winsim" it takes the program as its
// first argument ("winsim netsh.exe ...") or one of the machine commands below.
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "winsim/demo_machine.h"
#include "winsim/faults.h"
#include "winsim/program/service.h"
#include "winsim/program/standin.h"
#include "winsim/state.h"

namespace {

using json = nlohmann::ordered_json;
using vk::winsim::Machine;

constexpr std::string_view usage =
    "usage: winsim <program> [args...]   run a stand-in (route.exe, netsh.exe, ipconfig.exe, sc.exe,\n"
    "                                    reg.exe, ping.exe, powershell.exe, taskkill.exe)\n"
    "       winsim init [--demo]         make the machine in $VARDELKIN_WINSIM if missing; print its folder\n"
    "                                    (--demo: the machine scripts/run starts, with a VPN adapter)\n"
    "       winsim show                  print the machine's state documents as one JSON object\n"
    "       winsim service <verb> ...    the service manager (create, start, stop, control, query)\n";

void print(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

// --demo changes a fresh machine only: one that exists already is kept as it is.
int init(bool demo) {
  auto dir = vk::winsim::stateDirFromEnv();
  if (!dir) {
    print(stderr, dir.error().message() + "\n");
    return 1;
  }
  // Must be taken before open(), which is relied on to make a missing machine; tested afterwards,
  // a new machine would look like an existing one and --demo would not apply.
  const bool fresh = !std::filesystem::exists(vk::winsim::Machine::at(*dir).docPath(vk::winsim::Doc::network));
  auto machine = Machine::open(*dir);
  if (!machine) {
    print(stderr, machine.error().message() + "\n");
    return 1;
  }
  if (demo && fresh) {
    if (vk::Status st = vk::winsim::makeDemoMachine(*machine); !st) {
      print(stderr, st.error().message() + "\n");
      return 1;
    }
  }
  print(stdout, machine->dir() + "\n");
  return 0;
}

// Gathers every document before printing, so a document that cannot be read gives an error and
// exit code 1 with no partial JSON on stdout.
int show() {
  auto machine = Machine::openFromEnv();
  if (!machine) {
    print(stderr, machine.error().message() + "\n");
    return 1;
  }
  json all = {{"folder", machine->dir()}};
  for (vk::winsim::Doc doc : vk::winsim::allDocs()) {
    auto value = machine->readState(doc);
    if (!value) {
      print(stderr, value.error().message() + "\n");
      return 1;
    }
    all[std::string(vk::winsim::docName(doc))] = std::move(*value);
  }
  // dump() throws on a string that is not valid UTF-8; caught here, that becomes a message and
  // exit code 1.
  try {
    print(stdout, all.dump(2) + "\n");
  } catch (const json::exception& e) {
    print(stderr, std::string("winsim: ") + e.what() + "\n");
    return 1;
  }
  return 0;
}

// The result points into the list behind standInPrograms(), so that list must outlive its use in
// main. Null means no such program.
const vk::winsim::StandInProgram* findProgram(std::string_view name) {
  const std::string canonical = vk::winsim::canonicalProgramName(name);
  for (const auto& p : vk::winsim::standInPrograms()) {
    if (p.name == canonical) return &p;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // argc can be 0; the range is then empty instead of starting past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string self = argc > 0 ? argv[0] : "winsim";
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  // "/opt/bin/netsh.exe" gives "netsh.exe".
  self = self.substr(self.find_last_of('/') + 1);
  std::string program = self;
  if (vk::winsim::canonicalProgramName(self) == "winsim.exe") {
    if (args.empty()) {
      print(stderr, usage);
      return 2;
    }
    program = args.front();
    // Leaves only the program's own arguments: "winsim init --demo" becomes program "init" with
    // args {"--demo"}.
    args.erase(args.begin());
    if (program == "init" && args.empty()) return init(false);
    if (program == "init" && args.size() == 1 && args[0] == "--demo") return init(true);
    if (program == "show" && args.empty()) return show();
    if (program == "service") return vk::winsim::serviceCommand(args);
  }
  const vk::winsim::StandInProgram* p = findProgram(program);
  if (p == nullptr) {
    print(stderr, "winsim: unknown program \"" + program + "\"\n" + std::string(usage));
    return 2;
  }
  return vk::winsim::runStandIn(*p, args);
}
