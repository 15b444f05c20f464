// WriteTableArpa: writes an NgramTable as an ARPA file to a borrowed
// descriptor, order by order in the table's order, each value as the
// shortest decimal that reads back as the same 32-bit float.  An n-gram
// carries a backoff exactly when it is extended; a log10 value below
// kLog10Zero (a probability of zero) is written as -99, and so is the
// 1-gram <s>.
#ifndef LM_TRANSFORM_TABLE_WRITER_H
#define LM_TRANSFORM_TABLE_WRITER_H

#include "lm/transform/ngram_table.hh"

namespace lm {
namespace transform {

void WriteTableArpa(const NgramTable &table, int fd);

}  // namespace transform
}  // namespace lm

#endif  // LM_TRANSFORM_TABLE_WRITER_H
