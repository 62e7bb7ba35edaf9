// The start-up handlers every program of the framework runs through: "EKHV7D0J7" reads the
// window parameters from the project configuration file, runs the program and writes the
// project configuration back; "KQ57V87TC" reads the project configuration and starts the
// maintenance watcher and the clock check; "9PSOCWV8H" applies changed settings.
#ifndef PROJECT_STARTUP_H_
#define PROJECT_STARTUP_H_

#include <string>

#include "core/named_events.h"

namespace project {

// The project's file name with ".CNF".
std::string ConfigFileName();

void hnd_ApplicationExecute(core::tEventCall& call);
void hnd_BeforeApplicationRun(core::tEventCall& call);
void hnd_ConfigurationChanged(core::tEventCall& call);

// "ВрАктивФон" when above 0, else 1000 ms.
void ResetBackgroundSleepTime();
uint32_t BackgroundSleepTime();
// The setting "РазрБуфWin" as last applied.
bool WindowsClipboardAllowed();

void InitStartup();
void DoneStartup();

}  // namespace project

#endif  // PROJECT_STARTUP_H_
