/*
 * Maps the first eight bytes of a file into memory shared between processes and treats them as one
 * atomic 64-bit counter. An opened object holds nothing but that mapping, so reading and bumping
 * need neither a lock nor a system call, and the destructor removes it.
 */
#include "winsim/change_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "winsim/state_files.h"

namespace vk::winsim {
namespace {

constexpr std::size_t kCounterBytes = sizeof(std::uint64_t);
// An atomic that needed a lock would keep it in each process's own memory, so two processes could
// lose each other's increments.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free, "the counter is shared between processes");

}  // namespace

Result<std::shared_ptr<SharedChangeCounter>> SharedChangeCounter::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail("winsim: open " + path + ": " + detail::errnoText(errno));
  struct stat st {};
  // Grown, never shrunk: a writer may have moved it already.
  if (::fstat(fd, &st) != 0 ||
      (st.st_size < static_cast<off_t>(kCounterBytes) && ::ftruncate(fd, static_cast<off_t>(kCounterBytes)) != 0)) {
    // Kept before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail("winsim: size " + path + ": " + detail::errnoText(err));
  }
  void* mapped = ::mmap(nullptr, kCounterBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // A mapping outlives its descriptor, so the file can be closed whether or not mmap succeeded.
  const int err = errno;
  ::close(fd);
  if (mapped == MAP_FAILED) return fail("winsim: map " + path + ": " + detail::errnoText(err));
  return std::shared_ptr<SharedChangeCounter>(new SharedChangeCounter(mapped));
}

SharedChangeCounter::~SharedChangeCounter() { ::munmap(mapped_, kCounterBytes); }

std::uint64_t SharedChangeCounter::value() const {
  return std::atomic_ref<std::uint64_t>(*static_cast<std::uint64_t*>(mapped_)).load(std::memory_order_acquire);
}

void SharedChangeCounter::bump() {
  std::atomic_ref<std::uint64_t>(*static_cast<std::uint64_t*>(mapped_)).fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace vk::winsim
