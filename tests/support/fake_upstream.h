// A scriptable DNS server on loopback for tests and benchmarks: UDP and TCP on one port
// (chosen by the OS unless given), on any loopback address (127.0.0.x, ::1).
//
// Scripted mode: each query received, over either transport, takes the next action of the
// script (then the default action) and is recorded with its transport and bytes. Reflect mode:
// every query is answered at once with one fixed A record by several threads, and only counted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace vk::testing {

struct FakeARecord {
  std::string address;  // dotted decimal
  std::uint32_t ttl = 300;
};

struct FakeDNSAction {
  enum class Kind {
    Answer,       // NOERROR built from the query with `records`
    Silence,      // no reply at all
    Truncated,    // TC set, no records
    ServFail,     // RCODE 2
    NXDomain,     // RCODE 3
    WrongIDOnly,  // the answer with another identifier, nothing else
    Raw,          // `raw` as it is: one datagram, or written to TCP as it is (no prefix added)
  };
  Kind kind = Kind::Answer;
  std::vector<FakeARecord> records;
  std::vector<std::uint8_t> raw;
  bool copyQueryID = false;           // Raw: the query's identifier over the first two bytes
  bool wrongIDFirst = false;          // a copy with another identifier goes out first
  std::chrono::milliseconds delay{};  // before anything is sent

  static FakeDNSAction answer(std::vector<FakeARecord> records = {});
  static FakeDNSAction silence();
  static FakeDNSAction truncated();
  static FakeDNSAction servFail();
  static FakeDNSAction nxDomain();
  static FakeDNSAction wrongIDOnly(std::vector<FakeARecord> records = {});
  static FakeDNSAction wrongIDThenRight(std::vector<FakeARecord> records = {});
  static FakeDNSAction rawBytes(std::vector<std::uint8_t> bytes, bool copyQueryID = false);
  FakeDNSAction after(std::chrono::milliseconds d) const;
};

struct FakeDNSQuery {
  std::string transport;  // "udp" or "tcp"
  std::vector<std::uint8_t> bytes;
};

struct FakeUpstreamOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: the OS picks one free for both UDP and TCP
  bool reflect = false;
  FakeARecord reflectRecord{"192.0.2.1", 60};
  int threads = 1;  // reflect mode: UDP sockets sharing the port, one thread each (Linux)
};

class FakeUpstream {
 public:
  // Binds and starts serving; fails when the address or port cannot be bound.
  static Result<std::unique_ptr<FakeUpstream>> start(FakeUpstreamOptions options = {});
  ~FakeUpstream();
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  const std::string& address() const { return options_.address; }
  std::uint16_t port() const { return port_; }

  // The action for the next query not yet served; queries past the script get the default.
  void push(FakeDNSAction action);
  void setDefault(FakeDNSAction action);

  std::vector<FakeDNSQuery> queries() const;
  // Every query received (reflect mode counts them only).
  std::size_t queryCount() const { return count_.load(); }
  // Waits until at least n queries arrived or the limit passed; true when they did.
  bool waitForQueries(std::size_t n, std::chrono::milliseconds limit) const;

  // Stops serving and joins the threads; also done by the destructor.
  void stop();

  // An answer to `query` (its identifier, opcode, RD and first question), QR and RA set.
  // Empty when the query has no readable question.
  static std::vector<std::uint8_t> buildAnswer(std::span<const std::uint8_t> query,
                                               const std::vector<FakeARecord>& records, int rcode = 0,
                                               bool truncated = false);
  // A query with one question, RD set.
  static std::vector<std::uint8_t> buildQuery(std::uint16_t id, std::string_view name, std::uint16_t type = 1);

 private:
  struct Impl;
  FakeUpstream(FakeUpstreamOptions options);
  FakeDNSAction nextAction();
  void recordQuery(std::string_view transport, std::span<const std::uint8_t> bytes);

  FakeUpstreamOptions options_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
  std::vector<std::thread> threads_;

  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::deque<FakeDNSAction> script_;
  FakeDNSAction default_;
  std::vector<FakeDNSQuery> queries_;
  std::atomic<std::size_t> count_{0};
  bool stopped_ = false;
};

}  // namespace vk::testing
