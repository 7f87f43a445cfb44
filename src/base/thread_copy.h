// A value that is replaced now and then and read by several threads for every request: each
// thread keeps a copy of its own, made again only after the value changed. A read then takes no
// lock and touches no shared count, so the reading threads never pass a cache line between them,
// as they would for a shared lock or a shared pointer's count.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vk {

template <typename T>
class ThreadCopies {
 public:
  ThreadCopies() : owner_(nextOwner()) {}
  ThreadCopies(const ThreadCopies&) = delete;
  ThreadCopies& operator=(const ThreadCopies&) = delete;

  // By the writer, once the new value is in place: every thread makes its copy again at its
  // next read.
  void changed() { generation_.fetch_add(1, std::memory_order_acq_rel); }

  // This thread's copy. `load` makes a fresh one (reading the value the way a writer's lock
  // allows) when the value changed since this thread's last read. The reference stays valid
  // until the thread's next read of any ThreadCopies<T>; a holder that must outlive that copies
  // the pointer, whose count only this thread touches.
  template <typename Load>
  const std::shared_ptr<const T>& read(Load&& load) const {
    // Read before the load: a change that comes during the load is seen by the next read.
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    Cache& cache = localCache();
    for (Entry& entry : cache.entries) {
      if (entry.owner == owner_) {
        if (entry.generation != generation) {
          entry.value = std::make_shared<const T>(load());
          entry.generation = generation;
        }
        return entry.value;
      }
    }
    // A thread reads few owners: the oldest entry makes room.
    Entry& entry = cache.entries[cache.next];
    cache.next = (cache.next + 1) % cache.entries.size();
    entry.value = std::make_shared<const T>(load());
    entry.owner = owner_;
    entry.generation = generation;
    return entry.value;
  }

 private:
  struct Entry {
    std::uint64_t owner = 0;  // 0: free
    std::uint64_t generation = 0;
    std::shared_ptr<const T> value;
  };
  struct Cache {
    std::array<Entry, 4> entries;
    std::size_t next = 0;
  };
  static Cache& localCache() {
    thread_local Cache cache;
    return cache;
  }
  // Never reused within a process, so an owner made where a destroyed one lived never finds
  // that one's copies.
  static std::uint64_t nextOwner() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  const std::uint64_t owner_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace vk
