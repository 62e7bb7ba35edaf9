// What the layer's record, start-up and checksum units need of the program's open databases:
// the list of open descriptions, the main database, the stream database name and the closing
// of every table handler. The database master registers its databases here; until it exists,
// tests and tools register descriptions themselves.
#ifndef DBLAYER_DB_SERVICES_H_
#define DBLAYER_DB_SERVICES_H_

#include <string>
#include <string_view>

#include "dblayer/schema.h"

namespace dblayer {

// The description stays the caller's; it must be unregistered before it is freed.
void RegisterOpenDatabase(TSchemaDef* def);
void UnregisterOpenDatabase(TSchemaDef* def);
// The first open description whose name equals the name (cut to 8) after case folding.
TSchemaDef* GetSubdDefFromName(std::string_view name);

// The database the program works with; null when none. Its name and directory give the
// description file that a restart of the engine reads.
TSchemaDef* MainDatabase();
void SetMainDatabase(TSchemaDef* def);

// The database name the last table selection read from or wrote to an object stream; the
// records bound to tables find their database by it.
std::string& StreamDataBaseName();

// Closes the handler of every table of every open database.
using TableHandlerCloser = void (*)(TSubSchema& table);
TableHandlerCloser SetTableHandlerCloser(TableHandlerCloser closer);
void CloseAllHandles();

}  // namespace dblayer

#endif  // DBLAYER_DB_SERVICES_H_
