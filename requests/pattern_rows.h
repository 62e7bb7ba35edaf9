// A case-blind pattern tested on the few records a set already holds, without a selection of
// its own: after a unique key has kept one record, reading that record is all a pattern needs.
#ifndef REQUESTS_PATTERN_ROWS_H_
#define REQUESTS_PATTERN_ROWS_H_

#include <string_view>

#include "dblayer/dblayer.h"

namespace requests {

enum class tRowsPattern {
  kUndecided,  // not a case for the direct test, or the rows differ: select as usual
  kEveryRow,   // every row matches: the set stays as it is
  kNoRow,      // no row matches
};

// The answer of the layer's case-blind mask selection (operation 14) of `pattern` on text
// field `field` over the rows of `set`, when the set holds a few rows by their numbers and
// the pattern is one of literals and stars on a field under 256 bytes; else kUndecided.
tRowsPattern TestPatternOnRows(dblayer::tSAB* set, int field, std::string_view pattern);

}  // namespace requests

#endif  // REQUESTS_PATTERN_ROWS_H_
