// The table files' side of the fuzz targets: a small seed table made once with the engine's
// own writers, and one run of the public table routines over a copy of it in which one file
// is the fuzzed one.
#ifndef FUZZ_TABLE_SUPPORT_H_
#define FUZZ_TABLE_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace fuzz {

// The files of the seed table by kind (engine::kTfHead .. kTfImages): NAME text 10 (a key
// with duplicates), CODE long word (a unique key), QTY long int; twelve records in the
// constant part with its indexes, then three added, two changed and one deleted in its log.
const std::map<int, std::vector<uint8_t>>& SeedTableFiles();

// Writes the seed table as "T" in a fresh directory with its file of `kind` replaced by the
// bytes (header CRCs of the associator and the data file put right, so that the fuzzer gets
// past them), reads it through the public routines: its head alone, the open table, every
// record, key searches and result sets, then the table check; closes and cleans up.
void RunTable(int kind, const uint8_t* data, size_t size);

// The index area of the seed table's first indexed key.
std::vector<uint8_t> SeedIndexArea();
// The seed table's associator with the index area of its first indexed key replaced by the
// bytes (the key heads after it moved along).
std::vector<uint8_t> AssocWithIndex(const uint8_t* data, size_t size);

}  // namespace fuzz

#endif  // FUZZ_TABLE_SUPPORT_H_
