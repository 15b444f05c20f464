// Component: one model of a mixture, loaded by quarn, with the map from the
// words of a transform's vocabulary to its own.
//
// Probability gives p_i(w | h) as the mixture defines it: 10 to the log10
// probability the model gives w after h when it scores (its own backoff; a
// word of h outside its vocabulary is its <unk>; h cut to its order - 1
// words), except 0 when w itself is outside its vocabulary and is not
// <unk>.  A component is read-only once mapped: threads may query it at
// once.
#ifndef LM_TRANSFORM_COMPONENT_H
#define LM_TRANSFORM_COMPONENT_H

#include "lm/config.hh"
#include "lm/virtual_interface.hh"
#include "lm/word_index.hh"
#include "util/string_piece.hh"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lm {
namespace estimate {
class Vocabulary;
}  // namespace estimate
namespace transform {

class Component {
 public:
  // Loads the model at `path` (ARPA or binary) with `config`.  Throws
  // util::Exception naming the file when it cannot be loaded.
  Component(const std::string &path, const ngram::Config &config);

  const base::Model &Model() const { return *model_; }

  // Whether `word` is in the model's vocabulary (<unk> always is).
  bool Knows(StringPiece word) const;

  // Maps every word of `words` (the transform's vocabulary) to the model's.
  void MapWords(const estimate::Vocabulary &words);

  // p_i(w | h) for the n-gram of n words at `words` (h then w, text order,
  // identifiers of the mapped vocabulary, an estimate::WordId each).
  double Probability(const uint32_t *words, unsigned n) const;

 private:
  std::unique_ptr<base::Model> model_;
  // Per word of the mapped vocabulary: the model's identifier, and whether
  // the model knows the word.
  std::vector<WordIndex> index_;
  std::vector<bool> known_;
};

// Loads the components at `paths`.
std::vector<std::unique_ptr<Component>> LoadComponents(const std::vector<std::string> &paths,
                                                       const ngram::Config &config);

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_COMPONENT_H
