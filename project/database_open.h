// What the project services do when a database opens and while the engine installs: the free
// space of the main database's drive is checked, and the engine's installation shows its
// progress (a status-line text with Esc to cancel while it waits, a progress window after).
#ifndef PROJECT_DATABASE_OPEN_H_
#define PROJECT_DATABASE_OPEN_H_

#include "core/named_events.h"

namespace project {

// "5V7O0GKKY": unless a newer handler refused the open, checks the database's drive, then passes.
void hnd_MainDataBaseOpen(core::tEventCall& call);
// "L20PXCZ7L", only while the application exists; always handled.
void hnd_ZnInstallProgress(core::tEventCall& call);

void InitDatabaseOpen();
void DoneDatabaseOpen();

}  // namespace project

#endif  // PROJECT_DATABASE_OPEN_H_
