// Reading and writing description files, and the scrambling of the keys they carry.
#ifndef DBLAYER_SCHEMA_FILE_H_
#define DBLAYER_SCHEMA_FILE_H_

#include <string>
#include <string_view>

#include "core/object_stream.h"
#include "core/owned.h"
#include "dblayer/schema.h"

namespace dblayer {

// Opens and reads a description file; the directory becomes the file's own. Raises the
// system's logged EError for a missing file, a file held by maintenance (codes 5, 32, 33, 59)
// and an unknown format; stream errors of a damaged file pass on. Nothing is left half-read.
core::Owned<TSchemaDef> SchemaDefRead(std::string_view file_name);
// From an open stream; sets the directory from the file name.
core::Owned<TSchemaDef> SchemaDefLoad(std::string_view file_name, core::tStream& stream);
// Checks the version tag at the position and reads the description after it.
core::Owned<TSchemaDef> SchemaDefFromStream(core::tStream& stream);

// Creates (or replaces) the file, mode 0640, and writes the description with its name taken
// from the file name; without `name_from_file` the description keeps its own name (a copy).
void SchemaDefWrite(std::string_view file_name, TSchemaDef& def, bool name_from_file = true);
void SchemaDefStore(std::string_view file_name, TSchemaDef& def, core::tStream* stream);
// The version tag and the description.
void SchemaDefToStream(TSchemaDef& def, core::tStream* stream);
// The tag a description is written with ("1.7", "1.8", "1.9" or "2.0").
std::string_view SchemaVersionFor(const TSchemaDef& def);

// Scramble and unscramble a key held as a short string (length byte first), in place.
void CodeKey(uint8_t* key);
void DeCodeKey(uint8_t* key);

}  // namespace dblayer

#endif  // DBLAYER_SCHEMA_FILE_H_
