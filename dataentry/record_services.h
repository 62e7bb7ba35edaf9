// Services the record dialogs, the choice windows and the browsers share: the table a browser
// or a choice window opens.
#ifndef DATAENTRY_RECORD_SERVICES_H_
#define DATAENTRY_RECORD_SERVICES_H_

#include <cstdint>
#include <string_view>

#include "dblayer/dblayer.h"

namespace dataentry {

// The table joined with every table it refers to.
inline constexpr uint16_t kBrJoinRefs = 4;

// The named table of the database (at most 8 characters of the name). With kBrJoinRefs the
// table is merged, on each field of its description text that names another table by its main
// key, with that table, and the referred tables' own references the same way, each table once;
// any other option gives the plain table. The caller owns the table; a failure frees what was
// made and passes on.
dblayer::tTable* GetBrTable(dblayer::tASubd* database, std::string_view name, uint16_t options);

}  // namespace dataentry

#endif  // DATAENTRY_RECORD_SERVICES_H_
