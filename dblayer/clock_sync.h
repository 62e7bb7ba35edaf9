// The station clock against the file server's: at engine start and periodically, for a
// database on another machine only. The difference is measured through a replaceable time
// source; setting the clock is off unless enabled, and then refuses steps over a bound.
#ifndef DBLAYER_CLOCK_SYNC_H_
#define DBLAYER_CLOCK_SYNC_H_

#include <string_view>

namespace dblayer {

// At engine start: nothing for a local database; raises the system's EError when the server's
// time cannot be had.
void SetServerTime(std::string_view database_directory);

}  // namespace dblayer

#endif  // DBLAYER_CLOCK_SYNC_H_
