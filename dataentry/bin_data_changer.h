// Records of tables with binary data: the file a user chooses on the card, or a stream a caller
// hands over, is stored as the record's binary data when the record is posted. `tdchBinData`
// rides on the record's data changer; `ticBinDataDescr` is the card for such tables, whose
// first input is the file to store.
#ifndef DATAENTRY_BIN_DATA_CHANGER_H_
#define DATAENTRY_BIN_DATA_CHANGER_H_

#include <cstdint>
#include <string>

#include "core/object_stream.h"
#include "dataentry/project_changer.h"
#include "dataentry/project_dialog.h"
#include "dblayer/dblayer.h"
#include "print/export_log.h"

namespace dataentry {

// The card's extra first field.
inline constexpr const char* kBinFileField = "Имя файла";
inline constexpr const char* kBinFileLabel = "Файл для сохранения";
inline constexpr uint16_t kBinFileFieldSize = 80;
// Read size of the file being stored.
inline constexpr int32_t kBinFileBuffer = 32768;

class tdchBinData : public core::tSObject, public print::tBinDataFileStore {
  VT_CLASS(tdchBinData)
 public:
  // Takes the table's binary-data definition and installs itself on the changer: it closes
  // with it, answers "L3F68CQF3" and stores the data in the changer's writing step.
  explicit tdchBinData(tdcProject* changer);
  // Forgets a handed-over stream, puts the changer's working table back and frees the
  // extended one.
  ~tdchBinData() override;

  // A stream to store on the next post instead of a chosen file; the caller keeps it.
  void SetFileToStore(core::tStream* data) override { source_ = data; }
  bool HasFileToStore() const { return source_ != nullptr; }
  // The trimmed file name of the extended record; empty without one.
  std::string GetFileName();
  // Puts the extended table (the file name, then the working record's fields) in place of
  // the changer's working table and copies the working values into it.
  void ReplaceSmData();
  // Puts the working table back and copies the extended values into it.
  void RestoreSmData();
  // Direction 0: working into extended, while the extended table is in place. Any other:
  // extended into working, while the working table is in place.
  void SynchronizeSmData(uint8_t direction);

  tdcProject* Changer() const { return changer_; }
  dblayer::tBinDataDef* Def() const { return def_; }
  dblayer::tSimTable* ExtendedTable() const { return extended_; }
  bool Replaced() const { return saved_ != nullptr; }

 private:
  void CreateNewSmData();
  void AnswerFind(core::tEventCall& call);
  void StoreStep(core::tEventCall& call);

  dblayer::tBinDataDef* def_ = nullptr;
  tdcProject* changer_ = nullptr;
  core::tStream* source_ = nullptr;  // handed over; never freed here
  dblayer::tSimTable* saved_ = nullptr;     // the changer's own, while the extended one is in
  dblayer::tSimTable* extended_ = nullptr;  // owned
  bool storing_ = false;  // while the write under the storing step runs
};

// A file pick field's question: the name the file dialog starts with and gives back (empty:
// nothing chosen), and the folder it starts in.
inline constexpr const char* kEvSenseFileSelect = "6SRWNSQHS";
struct tEvent_SenseFileSelect {
  std::string FileName;
  const std::string* StartFolder = nullptr;
};
// Makes a file pick field remember, for the run, where the last binary-data file was chosen:
// the next choice starts in that folder with "*" and that file's extension.
void sfhFileForBinData(core::tSObject* pick);
// The remembered mask (empty: none yet).
std::string& BinFileMask();

// The binary-data changer riding on the object (a data changer), or none.
tdchBinData* FindBinDataChnHandler(core::TObject* object);
// Puts a binary-data changer on a project changer whose table has binary data; none else.
tdchBinData* AttachBinData(tdcProject* changer);

// The card of a binary-data table: for input, edit and duplicate (not in view mode) it is
// built over the extended record, so the file to store comes first; the post carries the
// card's values into the working record.
class ticBinDataDescr : public ticProject {
  VT_CLASS(ticBinDataDescr)
 public:
  explicit ticBinDataDescr(tdchBinData* bin_data);
  bool build_Dialog(int op) override;
  bool post_Change_Rec(int op) override;

 private:
  tdchBinData* bin_data_;
  bool swapped_ = false;
};

}  // namespace dataentry

#endif  // DATAENTRY_BIN_DATA_CHANGER_H_
