// The DNS proxy's run state: one phase that every part of the proxy and every status reader
// sees, the record of the run beside it under dnsProxyStateMu, and the one place that publishes
// and closes the proxy's socket. Both change only through the methods below, each under the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/mutex.h"
#include "systemdns/dns_ipv6_status.h"

namespace vk {

namespace testing {
class DNSProxyStateTestPeer;
}

// The published listening socket and its stop signal, owned by the reader's run.
class DNSProxyListener {
 public:
  virtual ~DNSProxyListener() = default;
  // Raises the stop signal; the reader ends at its next read deadline or at once.
  virtual void stop() = 0;
  // Closes the socket: the port is free again once it returns.
  virtual void close() = 0;
};

enum class DNSProxyPhase : std::uint8_t {
  stopped,    // no socket
  starting,   // a start holds the slot; its socket, if any, is not published yet
  switching,  // a start has published its socket, which answers while the Windows DNS is switched to it
  // Switching, but the start's undo could not give the Windows DNS back: kept once the start ends.
  keptWhenStartEnds,
  serving,
  // Asked to stop, but the Windows DNS could not be given back: it answers on until it can.
  keptServing,
  stopping,  // a stop restores the Windows DNS while the socket still answers
};

// The status's "state": "stopped", "starting" (also while switching), "serving", "kept_serving",
// "stopping".
std::string_view dnsProxyPhaseName(DNSProxyPhase phase);
// A socket is published and answers.
bool dnsProxyPhaseRunning(DNSProxyPhase phase);
// A start holds the slot.
bool dnsProxyPhaseStarting(DNSProxyPhase phase);

// How the published socket listens.
enum class DNSProxyListenMode : std::uint8_t {
  none,
  ipv4,            // on 127.0.0.1
  ipv6Compatible,  // on ::1, the IPv4 port being taken
};

// "", "ipv4", "ipv6-compatible".
std::string_view dnsProxyListenModeName(DNSProxyListenMode mode);

// Why the last start failed, or the proxy was blocked.
enum class DNSProxyStartFailure : std::uint8_t {
  none,
  cancelled,
  dnsBackupRecovery,
  gatewayUnavailable,
  vpnDriverBlocked,
  vpnDriverProtectionFailed,
  blocked,
  ipv6Required,
  ipv6EnableFailed,
  routeNotReady,
};

// The failure's machine code: "", "cancelled", "dns-backup-recovery", "gateway-unavailable",
// "vpn-driver-blocked", "vpn-driver-protection-failed", "blocked", "ipv6-required",
// "ipv6-enable-failed", "route-not-ready".
std::string_view dnsProxyStartFailureCode(DNSProxyStartFailure failure);

// What the status says of the run beside its phase. At most one of the listen mode (a socket
// published) and the start's failure is set.
struct DNSProxyRuntimeRecord {
  std::shared_ptr<DNSProxyListener> conn;
  std::string listenAddress;
  DNSProxyListenMode listenMode = DNSProxyListenMode::none;
  DNSProxyStartFailure startFailure = DNSProxyStartFailure::none;
  std::string compatibilityText;
  std::string lastError;
  std::string startStage;
  std::optional<std::chrono::system_clock::time_point> startStartedAt;
  bool ipv6Required = false;
  DNSIPv6SupportStatus ipv6Support;
};

// The status's "listen_mode": the listen mode while a socket is published, else the code of
// the last failure (empty when none).
std::string_view dnsProxyListenModeText(const DNSProxyRuntimeRecord& record);

// A status reader's copy: the record and the phase, taken together under the lock.
struct DNSProxyRuntimeSnapshot : DNSProxyRuntimeRecord {
  DNSProxyPhase phase = DNSProxyPhase::stopped;
};

// A socket to publish, with what the status says of it.
struct DNSProxyPublication {
  std::shared_ptr<DNSProxyListener> socket;
  std::string address;
  DNSProxyListenMode mode = DNSProxyListenMode::none;
  std::string compatibilityText;
};

// What a stop step did.
struct DNSProxyStopResult {
  bool dnsRestored = true;
  bool bindingsRestored = true;
  // The socket answers on: the Windows DNS still lists it.
  bool kept = false;
  // The stop's wait for a start under way ran out: nothing was stopped, and the start, still
  // asked to stop, goes on until its next stage.
  bool startUnderWay = false;
  bool ok() const { return dnsRestored && bindingsRestored; }
};

class DNSProxyRunState {
 public:
  explicit DNSProxyRunState(const Clock& clock = systemClock()) : clock_(clock) {}

  // The phase, read without the lock.
  DNSProxyPhase phase() const { return phase_.load(std::memory_order_acquire); }
  // A socket is published and answers (also while a start switches to it, kept, or stopping).
  bool running() const;
  // A start holds the slot.
  bool startClaimed() const;
  // Kept, or to be kept once the start whose undo could not restore has ended.
  bool keptServing() const;
  // A stop asked while a start runs, or one under way.
  bool stopRequested() const;
  // Kept, or stopping: every name goes to the ordinary DNS servers and no route changes.
  bool routingStopped() const;
  // Any start under way gives up at its next stage.
  void requestDNSProxyStop();
  // The request is done with once no start holds the slot any more.
  void clearDNSProxyStopRequestUnlessStarting() VK_EXCLUDES(dnsProxyStateMu);

  // Takes the single start slot (stopped -> starting); false while the proxy serves or another
  // start runs.
  bool claimDNSProxyStart() VK_EXCLUDES(dnsProxyStateMu);
  // The start has ended: a slot holder without a socket is stopped, and the stage says how.
  void finishDNSProxyStart() VK_EXCLUDES(dnsProxyStateMu);
  // Waits until no start holds the slot; false when it still does after `limit`.
  bool waitForStartToEnd(std::chrono::nanoseconds limit) VK_EXCLUDES(dnsProxyStateMu);
  // starting -> switching, or stopped -> serving for a socket served without a staged start.
  void publishDNSProxySocket(const DNSProxyPublication& publication) VK_EXCLUDES(dnsProxyStateMu);
  // serving -> stopping (a kept proxy stays kept); the phase before.
  DNSProxyPhase beginDNSProxyStop() VK_EXCLUDES(dnsProxyStateMu);
  // The published run goes on answering with the text as its last error; true when the text
  // changed or the run was not kept before. Under a start the phase changes when it ends, so
  // the start's failure is recorded with it.
  bool keepDNSProxyServing(const std::string& text) VK_EXCLUDES(dnsProxyStateMu);
  // A start takes a kept run over: it serves as asked again. False when none is kept.
  bool takeOverKeptDNSProxy() VK_EXCLUDES(dnsProxyStateMu);
  // Closes the published socket and clears its fields; true when one was closed. Under a
  // start the slot stays held, else the proxy is stopped.
  bool closeDNSProxySocket() VK_EXCLUDES(dnsProxyStateMu);
  // The same, but only while `found` is the published socket (null: none is): a stop closes the
  // run it found, never one published since.
  bool closeDNSProxySocketFound(const DNSProxyListener* found) VK_EXCLUDES(dnsProxyStateMu);
  // The reader of `listener` has ended: when it is the published one, it is closed as above.
  bool endDNSProxyReader(const DNSProxyListener* listener) VK_EXCLUDES(dnsProxyStateMu);
  // The service's last step: the socket is let go without a close (its reactors are gone).
  void releaseDNSProxySocketAtExit() VK_EXCLUDES(dnsProxyStateMu);

  void setDNSProxyStartStage(std::string_view stage) VK_EXCLUDES(dnsProxyStateMu);
  // The proxy's last error alone, trimmed; the stage and the listen mode stay.
  void setDNSProxyLastError(std::string_view message) VK_EXCLUDES(dnsProxyStateMu);
  // A failed start or a blocked proxy. A published socket keeps its listen fields: only the
  // error says what failed.
  void setDNSProxyRuntimeFailure(DNSProxyStartFailure code, std::string_view message, bool ipv6Required,
                                 const DNSIPv6SupportStatus& ipv6Support) VK_EXCLUDES(dnsProxyStateMu);
  // The last TCP/IPv6 inspection or enabling, and its Required as the IPv6-required flag.
  void rememberDNSIPv6Support(const DNSIPv6SupportStatus& status) VK_EXCLUDES(dnsProxyStateMu);
  std::string currentDNSProxyLocalAddress() const VK_EXCLUDES(dnsProxyStateMu);
  std::string currentDNSProxyLastError() const VK_EXCLUDES(dnsProxyStateMu);

  // A copy of the record and the phase for status readers.
  DNSProxyRuntimeSnapshot snapshot() const VK_EXCLUDES(dnsProxyStateMu);

  // Guards the record, and the proxy's owned routes and domain cache kept beside it.
  mutable Mutex dnsProxyStateMu;

  std::atomic<int> riskyDriverMode{0};

 private:
  friend class testing::DNSProxyStateTestPeer;

  void setPhaseLocked(DNSProxyPhase phase) VK_REQUIRES(dnsProxyStateMu);
  bool closeSocketLocked() VK_REQUIRES(dnsProxyStateMu);

  const Clock& clock_;
  // Changed only by setPhaseLocked, under the lock; read without it.
  std::atomic<DNSProxyPhase> phase_{DNSProxyPhase::stopped};
  std::atomic<bool> stopRequested_{false};
  DNSProxyRuntimeRecord dnsProxyRuntime VK_GUARDED_BY(dnsProxyStateMu);
  CondVar phaseChanged_;
};

}  // namespace vk
