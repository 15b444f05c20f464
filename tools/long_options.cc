/*
 * Compacts argv in place, keeping argv[0], each argument the callback declines, and '--' with all
 * that follows it, for getopt to parse afterwards.
 */
#include "tools/long_options.hh"

#include <charconv>
#include <cstring>

namespace tools {

int TakeOptions(int argc, char *argv[], const std::function<bool(int argc, char *argv[], int &i)> &take) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) {
      while (i < argc) argv[kept++] = argv[i++];
      break;
    }
    if (take(argc, argv, i)) continue;
    argv[kept++] = argv[i];
  }
  // kept never exceeds argc, so this writes at most argv[argc].
  argv[kept] = nullptr;
  return kept;
}

bool IsNumber(const char *text, double &value) {
  const char *end = text + std::strlen(text);
  const auto parsed = std::from_chars(text, end, value);
  return *text && parsed.ec == std::errc() && parsed.ptr == end;
}

}  // namespace tools
