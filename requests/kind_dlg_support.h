// What the kinds' editors share: pop-up lists at an item's place, warnings, and the request's
// parameters.
#ifndef REQUESTS_KIND_DLG_SUPPORT_H_
#define REQUESTS_KIND_DLG_SUPPORT_H_

#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/core.h"
#include "project/request_params.h"
#include "requests/request_tree.h"

namespace requests::kinds {

core::tStringCollection* Strings(const std::vector<std::string>& texts);
// A list of the texts in a pop-up window at the element's place (desktop coordinates), the
// current one focused; the chosen index or -1.
int PopList(const cellui::tRect& at, const std::vector<std::string>& texts, int current);
void Warn(const std::string& text);
tRootReq* RootOf(tUserReq* request);
project::tGParamProc GParamOf(tUserReq* request);
// The names of the parameter record's fields whose type code is in the 32-bit set.
std::vector<std::string> ParamFields(tUserReq* request, uint32_t types);
// The index of the name (without regard to case), 0 when absent.
int IndexOf(const std::vector<std::string>& names, const std::string& name);

}  // namespace requests::kinds

#endif  // REQUESTS_KIND_DLG_SUPPORT_H_
