// The time of one dependent read from memory blocks of growing size: a
// pointer chase through a random cycle of cache lines, in huge pages where
// the kernel grants them.  Where the time jumps is the cache this process
// really has, which on a shared or virtual machine can be far below what
// lscpu reports; the benchmarks size their generated models to it.
//
// Usage: memory_latency [MiB ...]   (default 1 2 4 8 16 32 64 256 1024)
#include "util/mmap.hh"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kLine = 64;

// Nanoseconds per read of a chase through `mib` MiB.
double ChaseNanoseconds(std::size_t mib) {
  const std::size_t lines = (mib << 20) / kLine;
  util::scoped_memory block;
  util::HugeMalloc(lines * kLine, false, block);
  auto *at = static_cast<unsigned char *>(block.get());
  std::vector<std::size_t> order(lines);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937_64(1));
  // Each line holds the offset of the next line of the cycle.
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t next = order[(i + 1) % lines] * kLine;
    std::memcpy(at + order[i] * kLine, &next, sizeof(next));
  }
  const std::size_t reads = 20000000;
  std::size_t position = order[0] * kLine;
  const auto step = [at, &position] { std::memcpy(&position, at + position, sizeof(position)); };
  // One pass to warm the caches and the TLB, then the timed reads.
  for (std::size_t i = 0; i < lines && i < reads / 10; ++i) step();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < reads; ++i) step();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Keeps the chase from being optimized away.
  if (position == 1) std::puts("");
  return seconds * 1e9 / static_cast<double>(reads);
}

}  // namespace

int main(int argc, char *argv[]) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {1, 2, 4, 8, 16, 32, 64, 256, 1024};
  for (std::size_t mib : sizes) std::printf("%6zu MiB  %7.1f ns per dependent read\n", mib, ChaseNanoseconds(mib));
  return 0;
}
