// The cell window's parameters kept in the project configuration file: the position record
// "AD5BJK6R7" (ScreenLeft, ScreenTop, FontWidth, FontHeight) and the size record "A0DXDDOHF"
// (ScreenWidt, ScreenHeit, FontName, FontWeight). Each item is a stored record object with its
// data, so a later version with other fields still loads; fields are matched by name.
#ifndef PROJECT_WINDOW_PARAMS_H_
#define PROJECT_WINDOW_PARAMS_H_

#include <string_view>

#include "core/named_item_file.h"
#include "dblayer/records.h"

namespace project {

enum class tFormRec { kPosition, kSize };

inline constexpr const char* kItemFormPosition = "AD5BJK6R7";
inline constexpr const char* kItemFormSize = "A0DXDDOHF";

dblayer::tMemRecord* CreateFormParamRec(tFormRec which);
// From the live console (size) or from the start-up parameters.
void FillFormParamRec(dblayer::tIARecord& record, tFormRec which, bool live);
// To the live console, or to the parameters the window is created with. The position of a
// window that exists cannot be set (EError).
void SetFormParamFromRec(dblayer::tIARecord& record, tFormRec which, bool live);
// Only when the item is present.
void ReadParamsRec(core::tResFile& file, std::string_view item, tFormRec which, bool live);
void StoreRec(core::tResFile& file, std::string_view item, dblayer::tIARecord& record);

// Any parameter "/SAFE", in any letter case.
bool InSafeMode();
// "/SAFE" first, else the section "System" of a "/CNF:" file.
void ParseFormCommandLineParams();

void InitWindowParams();
void DoneWindowParams();

}  // namespace project

#endif  // PROJECT_WINDOW_PARAMS_H_
