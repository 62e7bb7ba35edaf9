// Running report forms from the window system: the requests go out as application events,
// answered by whoever can run a form (the project's services). Included by cellui/cellui.h.
#ifndef CELLUI_REPORT_FORMS_H_
#define CELLUI_REPORT_FORMS_H_

#include <string>

#include "core/object_base.h"

namespace core {
class tStream;
}

namespace cellui {

inline constexpr const char* kEvExecRWF = "E0KXNEWZ5";
inline constexpr const char* kEvExecLoadedRWF = "EDCBTLF8X";

// A form file to run over an optional outside selection; the handler says whether it ran.
struct tEvent_ExecRWF {
  std::string Name;  // at most 255 characters
  core::TObject* Selection = nullptr;
  bool Ran = false;
};
// A form already loaded, run into a stream the handler makes; Cancelled when the user refused.
struct tEvent_ExecLoadedRWF {
  core::TObject* Form = nullptr;
  core::TObject* Selection = nullptr;
  core::tStream* Result = nullptr;
  bool Cancelled = false;
};

// Runs the form file named; a name longer than 255 characters is cut. False when nobody ran it.
bool ExecRWF(const std::string& name, core::TObject* selection);
// The output of a loaded form, owned by the caller; null when nobody ran it.
core::tStream* ExecLoadedRWF(core::TObject* form, core::TObject* selection, bool& cancelled);

}  // namespace cellui

#endif  // CELLUI_REPORT_FORMS_H_
