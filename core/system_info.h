// The run's start values: start directory, date and time, taken once when the core
// initialises, and the project's ini file name.
#ifndef CORE_SYSTEM_INFO_H_
#define CORE_SYSTEM_INFO_H_

#include <cstdint>
#include <string>

namespace core {

// Takes the start values from the clock and the current directory and prepares the project
// information. The first of the core's initialisations.
void InitSystemInfo();
// Clears what InitSystemInfo set.
void DoneSystemInfo();

// The current directory at start, CP866, without a trailing separator.
std::string StartDir();
uint16_t StartDate();
int StartDay();
int StartMonth();
int StartYear();
int32_t StartTime();  // seconds since midnight
// The start directory, "/", the project name and ".ini".
std::string ProjectIniFileName();

}  // namespace core

#endif  // CORE_SYSTEM_INFO_H_
