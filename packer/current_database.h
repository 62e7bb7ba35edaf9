// The utility's current database: the one main database its commands work on (the packer, the
// archiver, the opening commands of the project), and the engine installs behind it.
#ifndef PACKER_CURRENT_DATABASE_H_
#define PACKER_CURRENT_DATABASE_H_

#include <cstdint>
#include <string_view>

#include "dblayer/dbms.h"

namespace packer {

// Mode 0 exclusive (the other stations' programs are told to end), 1 shared; the shared
// engine runs without transaction mode.
void locZnInstall(std::string_view description_file, uint8_t mode);
// Makes the database of the description file the current one; nothing when it already is.
dblayer::tASubd* OpenAndInstallBD(std::string_view description_file);
// The database OpenAndInstallBD opened; null when none.
dblayer::tASubd* CurrentDataBase();
// Frees the current database (the engine stays as it is).
void CloseCurrentDataBase();
// Opens the database of the description file on the engine installed for it and makes it the
// current one (the old one freed first); null when it was not opened.
dblayer::tASubd* OpenCurrentDataBase(std::string_view description_file);

}  // namespace packer

#endif  // PACKER_CURRENT_DATABASE_H_
