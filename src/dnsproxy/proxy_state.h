// The DNS proxy's run state: one record under dnsProxyStateMu whose phase every part of the
// proxy and every status reader sees, and the one place that publishes and closes the proxy's
// socket. The phase changes only through the methods below, each under the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "systemdns/dns_ipv6_status.h"

namespace vk {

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

struct DNSProxyRuntimeRecord {
  DNSProxyPhase phase = DNSProxyPhase::stopped;
  std::shared_ptr<DNSProxyListener> conn;
  std::string listenAddress;
  std::string listenMode;
  std::string compatibilityText;
  std::string lastError;
  std::string startStage;
  std::optional<std::chrono::system_clock::time_point> startStartedAt;
  bool ipv6Required = false;
  DNSIPv6SupportStatus ipv6Support;
};

// A socket to publish, with what the status says of it.
struct DNSProxyPublication {
  std::shared_ptr<DNSProxyListener> socket;
  std::string address;
  std::string mode;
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
  void clearDNSProxyStopRequestUnlessStarting();

  // Takes the single start slot (stopped -> starting); false while the proxy serves or another
  // start runs.
  bool claimDNSProxyStart();
  // The start has ended: a slot holder without a socket is stopped, and the stage says how.
  void finishDNSProxyStart();
  // Waits until no start holds the slot; false when it still does after `limit`.
  bool waitForStartToEnd(std::chrono::nanoseconds limit);
  // starting -> switching, or stopped -> serving for a socket served without a staged start.
  void publishDNSProxySocket(const DNSProxyPublication& publication);
  // switching -> serving.
  void markDNSProxyServing();
  // serving -> stopping (a kept proxy stays kept); the phase before.
  DNSProxyPhase beginDNSProxyStop();
  // The published run goes on answering with the text as its last error; true when the text
  // changed or the run was not kept before. Under a start the phase changes when it ends, so
  // the start's failure is recorded with it.
  bool keepDNSProxyServing(const std::string& text);
  // A start takes a kept run over: it serves as asked again. False when none is kept.
  bool takeOverKeptDNSProxy();
  // Closes the published socket and clears its fields; true when one was closed. Under a
  // start the slot stays held, else the proxy is stopped.
  bool closeDNSProxySocket();
  // The same, but only while `found` is the published socket (null: none is): a stop closes the
  // run it found, never one published since.
  bool closeDNSProxySocketFound(const DNSProxyListener* found);
  // The reader of `listener` has ended: when it is the published one, it is closed as above.
  bool endDNSProxyReader(const DNSProxyListener* listener);
  // The service's last step: the socket is let go without a close (its reactors are gone).
  void releaseDNSProxySocketAtExit();

  void setDNSProxyStartStage(std::string_view stage);
  // The proxy's last error alone, trimmed; the stage and the listen mode stay.
  void setDNSProxyLastError(std::string_view message);
  // A failed start or a blocked proxy. A published socket keeps its listen fields: only the
  // error says what failed.
  void setDNSProxyRuntimeFailure(std::string_view code, std::string_view message, bool ipv6Required,
                                 const DNSIPv6SupportStatus& ipv6Support);
  // The last TCP/IPv6 inspection or enabling, and its Required as the IPv6-required flag.
  void rememberDNSIPv6Support(const DNSIPv6SupportStatus& status);
  std::string currentDNSProxyLocalAddress() const;
  std::string currentDNSProxyLastError() const;

  // A copy of the record for status readers.
  DNSProxyRuntimeRecord snapshot() const;

  // Guards dnsProxyRuntime, and the proxy's owned routes and domain cache kept beside it.
  mutable std::mutex dnsProxyStateMu;
  // Read under dnsProxyStateMu; changed only by the methods above.
  DNSProxyRuntimeRecord dnsProxyRuntime;

  std::atomic<int> riskyDriverMode{0};

 private:
  void setPhaseLocked(DNSProxyPhase phase);
  bool closeSocketLocked();

  const Clock& clock_;
  std::atomic<DNSProxyPhase> phase_{DNSProxyPhase::stopped};
  std::atomic<bool> stopRequested_{false};
  bool keptWhenStartEnds_ = false;  // under dnsProxyStateMu
  std::condition_variable phaseChanged_;
};

}  // namespace vk
