// The filter of one application of a grouping condition: it tests the group records the
// grouping hands it (the grouped fields, then the aggregate of the group field).
#ifndef REQUESTS_GROUP_FILTER_H_
#define REQUESTS_GROUP_FILTER_H_

#include <cstdint>
#include <set>
#include <string>

#include "dblayer/dblayer.h"

namespace requests {

class tGFilter {
 public:
  // `grouped`: the number of grouped fields; the aggregate follows them. `exclude` turns the
  // test over (the groups that do not pass remain).
  tGFilter(int grouped, const void* low, const void* high, bool exclude)
      : aggregate_(static_cast<int16_t>(grouped + 1)), low_(low), high_(high), exclude_(exclude ? 1 : 0) {}

  // Distinct values and repeats: the group's count lies between the bounds (a missing bound
  // does not limit).
  static int CountTest(void* filter, dblayer::tIARecord* group);
  // First pass of the greatest and least values: remembers each group's extreme value and
  // keeps no group.
  static int RememberTest(void* filter, dblayer::tIARecord* group);
  // Second pass, grouped by the same fields and the group field itself: the groups whose
  // value is their group's remembered extreme.
  static int ExtremeTest(void* filter, dblayer::tIARecord* group);

 private:
  // The bytes of fields 1 .. count of the group record; texts end at their zero.
  static std::string Key(dblayer::tIARecord* group, int count);

  int16_t aggregate_;
  const void* low_;
  const void* high_;
  uint8_t exclude_;
  // Per group: the grouped values followed by the extreme value.
  std::set<std::string> extremes_;
};

}  // namespace requests

#endif  // REQUESTS_GROUP_FILTER_H_
