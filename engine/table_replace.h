// The replace (`znTableReplace`), second half of the packer's road: under exclusive use the
// packed constant part waiting in "$TECHTAB" takes the place of the table's own, together
// with the changes made to the table since its copy was taken, renumbered through the
// number table and enciphered again under their new numbers.
//
// What holds: the table's own files stay whole until the new log is complete in "$TECHTAB";
// the swap (table_pack_swap.h) then deletes the data file first and moves it in last, so a
// crash leaves the old table whole or a broken maintenance that the repair of
// znRepairBreakedMaintenance (mode 1) completes with every change.
#ifndef ENGINE_TABLE_REPLACE_H_
#define ENGINE_TABLE_REPLACE_H_

#include <cstdint>
#include <string>

#include "engine/result_codes.h"

namespace engine {

// 0, or a negative result: -51 the table is not the one packed (or its log went back),
// -31 a packed file missing or empty, -1 a table file that could not be closed or deleted.
tZnResult znTableReplace(const char* path, const char* access_password,
                         const char* second_password);
tZnResult amTableReplace(const std::string& path, const std::string& access_password,
                         const std::string& second_password);

}  // namespace engine

#endif  // ENGINE_TABLE_REPLACE_H_
