#include "tools/binary_output.hh"

#include "lm/model.hh"

#include <memory>
#include <string>

namespace tools {

void BinaryFromArpa(int arpa_fd, const lm::ngram::Config &config, lm::ngram::ModelType type, const char *binary_path) {
  lm::ngram::Config building = config;
  building.binary_output_path = binary_path;
  const std::string arpa_path = "/proc/self/fd/" + std::to_string(arpa_fd);
  std::unique_ptr<lm::base::Model> model(lm::ngram::LoadVirtual(arpa_path.c_str(), building, type));
}

}  // namespace tools
