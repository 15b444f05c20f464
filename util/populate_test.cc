#include "util/populate.hh"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace util {
namespace {

// An anonymous private mapping, unmapped when it goes away.
class Fresh {
 public:
  explicit Fresh(std::size_t size) : size_(size) {
    void *at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = at == MAP_FAILED ? nullptr : static_cast<unsigned char *>(at);
  }
  ~Fresh() {
    if (data_) munmap(data_, size_);
  }
  unsigned char *data() const { return data_; }

  // Pages of the mapping in memory.
  std::size_t Resident() const {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((size_ + page - 1) / page);
    if (mincore(data_, size_, in.data())) return 0;
    std::size_t count = 0;
    for (unsigned char flag : in) count += flag & 1;
    return count;
  }

 private:
  unsigned char *data_;
  std::size_t size_;
};

// Whether this kernel faults pages in on request.
bool KernelPopulates() {
#ifdef MADV_POPULATE_WRITE
  Fresh probe(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  return probe.data() && !madvise(probe.data(), static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), MADV_POPULATE_WRITE);
#else
  return false;
#endif
}

unsigned char Pattern(std::size_t i) { return static_cast<unsigned char>(i * 2654435761u >> 13) | 1; }

// Bytes written before, during and after the populating stay; the rest stay
// zero; and, where the kernel can, every page comes into memory.
TEST(BackgroundPopulate, KeepsTheContentsAndFaultsEveryPageIn) {
  const std::size_t size = std::size_t(40) << 20, stride = 3 * 4096 + 1;
  Fresh block(size);
  ASSERT_TRUE(block.data());
  const std::size_t half = size / 2 / stride * stride;
  for (std::size_t i = 0; i < half; i += stride) block.data()[i] = Pattern(i);
  {
    // From an odd address: the populating starts at the next page.
    BackgroundPopulate populate(block.data() + 1, size - 1);
    for (std::size_t i = half; i < size; i += stride) block.data()[i] = Pattern(i);
    // Every page comes in, before anything reads the untouched ones.
    if (KernelPopulates()) {
      const std::size_t pages = size / static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (block.Resident() < pages && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(pages, block.Resident());
    }
  }
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char expected = i % stride ? 0 : Pattern(i);
    if (block.data()[i] != expected) FAIL() << "byte " << i;
  }
}

TEST(BackgroundPopulate, TakesEmptyAndTinyBlocks) {
  Fresh block(4096);
  ASSERT_TRUE(block.data());
  { BackgroundPopulate none(nullptr, 0); }
  { BackgroundPopulate empty(block.data(), 0); }
  // Less than a page from an unaligned start holds no whole page.
  { BackgroundPopulate tiny(block.data() + 1, 100); }
  EXPECT_EQ(0, block.data()[1]);
}

}  // namespace
}  // namespace util
