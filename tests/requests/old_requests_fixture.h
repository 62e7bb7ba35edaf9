// Streams written before "2.1": a special request followed by its kind's old data object.
#ifndef TESTS_REQUESTS_OLD_REQUESTS_FIXTURE_H_
#define TESTS_REQUESTS_OLD_REQUESTS_FIXTURE_H_

#include <string>

#include "core/core.h"
#include "tests/requests/requests_fixture.h"

namespace requests::testing {

// Whether an object of the old classes is alive.
inline bool OldObjectsAlive() {
  for (const core::tLiveClass& live : core::LiveObjects()) {
    const std::string name = live.meta->name;
    if (name == "tUserRequest" || name == "tDOWRequest" || name == "tTechInfoRequest" ||
        name == "tRecordRequest")
      return true;
  }
  return false;
}

// The special request's node (no path) without the "2.1" mark, then the old object.
inline Bytes OldUserReq(const std::string& old_class, const Bytes& block) {
  return Cat({Named("tUserReq"), {0x20, 0x00, 0x00, 0x00, 0x00, 0x00}, Named(old_class), block});
}

}  // namespace requests::testing

#endif  // TESTS_REQUESTS_OLD_REQUESTS_FIXTURE_H_
