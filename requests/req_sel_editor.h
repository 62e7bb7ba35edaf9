// The editor of a sub-request's join: the tree of its tables, each with a restriction request
// of its own, and the pickers of the join's fields (numbered through its tables in order).
#ifndef REQUESTS_REQ_SEL_EDITOR_H_
#define REQUESTS_REQ_SEL_EDITOR_H_

#include <cstdint>

#include "requests/request_tree.h"

namespace requests {

// Edits the join of the condition's sub-request; true when accepted (the condition then holds
// the edited list). Nothing without a sub-request.
bool ExecReqSelEditor(tLimitReq* condition, uint16_t flags);

}  // namespace requests

#endif  // REQUESTS_REQ_SEL_EDITOR_H_
