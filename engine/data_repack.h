// The data repack that may follow an index build: from the statistics the builder gathered,
// whether the data file is better stored trimmed (kStoreTrim) or against a template record
// of the most frequent values (kStoreTemplate), and the rewrite. The new data file and the
// new associator (the same bytes, its record offsets rewritten) are made in "$TECHTAB" and
// swapped in together by the maintenance swap, the data file last, so the live associator is
// never rewritten in place and a crash leaves the old pair or a broken maintenance.
#ifndef ENGINE_DATA_REPACK_H_
#define ENGINE_DATA_REPACK_H_

#include <cstdint>

#include "engine/index_builder.h"
#include "engine/result_codes.h"

namespace engine {

class tTab;

enum class tRepackChoice { kNone, kTrim, kTemplate };

// The decision alone. `last_marked` gets the last field slot the template may mark.
tRepackChoice DecideRepack(const tTab& table, const tRepackStats& stats, uint32_t& last_marked);

// Runs the decision and the repack on a table opened without sharing, its change log empty.
// The change counter since the last repack is 0 afterwards in every case.
tZnResult PackDataIfNeed(tTab& table, const tRepackStats& stats);

// Puts the data file and associator of the table `tech` (in "$TECHTAB", closed, without log
// parts or head) in the place of `table`'s and reopens `table`'s files.
tZnResult ReplaceZDT(tTab& table, const std::string& tech);

}  // namespace engine

#endif  // ENGINE_DATA_REPACK_H_
