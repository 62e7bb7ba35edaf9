// Records bound to an installation: a USERS or STATIONS record of the main database may be
// changed or deleted only where its department is this installation's ("JBQNT509S").
#ifndef PROJECT_TOP_RECORD_BINDING_H_
#define PROJECT_TOP_RECORD_BINDING_H_

#include "core/named_events.h"

namespace project_top {

// The answer to browsers::kEvEnableChangeRec: for operations 2 (change) and 4 (delete) of a
// USERS or STATIONS record of the main database, when the project has a network-address
// table and the record its field, allowed exactly when the record's department code equals
// this installation's; anything else is left as asked. Installed by InitProjectTop.
void hnd_EnableChangeRec(core::tEventCall& call);

}  // namespace project_top

#endif  // PROJECT_TOP_RECORD_BINDING_H_
