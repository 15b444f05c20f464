// BackgroundPopulate: the pages of a fresh block faulted in on a thread of
// their own.
//
// The first write to a fresh page costs a fault in which the kernel (and,
// on a virtual machine, its host) finds and zeroes the page.  A builder that
// writes a model of hundreds of MiB in one pass pays a good part of the pass
// in those faults.  BackgroundPopulate asks the kernel from another thread to
// fault in every page of a block for writing (MADV_POPULATE_WRITE), which
// leaves the contents as they are, so that the writing thread mostly finds
// its pages ready and a second processor does the zeroing.  It changes only
// speed: where the kernel lacks the advice or refuses it, or no thread can
// be started, nothing changes and nothing is printed.
#ifndef UTIL_POPULATE_H
#define UTIL_POPULATE_H

#include <atomic>
#include <cstddef>
#include <thread>

namespace util {

class BackgroundPopulate {
 public:
  // Starts faulting in [start, start + size), from the start on.  The block
  // must stay mapped until this object is gone; other threads may read and
  // write it meanwhile.
  BackgroundPopulate(void *start, std::size_t size) noexcept;

  // Stops at the next chunk and waits for the thread.
  ~BackgroundPopulate();

  BackgroundPopulate(const BackgroundPopulate &) = delete;
  BackgroundPopulate &operator=(const BackgroundPopulate &) = delete;

 private:
  void Run(char *start, std::size_t size) noexcept;

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace util

#endif  // UTIL_POPULATE_H
