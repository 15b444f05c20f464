/*
 * Wraps one loaded model for mixing. The constructor loads it, and MapWords builds per-word tables
 * from a transform's vocabulary. Probability then uses those tables to score without looking up
 * strings. MapWords must run before Probability, which indexes index_ and known_ by the mapped
 * vocabulary's identifiers.
 */
#include "lm/transform/component.hh"

#include "lm/estimate/vocabulary.hh"
#include "lm/model.hh"
#include "lm/state.hh"

#include <algorithm>
#include <cmath>

namespace lm {
namespace transform {

Component::Component(const std::string &path, const ngram::Config &config) {
  // The components are read, not kept: the notice that a binary file
  // would load faster is noise here.
  ngram::Config loading = config;
  // The loaded config is a copy, so the caller's arpa_complain setting is left as it was.
  loading.arpa_complain = ngram::Config::NONE;
  try {
    model_.reset(ngram::LoadVirtual(path.c_str(), loading));
  } catch (util::Exception &e) {
    // The model's path is appended to the exception message before it is rethrown, so the caller
    // learns which file failed.
    e << " (model " << path << ")";
    throw;
  }
}

bool Component::Knows(StringPiece word) const {
  // Index 0 is what the vocabulary returns for an unlisted word, so a word mapped to 0 counts as
  // known only if it is literally <unk>.
  return model_->VocabularyView().Index(word) != 0 || word == StringPiece("<unk>");
}

void Component::MapWords(const estimate::Vocabulary &words) {
  index_.resize(words.Size());
  known_.resize(words.Size());
  for (std::size_t id = 0; id < words.Size(); ++id) {
    const StringPiece word = words.Word(static_cast<estimate::WordId>(id));
    index_[id] = model_->VocabularyView().Index(word);
    known_[id] = Knows(word);
  }
}

double Component::Probability(const uint32_t *words, unsigned n) const {
  const uint32_t predicted = words[n - 1];
  // A predicted word the model lacks scores 0 without querying the model.
  if (!known_[predicted]) return 0.0;
  WordIndex context[QUARN_MAX_ORDER];
  // The context is cut to order - 1 words and reversed, most recent first. For n = 4 in a 3-gram
  // model, length is 2, with context[0] = words[2] and context[1] = words[1].
  const unsigned length = std::min<unsigned>(n - 1, model_->Order() - 1);
  for (unsigned i = 0; i < length; ++i) context[i] = index_[words[n - 2 - i]];
  ngram::State ignored;
  const float log10_prob =
      model_->BaseFullScoreForgotState(context, context + length, index_[predicted], &ignored).prob;
  // The model's log10 float becomes a plain probability.
  return std::pow(10.0, static_cast<double>(log10_prob));
}

std::vector<std::unique_ptr<Component>> LoadComponents(const std::vector<std::string> &paths,
                                                       const ngram::Config &config) {
  std::vector<std::unique_ptr<Component>> components;
  for (const std::string &path : paths) components.push_back(std::make_unique<Component>(path, config));
  return components;
}

}  // namespace transform
}  // namespace lm
