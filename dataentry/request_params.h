// The dialog in which the user enters a request's parameters before it runs.
#ifndef DATAENTRY_REQUEST_PARAMS_H_
#define DATAENTRY_REQUEST_PARAMS_H_

#include <string_view>

#include "dblayer/dblayer.h"

namespace dataentry {

inline constexpr uint16_t kHelpUserParams = 1013;

// The starting values of a parameter record held in memory: dates shown 10 wide; a field
// marked to be preset takes the parameter of its name from the parameter providers, else
// today (a date) or the time now (a time).
void PresetUserParams(dblayer::tIARecord* record);
// True when nothing is to be asked (no record, no field open for change) or the user accepted
// the record's dialog; the dialog edits the record's own values.
bool EnterUserParam(dblayer::tIARecord* record, std::string_view title);

}  // namespace dataentry

#endif  // DATAENTRY_REQUEST_PARAMS_H_
