// The editor of a sub-request's join.
#include "requests/req_sel_editor.h"

#include "core/core.h"
#include "requests/req_api.h"
#include "requests/req_inspector.h"

namespace requests {

bool ExecReqSelEditor(tLimitReq* condition, uint16_t flags) {
  if (condition == nullptr || condition->SubRequest() == nullptr) return false;
  // The sub-request's own conditions, edited on a copy that replaces it when accepted.
  tRequest* sub = condition->SubRequest();
  tRequest* edited = sub;
  const bool accepted = ExecReqInspector(uint16_t((flags & 0x2F) | kRiCopy), "", edited);
  if (accepted && edited != sub) {
    auto* as_sub = dynamic_cast<tReqLimit*>(edited);
    if (as_sub == nullptr) {
      FreeReqHandle(edited);
      return false;
    }
    condition->SetSubRequest(as_sub);
    as_sub->SetCondition(condition);
  }
  return accepted;
}

}  // namespace requests
