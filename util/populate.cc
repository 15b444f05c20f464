#include "util/populate.hh"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace util {
namespace {

// Bytes faulted in per call, between looks at the stop flag.
constexpr std::size_t kChunk = std::size_t(16) << 20;

}  // namespace

BackgroundPopulate::BackgroundPopulate(void *start, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  if (!start || !size) return;
  // madvise takes whole pages: the first page boundary at or after start.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(start) + page - 1) / page * page;
  const uintptr_t end = reinterpret_cast<uintptr_t>(start) + size;
  if (begin >= end) return;
  try {
    thread_ = std::thread(&BackgroundPopulate::Run, this, reinterpret_cast<char *>(begin), end - begin);
  } catch (const std::system_error &) {
  }
#else
  (void)start;
  (void)size;
#endif
}

BackgroundPopulate::~BackgroundPopulate() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

void BackgroundPopulate::Run(char *start, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
  for (std::size_t done = 0; done < size && !stop_.load(std::memory_order_relaxed); done += kChunk) {
    // A refusal (an old kernel, or memory the advice does not apply to)
    // will not change for the rest of the block.
    if (madvise(start + done, std::min(kChunk, size - done), MADV_POPULATE_WRITE)) return;
  }
#else
  (void)start;
  (void)size;
#endif
}

}  // namespace util
