// The registry of special request kinds and the small routines of the procedural interface.
#include "requests/req_api.h"

#include <algorithm>

#include "cellui/cellui.h"
#include "core/core.h"

namespace requests {

namespace {
std::vector<tUserReqInfo>& Registry() {
  static std::vector<tUserReqInfo> kinds;
  return kinds;
}
}  // namespace

void RegisterUserReq(std::string_view id, std::string_view name, int32_t value) {
  auto& kinds = Registry();
  const bool known = std::any_of(kinds.begin(), kinds.end(),
                                 [&](const tUserReqInfo& k) { return k.Id == id; });
  if (!known) kinds.push_back({std::string(id), std::string(name), value});
}

const std::vector<tUserReqInfo>& RegisteredUserReqs() { return Registry(); }

void ClearUserReqRegistry() { Registry().clear(); }

void ReCalcLimit(tLimit* limit) {
  if (limit != nullptr && (limit->Flags() & kLfRecalc) != 0) limit->ReCalc();
}

bool ConfirmParamChange(tEvent_CanChangeParam& e, const char* tail) {
  if (e.Asked != 0) return true;
  const std::string text =
      std::string(e.Mode == kParamDelete ? "Удаляемый" : "Изменяемый") + tail;
  if (core::MessageBox(text, cellui::mfConfirmation | cellui::mfOKButton |
                                 cellui::mfCancelButton) != cellui::cmOK) {
    e.Result = 0;
    return false;
  }
  e.Asked = 1;
  return true;
}

}  // namespace requests
