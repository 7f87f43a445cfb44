// The fake upstream in reflect mode as a program of its own, for the forwarding benchmark: it
// answers every query at once with one A record, so it is the ceiling any forwarder can reach.
// The demo machine's router DNS and match DNS server are this program too.
//
//   fake_upstream_server --listen ADDRESS:PORT [--threads N] [--answer IPv4]
//
// ADDRESS is a loopback one, or one the outbound guard lets through (an address of the demo's
// network namespace, which has nothing but loopback): whoever asks gets the answer, so the
// server's address is held to the rule of a destination. Serves until SIGINT or SIGTERM, then
// prints how many queries it answered.
#include <pthread.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net_guard.h"
#include "support/fake_upstream.h"

namespace {

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "fake_upstream_server: %s\nusage: fake_upstream_server --listen ADDRESS:PORT [--threads N] "
               "[--answer IPv4]\n",
               why);
  std::exit(2);
}

bool parseNumber(std::string_view text, int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::string host;
  int port = -1;
  int threads = 2;
  std::string answer = vk::testing::FakeUpstreamOptions{}.reflectRecord.address;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) usage("missing value");
    const std::string_view value = argv[++i];
    if (arg == "--listen") {
      const auto colon = value.rfind(':');
      if (colon == std::string_view::npos || !parseNumber(value.substr(colon + 1), port) || port < 1 || port > 65535) {
        usage("--listen wants ADDRESS:PORT");
      }
      host = std::string(value.substr(0, colon));
    } else if (arg == "--threads") {
      if (!parseNumber(value, threads) || threads < 1 || threads > 64) usage("--threads wants 1..64");
    } else if (arg == "--answer") {
      answer = std::string(value);
    } else {
      usage("unknown option");
    }
  }
  if (host.empty()) usage("--listen is required");
  // Serving only; still, nothing of the benchmark or the demo may live outside this machine.
  if (vk::Status allowed = vk::platform::checkOutboundDestination(host); !allowed) {
    usage(allowed.error().message().c_str());
  }

  // Block the stop signals before the serving threads start, so only sigwait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto server = vk::testing::FakeUpstream::start({.address = host,
                                                  .port = static_cast<std::uint16_t>(port),
                                                  .reflect = true,
                                                  .reflectRecord = {answer, 60},
                                                  .threads = threads});
  if (!server) {
    std::fprintf(stderr, "fake_upstream_server: %s\n", server.error().message().c_str());
    return 1;
  }
  std::printf("fake upstream listening on %s:%d threads=%d\n", host.c_str(), port, threads);
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  const std::size_t answered = (*server)->queryCount();
  (*server)->stop();
  std::fprintf(stderr, "fake upstream stopped: queries=%zu\n", answered);
  return 0;
}
