// The binary search shared by the sorted containers (arrays, collections, lists). Kept in one
// place because stored indexes and duplicate handling depend on its exact answer.
#ifndef CORE_SORTED_SEARCH_H_
#define CORE_SORTED_SEARCH_H_

#include <cstdint>

namespace core {

// `compare_at(i)` answers the sign of (key of entry i) against the key sought. Returns whether
// the key was found; `index` gets the match (the first of equal keys when duplicates are
// allowed) or the insertion point.
template <class CompareAt>
bool SortedSearch(int32_t count, bool duplicates, CompareAt compare_at, int32_t& index) {
  int32_t lo = 0;
  int32_t hi = count - 1;
  bool found = false;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int c = compare_at(mid);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (!duplicates) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

}  // namespace core

#endif  // CORE_SORTED_SEARCH_H_
