// The link information of a browser window that link limits read: which window provides
// values, whether it has data and a current record, and who uses it. Browser links fill it;
// until they exist, callers (and tests) fill the record themselves.
#ifndef REQUESTS_LINK_INFO_H_
#define REQUESTS_LINK_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace dblayer {
class TSubSchema;
class tIARecord;
class tSAB;
}  // namespace dblayer

namespace requests {

// Link flags.
inline constexpr uint16_t kLinkNeedsRecalc = 0x0001;

struct tLinkInfo {
  std::string Title;                      // the window's title
  uint16_t Number = 0;                    // the link's own number
  uint16_t Flags = 0;
  dblayer::TSubSchema* Table = nullptr;   // the window's table
  int32_t SetUsers = 0;                   // limits that take the window's record set
  int32_t RecordUsers = 0;                // limits that take a field of the current record
  dblayer::tIARecord* Current = nullptr;  // the current record; none when the window has none
  dblayer::tSAB* Data = nullptr;          // the window's records; none when it has no data
};

// The links of a root request (not owned).
using tLinker = std::vector<tLinkInfo*>;

}  // namespace requests

#endif  // REQUESTS_LINK_INFO_H_
