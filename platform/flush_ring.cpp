// The submission ring is used without a library: three shared mappings and two calls.
#include "platform/flush_ring.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform::internal {

namespace {

constexpr unsigned kEntries = 16;

// Once refused for want of the system's support (or a sandbox's leave), not asked again.
std::atomic<bool> g_refused{false};

unsigned Load(unsigned* at) { return std::atomic_ref<unsigned>(*at).load(std::memory_order_acquire); }
void Store(unsigned* at, unsigned value) {
  std::atomic_ref<unsigned>(*at).store(value, std::memory_order_release);
}

class Ring {
 public:
  ~Ring() {
    // A forked child's copy of its parent's ring is left alone: the parent still uses it.
    if (fd_ >= 0 && pid_ == getpid()) Close();
  }

  bool Ready(pid_t pid) {
    if (fd_ >= 0 && pid_ == pid) return true;
    fd_ = -1;
    sq_ = cq_ = nullptr;
    sqes_ = nullptr;
    if (g_refused.load(std::memory_order_relaxed)) return false;
    io_uring_params p;
    std::memset(&p, 0, sizeof p);
    const int fd = static_cast<int>(syscall(SYS_io_uring_setup, kEntries, &p));
    if (fd < 0) {
      if (errno == ENOSYS || errno == EPERM || errno == EACCES) g_refused = true;
      return false;
    }
    fd_ = fd;
    pid_ = pid;
    single_ = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
    sq_bytes_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    cq_bytes_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    if (single_) sq_bytes_ = cq_bytes_ = std::max(sq_bytes_, cq_bytes_);
    sqe_bytes_ = p.sq_entries * sizeof(io_uring_sqe);
    sq_ = Map(sq_bytes_, IORING_OFF_SQ_RING);
    cq_ = single_ ? sq_ : Map(cq_bytes_, IORING_OFF_CQ_RING);
    sqes_ = static_cast<io_uring_sqe*>(Map(sqe_bytes_, IORING_OFF_SQES));
    off_sq_ = p.sq_off;
    off_cq_ = p.cq_off;
    if (sq_ == nullptr || cq_ == nullptr || sqes_ == nullptr) {
      Close();
      return false;
    }
    return true;
  }

  // Flushes up to kEntries files, marking each answered; false when the ring failed before
  // all were (it is let go, and the caller flushes the rest).
  bool Flush(const int* fds, size_t count, int* errors, bool* answered) {
    unsigned* tail = At(sq_, off_sq_.tail);
    unsigned* head = At(sq_, off_sq_.head);
    const unsigned mask = *At(sq_, off_sq_.ring_mask);
    unsigned* array = At(sq_, off_sq_.array);
    unsigned t = *tail;
    for (size_t i = 0; i < count; ++i, ++t) {
      io_uring_sqe& e = sqes_[t & mask];
      std::memset(&e, 0, sizeof e);
      e.opcode = IORING_OP_FSYNC;
      e.fd = fds[i];
      e.fsync_flags = IORING_FSYNC_DATASYNC;
      e.user_data = i;
      array[t & mask] = t & mask;
    }
    Store(tail, t);
    unsigned* cq_head = At(cq_, off_cq_.head);
    unsigned* cq_tail = At(cq_, off_cq_.tail);
    const unsigned cq_mask = *At(cq_, off_cq_.ring_mask);
    auto* cqes = reinterpret_cast<io_uring_cqe*>(static_cast<char*>(cq_) + off_cq_.cqes);
    size_t got = 0;
    while (got < count) {
      const unsigned to_submit = Load(tail) - Load(head);
      const long n = syscall(SYS_io_uring_enter, fd_, to_submit,
                             static_cast<unsigned>(count - got), IORING_ENTER_GETEVENTS,
                             nullptr, 0);
      if (n < 0 && errno != EINTR) {
        // A sandbox that lets the ring be made but not used is not asked again either.
        if (errno == ENOSYS || errno == EPERM || errno == EACCES) g_refused = true;
        Close();
        return false;
      }
      unsigned h = *cq_head;
      for (const unsigned end = Load(cq_tail); h != end; ++h) {
        const io_uring_cqe& c = cqes[h & cq_mask];
        if (c.user_data < count && !answered[c.user_data]) {
          answered[c.user_data] = true;
          int error = c.res < 0 ? -c.res : 0;
          // The ring answers EINVAL also for a flush it cannot carry (an emulated kernel):
          // that file is flushed here, and only fdatasync's own EINVAL (a kind of file that
          // cannot be flushed) counts as done.
          if (error == EINVAL)
            error = fdatasync(fds[c.user_data]) != 0 && errno != EINVAL ? errno : 0;
          errors[c.user_data] = error;
          ++got;
        }
      }
      Store(cq_head, h);
    }
    return true;
  }

 private:
  static unsigned* At(void* base, uint32_t offset) {
    return reinterpret_cast<unsigned*>(static_cast<char*>(base) + offset);
  }
  void* Map(size_t bytes, off_t what) {
    void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, what);
    return at == MAP_FAILED ? nullptr : at;
  }
  void Close() {
    if (sqes_ != nullptr) munmap(sqes_, sqe_bytes_);
    if (cq_ != nullptr && cq_ != sq_) munmap(cq_, cq_bytes_);
    if (sq_ != nullptr) munmap(sq_, sq_bytes_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    sq_ = cq_ = nullptr;
    sqes_ = nullptr;
  }

  int fd_ = -1;
  pid_t pid_ = 0;
  bool single_ = false;
  void* sq_ = nullptr;
  void* cq_ = nullptr;
  io_uring_sqe* sqes_ = nullptr;
  size_t sq_bytes_ = 0, cq_bytes_ = 0, sqe_bytes_ = 0;
  io_sqring_offsets off_sq_{};
  io_cqring_offsets off_cq_{};
};

}  // namespace

bool FlushThroughRing(pid_t own_pid, const int* fds, size_t count, std::vector<int>* errors) {
  static thread_local Ring ring;
  if (!ring.Ready(own_pid)) return false;
  errors->assign(count, 0);
  std::unique_ptr<bool[]> answered(new bool[count]());
  for (size_t at = 0; at < count; at += kEntries) {
    const size_t n = std::min<size_t>(kEntries, count - at);
    if (ring.Flush(fds + at, n, errors->data() + at, answered.get() + at)) continue;
    // The ring failed: what it did not answer is flushed here, one after the other.
    for (size_t i = at; i < count; ++i) {
      if (answered[i]) continue;
      (*errors)[i] = fdatasync(fds[i]) != 0 && errno != EINVAL ? errno : 0;
    }
    break;
  }
  return true;
}

}  // namespace platform::internal
