// ArpaTablesMatch: holds one ArpaTable to another: the same orders, the
// same header counts, the same n-grams, every log10 probability and backoff
// within a tolerance, and a backoff present exactly where expected.
#ifndef LM_ESTIMATE_ARPA_TABLES_MATCH_FOR_TEST_H
#define LM_ESTIMATE_ARPA_TABLES_MATCH_FOR_TEST_H

#include "lm/estimate/arpa_table_for_test.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

namespace lm {
namespace estimate {
namespace detail {

// Appends the differences of one order to `report`; counts them in `found`.
inline void CompareOrder(std::size_t n, const std::map<Words, ArpaEntry> &expected,
                         const std::map<Words, ArpaEntry> &actual, double tolerance, std::ostringstream &report,
                         std::size_t &found) {
  // At most 20 differences are described in the report, but `found` counts every one of them, so
  // the failure message still gives the total.
  const std::size_t kShown = 20;
  auto note = [&](const Words &words, const std::string &what) {
    // The post-increment tests the count before this difference is added, so the 21st difference
    // and every later one are counted but not written.
    if (found++ < kShown) report << "  " << n << "-gram \"" << Joined(words) << "\": " << what << '\n';
  };
  // Both maps are walked in their key order, so the report lists n-grams in the order of Words.
  for (const auto &[words, entry] : expected) {
    auto other = actual.find(words);
    if (other == actual.end()) {
      note(words, "missing");
      continue;
    }
    const ArpaEntry &got = other->second;
    // The negated `<=` makes a NaN on either side count as a difference, where a plain `>` would
    // let it pass.
    if (!(std::fabs(entry.log10_prob - got.log10_prob) <= tolerance))
      note(words, "log10 p " + std::to_string(got.log10_prob) + ", expected " + std::to_string(entry.log10_prob));
    // A backoff must be present in both entries or absent in both; only when both have one are the
    // two values compared.
    if (entry.log10_backoff.has_value() != got.log10_backoff.has_value()) {
      note(words, entry.log10_backoff ? "no backoff, expected one" : "a backoff, expected none");
    } else if (entry.log10_backoff && !(std::fabs(*entry.log10_backoff - *got.log10_backoff) <= tolerance)) {
      note(words, "log10 backoff " + std::to_string(*got.log10_backoff) + ", expected " +
                      std::to_string(*entry.log10_backoff));
    }
  }
  // This second pass catches n-grams that the first pass cannot see, because they are in `actual`
  // alone.
  for (const auto &[words, entry] : actual)
    if (!expected.count(words)) note(words, "not expected");
}

}  // namespace detail

inline ::testing::AssertionResult ArpaTablesMatch(const ArpaTable &expected, const ArpaTable &actual,
                                                  double tolerance = 1e-6) {
  // The orders are indexed in step below, so tables of different orders fail at once without a
  // per-n-gram report.
  if (expected.orders.size() != actual.orders.size())
    return ::testing::AssertionFailure() << "order " << actual.orders.size() << ", expected " << expected.orders.size();
  std::ostringstream report;
  std::size_t found = 0;
  for (std::size_t n = 1; n <= expected.orders.size(); ++n) {
    // Header counts are compared only for orders that both tables have counts for; a missing count
    // is not itself reported.
    if (expected.counts.size() >= n && actual.counts.size() >= n && expected.counts[n - 1] != actual.counts[n - 1]) {
      report << "  ngram " << n << '=' << actual.counts[n - 1] << ", expected " << expected.counts[n - 1] << '\n';
      ++found;
    }
    detail::CompareOrder(n, expected.orders[n - 1], actual.orders[n - 1], tolerance, report, found);
  }
  if (!found) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << found << " differences:\n" << report.str();
}

}  // namespace estimate
}  // namespace lm

#endif  // LM_ESTIMATE_ARPA_TABLES_MATCH_FOR_TEST_H
