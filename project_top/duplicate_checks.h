// The duplicates a project changer may not write, by table: a menu item's rights already held
// by the user or by a user above (RIGHTS), a station's name at this installation (STATIONS
// under the user technology), an element's name in its node (a registry table).
#ifndef PROJECT_TOP_DUPLICATE_CHECKS_H_
#define PROJECT_TOP_DUPLICATE_CHECKS_H_

#include <string>

#include "dataentry/dataentry.h"
#include "requests/requests.h"

namespace project_top {

// The request of the records that would duplicate the changer's working record (the caller
// owns it) and the message of a clash; false, and no request, for a table without such a rule.
bool dspGetCompaund(dataentry::tdcProject* changer, requests::tRootReq*& request, std::string& message);

}  // namespace project_top

#endif  // PROJECT_TOP_DUPLICATE_CHECKS_H_
