// A machine in memory for application routing: processes and the TCP table image served as the
// Windows calls serve them (size query, then fill), with call counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "approuting/tcp_table.h"
#include "approuting/tracked_app_reader.h"

namespace vk::testing {

inline std::uint32_t tcpAddr(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::uint32_t{a} | (std::uint32_t{b} << 8) | (std::uint32_t{c} << 16) | (std::uint32_t{d} << 24);
}
// Swaps the two bytes of the port and leaves the upper half zero: 443 is 0x01BB and becomes
// 0xBB01.
inline std::uint32_t tcpPort(std::uint16_t p) { return static_cast<std::uint32_t>(((p & 0xFF) << 8) | (p >> 8)); }

// An established connection from 10.0.0.5.
inline nativeTCPRow tcpRow(std::uint32_t state, std::uint32_t remote, std::uint16_t remotePort, std::uint32_t pid,
                           std::uint16_t localPort = 50000) {
  // The remote address must already have gone through tcpAddr, while both ports are plain numbers
  // converted here.
  return {state, tcpAddr(10, 0, 0, 5), tcpPort(localPort), remote, tcpPort(remotePort), pid};
}

// The mutex lets a test replace the processes or rows while the calls handed out by system() run
// on another thread.
class FakeTrackedSystem {
 public:
  struct Proc {
    std::uint32_t pid;
    std::string name;
    std::string path;  // "" when it cannot be opened
  };

  void setProcesses(std::vector<Proc> processes) {
    std::lock_guard lock(mu_);
    processes_ = std::move(processes);
  }
  // Lays the rows out as one byte image, a four-byte count and then six four-byte fields per row,
  // low byte first: two rows take 4 + 2 * 24 = 52 bytes. It is built before the lock is taken, so
  // a reader sees the old table or the new one, never a mix.
  void setRows(const std::vector<nativeTCPRow>& rows) {
    std::vector<std::uint8_t> image;
    auto put = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(rows.size()));
    for (const nativeTCPRow& r : rows) {
      for (std::uint32_t v : {r.State, r.LocalAddr, r.LocalPort, r.RemoteAddr, r.RemotePort, r.OwningPID}) put(v);
    }
    std::lock_guard lock(mu_);
    image_ = std::move(image);
  }
  int snapshots() const { return snapshots_.load(); }
  // Size queries count too, so one read by query and fill adds two.
  int tableCalls() const { return tableCalls_.load(); }

  // The returned calls hold a pointer to this object, which must outlive them.
  TrackedAppSystem system(std::function<void(const std::string&)> log = {}) {
    TrackedAppSystem s;
    s.snapshotProcesses = [this]() -> Result<std::vector<platform::ProcessSnapshotEntry>> {
      snapshots_.fetch_add(1);
      std::lock_guard lock(mu_);
      std::vector<platform::ProcessSnapshotEntry> out;
      out.reserve(processes_.size());
      for (const Proc& p : processes_) out.push_back({p.pid, p.name});
      return out;
    };
    s.processImagePath = [this](std::uint32_t pid) {
      std::lock_guard lock(mu_);
      // The process that holds the id now: the last one listed.
      for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        if (it->pid == pid) return it->path;
      }
      return std::string();
    };
    s.tcpTable = [this](std::uint8_t* buffer, std::uint32_t& size) -> std::uint32_t {
      tableCalls_.fetch_add(1);
      std::lock_guard lock(mu_);
      const auto needed = static_cast<std::uint32_t>(image_.size());
      // A table that grew after the size query lands here again and reports its new size.
      if (buffer == nullptr || size < needed) {
        size = needed;
        return 122;
      }
      std::copy(image_.begin(), image_.end(), buffer);
      return 0;
    };
    s.currentDirectory = [] { return std::string(R"(C:\Windows\system32)"); };
    s.log = std::move(log);
    return s;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Proc> processes_;
  // A count of zero, so the table is valid and empty before setRows.
  std::vector<std::uint8_t> image_{0, 0, 0, 0};
  std::atomic<int> snapshots_{0};
  std::atomic<int> tableCalls_{0};
};

}  // namespace vk::testing
