// kPrunedModel: a small ARPA model whose trigram "<s> b </s>" lacks its
// context ("<s> b") and its suffix ("b </s>"), with a zero backoff ("b")
// and backoffs exact in binary, for the tests of n-gram sources and tables.
#ifndef LM_TRANSFORM_PRUNED_MODEL_FOR_TEST_H
#define LM_TRANSFORM_PRUNED_MODEL_FOR_TEST_H

namespace lm {
namespace transform {

inline constexpr char kPrunedModel[] =
    "\\data\\\nngram 1=5\nngram 2=2\nngram 3=1\n\n\\1-grams:\n-1\t<unk>\n-99\t<s>\t-0.5\n-0.7\t</s>\n"
    "-0.5\ta\t-0.25\n-0.6\tb\t0\n\n\\2-grams:\n-0.3\t<s> a\n-0.4\ta b\t-0.125\n\n\\3-grams:\n-0.2\t<s> b </s>\n"
    "\n\\end\\\n";

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_PRUNED_MODEL_FOR_TEST_H
