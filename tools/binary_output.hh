// The binary output of the tools that write ARPA text of their own making
// (estimatemodel, filtermodel): the text goes to an unnamed temporary file,
// from which the model library builds the binary model file.
#ifndef TOOLS_BINARY_OUTPUT_H
#define TOOLS_BINARY_OUTPUT_H

#include "lm/config.hh"
#include "lm/model_type.hh"

#include <functional>
#include <string>

namespace tools {

// Calls `write_arpa` with a new unnamed file named `temp_prefix` and six
// characters, then loads it as a model of `type` with `config`, writing the
// binary model file `path`.  The temporary file is gone when this returns or
// throws.
void WriteBinaryThroughArpa(const std::function<void(int fd)> &write_arpa, const std::string &temp_prefix,
                            lm::ngram::Config config, lm::ngram::ModelType type, const char *path);

}  // namespace tools

#endif  // TOOLS_BINARY_OUTPUT_H
