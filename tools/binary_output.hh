// Building a binary model from the ARPA text a tool wrote to a temporary
// file: the tools that write ARPA text (estimatemodel, mixmodel) offer
// --binary TYPE this way.
#ifndef TOOLS_BINARY_OUTPUT_H
#define TOOLS_BINARY_OUTPUT_H

#include "lm/config.hh"
#include "lm/model_type.hh"

namespace tools {

// Loads the ARPA text of the open file `arpa_fd` as a model of `type` with
// `config`, writing the binary model file `binary_path`.
void BinaryFromArpa(int arpa_fd, const lm::ngram::Config &config, lm::ngram::ModelType type, const char *binary_path);

}  // namespace tools

#endif  // TOOLS_BINARY_OUTPUT_H
