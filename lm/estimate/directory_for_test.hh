// Files and a scratch directory for the estimator's tests: a file's bytes,
// a file replaced by given bytes, and a fresh directory removed with all it
// holds when the object goes away.
#ifndef LM_ESTIMATE_DIRECTORY_FOR_TEST_H
#define LM_ESTIMATE_DIRECTORY_FOR_TEST_H

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace lm {
namespace estimate {

inline std::string Contents(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

inline void Replace(const std::string &path, const std::string &contents) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
}

// A fresh directory, removed afterwards with all it holds, so that a
// temporary file left behind shows.
class Directory {
 public:
  Directory() {
    std::string name = "/tmp/quarn_estimate_test_XXXXXX";
    if (!mkdtemp(name.data())) std::abort();
    directory_ = name;
  }
  ~Directory() { std::filesystem::remove_all(directory_); }

  std::string Path(const std::string &name) const { return (directory_ / name).string(); }
  std::size_t Entries() const {
    return std::distance(std::filesystem::directory_iterator(directory_), std::filesystem::directory_iterator());
  }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path directory_;
};

}  // namespace estimate
}  // namespace lm

#endif  // LM_ESTIMATE_DIRECTORY_FOR_TEST_H
