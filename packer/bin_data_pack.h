// The packing of a table that keeps binary data. Its files cannot simply be copied: in the hot
// phase the live table is converted record by record into a new table "<T>_" whose volumes
// receive every resource anew, and two conversion tables remember where each record and each
// resource went. In the exclusive phase the change log written meanwhile is replayed onto the
// new table through them, and the new table takes the live table's place by renames, so that a
// whole table exists at every moment.
#ifndef PACKER_BIN_DATA_PACK_H_
#define PACKER_BIN_DATA_PACK_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/exceptions.h"
#include "core/object_stream.h"
#include "dblayer/dbms.h"
#include "dblayer/records.h"
#include "packer/ext_convertor.h"

namespace packer {

// Raised when some record's binary data could not be carried: the live table stays as it was
// and the run goes on without it.
class EBinPackAbandoned : public core::EError {
 public:
  using core::EError::EError;
  const char* ClassName() const noexcept override { return "EBinPackAbandoned"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

// The problem codes after which a record would keep its row and lose its data.
inline constexpr uint16_t kBinCarryProblems = kConvBatch | kConvAdd | 0x0080 | kConvNoSourceLock |
                                              kConvNoDestLock | kConvBinData;

// One converted resource: where it lay in the live storage and where the new one holds it.
struct tContentsRow {
  int32_t old_start = 0;
  int32_t old_volume = 0;
  int32_t new_start = 0;
  int32_t new_volume = 0;
  int32_t size = 0;
  int32_t stored_size = 0;
  int32_t crc = 0;
};

class tBinDataPackInfo : public core::tSObject {
  VT_CLASS(tBinDataPackInfo)
 public:
  tBinDataPackInfo(dblayer::tASubd* database, dblayer::TSubSchema* live);
  // Drops the new table with its files while it is still owned.
  ~tBinDataPackInfo() override;

  // Moves the new table with its volumes beside the live table; it keeps its name "<T>_".
  void CopyTempTab();
  // The new table in the live table's place: live aside, new in, aside dropped. On a failure
  // the live table is back as it was.
  void SwapBinData();
  // Puts the live table back from aside when an exchange broke off between its two moves.
  void RestoreLive();

  dblayer::tASubd* database = nullptr;
  dblayer::TSubSchema* live_table = nullptr;
  dblayer::TSubSchema* new_table = nullptr;
  uint8_t file_numbers = 0;
  std::array<int32_t, 256> volume_sizes{};
  int64_t log_length = 0;
  // Live record number -> the new table's record number.
  std::map<int32_t, int32_t> numbers;
  // (volume, start) in the live storage -> the resource's row.
  std::map<std::pair<int32_t, int32_t>, tContentsRow> contents;
  uint8_t new_table_owned = 0;

 private:
  std::string AsideName() const;
  // Renames every file of a table, its binary data included; on a failure what had moved
  // goes back and the failure passes on.
  void MoveTable(const std::string& from, const std::string& to);

  // 1 while the live table is set aside and the new one not yet in its place, 2 after.
  uint8_t swap_state_ = 0;
};

// Whether the table of that name keeps binary data.
bool NeedPackZBD(dblayer::tASubd* database, std::string_view name);
// What a run killed in the exchange of a binary table left: the live table is put back whole
// from its files set aside, what of the new table had reached the live name going back under
// the new table's; once the new table was all in place, the rest set aside goes. True when
// anything was left.
bool MendBrokenExchange(dblayer::TSubSchema& live);
// The description "<T>_" beside the live table's, its table directory `path` as descriptions
// hold it, with its files created empty; the caller owns it through DropSubSchema.
dblayer::TSubSchema* CreateTempBinDataTable(std::string_view name, std::string_view path,
                                            dblayer::tASubd* database);
// The hot phase of one binary table: the new table in the table directory `path` filled by
// conversion and packed, and both conversion tables. Conversion problems go to the protocol,
// records the engine rejects into "ConvProb" in `directory`.
std::unique_ptr<tBinDataPackInfo> PackZBD(dblayer::tASubd* database, std::string_view name, std::string_view path,
                                          std::string_view directory, core::tStream* protocol);
// The exclusive phase: the change log since the pack began replayed onto the new table, then
// the exchange. A log shorter than recorded (the table was packed meanwhile) raises.
void CopyNewDiff(tBinDataPackInfo& info);

// The protocol stream FormProtocolMessage writes to; none: it writes nothing.
void SetProtocolStream(core::tStream* protocol);
// One protocol line for a conversion problem of the record.
void FormProtocolMessage(uint16_t flags, int32_t record, int16_t field, dblayer::tIARecord* rec);
// The same line as text.
std::string ProtocolMessageText(uint16_t flags, int32_t record, int16_t field, dblayer::tIARecord* rec);

}  // namespace packer

#endif  // PACKER_BIN_DATA_PACK_H_
