// Conversion of a whole table into another table of a new layout (an existing, usually empty,
// table): record by record, or through a batch for engine tables, each record's binary data
// carried from whichever storage the source keeps it in into the destination's volumes.
// Records the engine rejects go into the folder "ConvProb" beside a keyless description.
#ifndef PACKER_TABLE_CONVERTOR_H_
#define PACKER_TABLE_CONVERTOR_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_streams.h"
#include "dblayer/bin_data.h"
#include "core/owned.h"
#include "dblayer/table.h"
#include "packer/old_bin_data.h"
#include "packer/record_convertor.h"

namespace packer {

// How the source keeps its binary data.
enum : uint8_t {
  kBinKindNone = 0,
  kBinKindClusters = 1,
  kBinKindLongText = 2,
  kBinKindOneFile = 3,
  kBinKindVersion2 = 4,
  kBinKindVolumes = 5,
};

inline constexpr const char* kConvProblemFolder = "ConvProb";

class tTableConvertor : public core::tSObject {
  VT_CLASS(tTableConvertor)
 public:
  tTableConvertor() = default;
  ~tTableConvertor() override;

  // Takes over both tables; a missing one raises the logged EError. `path` is where "ConvProb"
  // is made (empty: the current directory).
  virtual void CreateWithParam(dblayer::tTable* source, int32_t user, bool physical_copy, tConvErrorProc callback,
                               std::string_view path, dblayer::tTable* dest);
  virtual void Clear();
  virtual TRecordConvertor* CreateRecConv(dblayer::tIARecord* source, dblayer::tIARecord* dest,
                                          tConvErrorProc callback);
  // One record into the destination's buffer, binary data included; not added.
  virtual bool ConvertRecord(int32_t record, bool read_source);
  // Records first..last (0: to the end) added to the destination; the records converted
  // without a problem, or a negative batch error. `written` counts the records the
  // destination took.
  virtual int32_t ConvertTable(int32_t& written, int32_t first, bool bulk, int32_t last);
  // Called before each record's conversion.
  virtual void Made(int32_t) {}
  virtual void Indexing() {}

  // Allowed at creation and the two tables alike (see AreIdentic), with binary data, if any,
  // in the current volumes: ConvertTable then copies the files.
  bool MayCopy() const { return identical_ != 0 && (bin_kind_ == kBinKindNone || bin_kind_ == kBinKindVolumes); }
  // The destination is empty, every record convertor copies its fields as they are, both are
  // engine or code tables of one kind, other files than each other's, under the same key.
  bool AreIdentic();

  dblayer::tIARecord* GetDestRec();
  // The source's record count when the last ConvertTable began: the snapshot it iterated, which
  // a check of the converted count compares with (the live table may have grown since).
  int32_t SnapshotCount() const { return snapshot_count_; }
  bool MayConvert() const { return may_convert_ != 0; }
  uint8_t BinDataKind() const { return bin_kind_; }
  void SetErrorMethod(tConvErrorMethod method);
  const std::string& Path() const { return path_; }
  dblayer::tTable* Source() const { return source_; }
  dblayer::tTable* Dest() const { return dest_; }

 protected:
  void InformAboutError(uint16_t code, int32_t record);
  // Makes the whole-record convertor (through CreateRecConv); a derived class that converts
  // nested records adds their convertors here after the inherited step.
  virtual void BuildRecConvertors(tConvErrorProc callback);
  // Binds each nested record convertor to the field of the whole records that carries the
  // nested record's name; one whose field either record lacks is not run.
  virtual void SetBuffers();
  virtual void InitConvTabSupport();
  virtual void FinalizeConvTabSupport();
  // The source's files put in place of the destination's; the tables are closed first.
  virtual bool FisicalCopy();
  // Takes the convertor over. `field` names the field of both whole records holding the
  // nested record; empty: the nested destination record's own name.
  void AddRecConv(TRecordConvertor* convertor, std::string_view field = {});
  int RecConvCount() const { return static_cast<int>(convertors_.size()); }
  TRecordConvertor* RecConv(int i) const { return convertors_.at(static_cast<size_t>(i)); }
  tConvErrorProc Callback() const { return callback_; }
  int32_t UserValue() const { return user_; }

 private:
  friend struct tConvBatchContext;
  // Carries the record's binary data; raises what the storages raise.
  void CarryBinData();
  bool SourceRefersToData();
  void WriteData(core::tStream* stream, int32_t size, uint8_t flags, bool as_resource, uint32_t crc = 0);
  void ClearRec();
  // The engine's reject table into "ConvProb"; when it cannot go there, the program log says
  // so for the `rejected` records.
  void MoveRejects(int32_t rejected);

  tConvErrorProc callback_ = nullptr;
  tConvErrorMethod error_method_;
  uint8_t may_convert_ = 0;
  uint8_t identical_ = 0;
  std::string cluster_table_name_;
  std::string cluster_reference_;
  int16_t src_start_ = -1, src_stored_ = -1, src_volume_ = -1, src_memo_ = -1, src_reference_ = -1;
  // Records of each key in the cluster table: a chain read must hold them all.
  std::map<std::string, int32_t> cluster_counts_;
  dblayer::tTable* cluster_table_ = nullptr;
  core::Owned<core::tDosStream> one_file_;
  core::Owned<tBinData4Storage> storage4_;
  dblayer::tBinDataDef* src_def_ = nullptr;
  dblayer::tBinDataDef* dest_def_ = nullptr;
  core::Owned<dblayer::tBinDataStorage> src_storage_;
  core::Owned<dblayer::tBinDataStorage> dest_storage_;
  dblayer::tTable* dest_ = nullptr;
  dblayer::tTable* source_ = nullptr;
  std::vector<TRecordConvertor*> convertors_;
  // Per convertor: the field that carries its nested record, and whether it is bound.
  std::vector<std::string> nested_fields_;
  std::vector<uint8_t> bound_;
  std::string path_;
  int32_t user_ = 0;
  uint8_t bin_kind_ = kBinKindNone;
  // The source has reference fields of some storage, whether or not it can be read.
  uint8_t source_has_refs_ = 0;
  uint8_t reader_ready_ = 0;
  int32_t snapshot_count_ = 0;
};

}  // namespace packer

#endif  // PACKER_TABLE_CONVERTOR_H_
