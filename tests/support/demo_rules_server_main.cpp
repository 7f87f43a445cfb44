// The rules and update server of the demo (scripts/run): the tests' fake server over TLS on
// 127.0.0.1, with a certificate authority of its own made at start, seeded with a common list and
// its history, an administrator password, and a newer build to offer. It prints where it listens
// and which authority file to trust, then serves until SIGINT or SIGTERM.
// Usage: demo_rules_server --admin-password <text> [--release <program> --release-build <label>]
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "support/fake_rules_server.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "demo_rules_server: %s\n"
               "usage: demo_rules_server --admin-password <text> [--release <program> --release-build <label>]\n",
               why);
  return 2;
}

// The common list's history as a user of the demo finds it: a first list, then an edit.
void seedCommonList(vk::testing::FakeRulesModel& m) {
  m.versions.push_back({"v-1", "2026-12-01T09:00:00Z", "seed", "", {"youtube.com", "googlevideo.com"}});
  m.versions.push_back(
      {"v-2", "2026-12-10T12:30:00Z", "save", "", {"youtube.com", "googlevideo.com", "ytimg.com", "ggpht.com"}});
}

}  // namespace

int main(int argc, char** argv) {
  std::string password, releaseFile, releaseBuild;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("every option takes a value");
    if (arg == "--admin-password") {
      password = argv[++i];
    } else if (arg == "--release") {
      releaseFile = argv[++i];
    } else if (arg == "--release-build") {
      releaseBuild = argv[++i];
    } else {
      return usage("unknown option");
    }
  }
  if (password.empty()) return usage("--admin-password is required");
  if (releaseFile.empty() != releaseBuild.empty()) return usage("--release and --release-build go together");
  std::string body;
  if (!releaseFile.empty()) {
    std::ifstream in(releaseFile, std::ios::binary);
    if (!in) return usage("the release program cannot be read");
    body.assign(std::istreambuf_iterator<char>(in), {});
  }

  // Blocked before any thread starts, so that only sigwait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  vk::testing::FakeRulesServer server;
  server.withModel([&](vk::testing::FakeRulesModel& m) {
    m.adminPassword = password;
    seedCommonList(m);
    if (!body.empty()) {
      m.release = vk::testing::publishedRelease(releaseBuild, releaseBuild.substr(0, releaseBuild.find('-')), body);
      m.release->notes = "Демонстрационная сборка";
    }
  });
  std::printf("demo rules server listening %s\nca %s\n", server.apiURL().c_str(), server.caFile().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
