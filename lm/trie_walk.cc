/*
 * Loads a model file as a trie and lends it to a callback as a TrieView. WithTrie settles the type
 * first, refusing hash-table binaries. It then loads with a copy of the config whose word callback
 * fills a local vector. LoadedTrie holds a reference to that vector along with the model and lives
 * only while use runs.
 */
#include "lm/trie_walk.hh"

#include "lm/binary_format.hh"
#include "lm/lm_exception.hh"
#include "lm/model.hh"
#include "lm/model_type.hh"
#include "lm/model_words.hh"

namespace lm {
namespace ngram {
namespace {

template <class Model> class LoadedTrie : public TrieView {
 public:
  LoadedTrie(const char *file, const Config &config, std::vector<std::string> &words)
      : model_(file, config), words_(words) {}

  const std::vector<std::string> &Words() const override { return words_; }
  unsigned char Order() const override { return model_.Order(); }

  void VisitOrder(unsigned char n, const std::function<void(const WordIndex *, float, float)> &visit) const override {
    // The vocabulary size is passed along with the visitor to the search's own walk.
    model_.GetSearch().VisitOrder(n, words_.size(), visit);
  }

 private:
  const Model model_;
  const std::vector<std::string> &words_;
};

// The type to walk `file` as: its own for a trie binary file, TRIE for
// ARPA text.
ModelType TrieTypeOf(const char *file) {
  // TRIE remains the type when RecognizeBinary finds no binary header, which is how ARPA text is
  // handled.
  ModelType type = TRIE;
  if (RecognizeBinary(file, type)) {
    UTIL_THROW_IF(!IsTrie(type), FormatLoadException,
                  file << " is a binary file of " << kModelNames[type]
                       << ", which keep hashes of the words, not the words, so its n-grams cannot be listed (as "
                          "ARPA text or for next words).  Keep a copy of the ARPA file the binary file is built "
                          "from, or build a trie binary file instead (packmodel trie), whose n-grams can be "
                          "listed.");
  }
  return type;
}

}  // namespace

void WithTrie(const char *model_file, const Config &config, const std::function<void(const TrieView &)> &use) {
  const ModelType type = TrieTypeOf(model_file);
  std::vector<std::string> words;
  WordCollector collect(words);
  Config loading(config);
  loading.enumerate_vocab = &collect;
  // Loading then writes no binary file, whatever the caller's config names.
  loading.binary_output_path = nullptr;
  // Building the trie from text is the point here, not a slow way to load.
  loading.arpa_complain = Config::NONE;
  WithModelClass(type, [&]<class M>() {
    // if constexpr keeps LoadedTrie from being instantiated for hash-table classes, which
    // TrieTypeOf has already refused.
    if constexpr (IsTrie(M::kModelType)) use(LoadedTrie<M>(model_file, loading, words));
  });
}

}  // namespace ngram
}  // namespace lm
