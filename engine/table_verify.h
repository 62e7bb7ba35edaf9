// Verification of one table without changing it: its change log (entries against record
// versions and the counters of the log head), its constant part (associator against data
// file, record numbers, field values, the running checksum), optionally its index checksums
// and that every unique key is unique. A problem of the constant part is also described in
// the verification log "znvrfy.log".
#ifndef ENGINE_TABLE_VERIFY_H_
#define ENGINE_TABLE_VERIFY_H_

#include <cstdint>
#include <string>

#include "engine/table.h"

namespace engine {

// Flags of znTableVerify.
enum : uint32_t {
  kVerifyIndexBuild = 0x01,  // compare every index with the one a rebuild would write
  kVerifyUnique = 0x02,
  kVerifyIndexCrc = 0x200,
};

// Opens the table itself (mode 0), checks, closes it on every way out. 0, or the code of the
// first problem: -80 log, -12 associator/data, -92/-93/-94 a record of the constant part,
// -25 a duplicate unique key.
tZnResult znTableVerify(const std::string& path, const std::string& access_password,
                        const std::string& second_password, uint32_t flags);

tZnResult amVerifyDiff(tTab& table);
tZnResult amVerifyConst(tTab& table, bool with_index_builder);
void amVerifyIndexCRC(tTab& table);
tZnResult amVerifyUniq(tTab& table);

}  // namespace engine

#endif  // ENGINE_TABLE_VERIFY_H_
