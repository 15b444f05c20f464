/*
 * Builds a binary model by writing ARPA text into an unnamed temporary file, then loading that
 * file through its /proc/self/fd path with the binary output path set.
 */
#include "tools/binary_output.hh"

#include "lm/model.hh"
#include "util/file.hh"

#include <memory>

namespace tools {

void WriteBinaryThroughArpa(const std::function<void(int fd)> &write_arpa, const std::string &temp_prefix,
                            lm::ngram::Config config, lm::ngram::ModelType type, const char *path) {
  const util::scoped_fd arpa(util::MakeTemp(temp_prefix));
  write_arpa(arpa.get());
  config.binary_output_path = path;
  const std::string arpa_path = "/proc/self/fd/" + std::to_string(arpa.get());
  // The model is discarded at once; only the binary file written during loading matters.
  std::unique_ptr<lm::base::Model> model(lm::ngram::LoadVirtual(arpa_path.c_str(), config, type));
}

}  // namespace tools
