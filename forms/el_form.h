// The electronic form: a sheet of cells (texts, aggregates of a table field over a request,
// formulas over other cells) kept in a container of stored objects with a directory by key,
// the "ELFR" container, in a ".ELF" file of its own or inside a diagram file. Playing a form
// writes its cells into a text stream row by row, computing formulas from a record of the
// numeric cells with the formula calculator.
//
// The "ELFR" container at its start in a stream (little-endian; short strings as length byte
// and characters):
//   +0   4  "ELFR"
//   +4   4  size of the container minus 8
//   +8   4  directory offset from the container start
//   +12  …  stored objects, each as the object stream's Put writes it
//   directory: count (2), limit (2), delta (2), per entry position (4, from the container
//   start), size (4), key ss; duplicates flag (1); then 0 (2), title ss, rows (2), columns (2),
//   default cell width (1).
// Keys: one per cell (KeyFld), "ElFldDef" (the definitions) and "ElfParam" (the parameter
// record). A ".ELF" file is 22 zero bytes of identification, then the container.
//
// A form opened for editing works on a copy in memory and writes it back compactly when saved:
// the whole new file is written beside the old one and takes its place, so a failed save
// leaves the form's file as it was.
#ifndef FORMS_EL_FORM_H_
#define FORMS_EL_FORM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sobject.h"
#include "forms/el_field.h"

namespace core {
class tStream;
}
namespace dblayer {
class tMemRecord;
class tSAB;
}
namespace project {
struct tGParamReply;
}

namespace forms {

inline constexpr std::string_view kElfMagic = "ELFR";
inline constexpr std::string_view kDefsKey = "ElFldDef";
inline constexpr std::string_view kParamKey = "ElfParam";
inline constexpr size_t kElfIdSize = 22;

class tElForm : public core::tSObject {
  VT_CLASS(tElForm)
 public:
  // Opens the container at the stream's position, or starts a new form there (rows 21,
  // columns 6, width 10). Takes the stream. No stream raises the logged EError "Ошибка
  // инициализации электронной формы: некорректный поток"; a damaged container the stream's
  // read error. With `work_on_copy` the form works on a copy in memory.
  tElForm(std::unique_ptr<core::tStream> stream, bool work_on_copy);
  ~tElForm() override;
  tElForm(const tElForm&) = delete;
  tElForm& operator=(const tElForm&) = delete;

  // Stores the object under the key, at the end of the data. A failure keeps the former entry
  // and the end of the data; a new entry is removed.
  void Put(core::tSObject* object, std::string_view key);
  // The stored object (the caller owns it), or null when the key is absent.
  core::tSObject* Get(std::string_view key);
  void Delete(std::string_view key);
  bool KeyPres(std::string_view key) const;

  virtual void PutFld(uint16_t row, uint16_t column, tAElField& cell);
  // A new cell owned by the caller, or null. An aggregate whose request lost its table asks
  // whether to replace it by an empty text cell (OK) or leave it out (Cancel, null).
  std::unique_ptr<tAElField> GetFld(uint16_t row, uint16_t column);
  void DeleteFld(uint16_t row, uint16_t column);
  bool PresFld(uint16_t row, uint16_t column);
  std::string SupNameFld(uint16_t row, uint16_t column);
  uint16_t VisLenFld(uint16_t row, uint16_t column);
  void SetVisLenFld(uint16_t row, uint16_t column, uint16_t width);
  // What the editor shows of the cell.
  virtual std::string WWNameFld(uint16_t row, uint16_t column);

  void CopyFromOriginal();
  // Saves the form into its file when it was changed. A form kept read-only raises the logged
  // EError "Форма открыта только для чтения" and writes nothing.
  void CopyToOriginal();
  // Writes the form, after the identification `id`, into the file `name` (made beside it and
  // put in its place; a failure raises the write error and leaves the form as it was), which
  // then becomes the form's file.
  void SaveAsFile(std::string_view name, std::string_view id);
  // No save writes the form's file from now on.
  void KeepReadOnly() { read_only_ = true; }
  bool ReadOnly() const { return read_only_; }

  // A record of an 80-bit real field per numeric cell, named after the cell (the caller's).
  std::unique_ptr<dblayer::tMemRecord> MakeRecord();
  // Writes the cells row by row into `out`. A formula's failure is shown (and logged) as
  // "<error> при расчете поля <cell>. Позиция в строке - <n>"; any other failure is shown and
  // logged too; the text written so far stays.
  void PlayForm(core::tStream& out);

  // The parameter provider of the requests of the form's cells (`form` is the tElForm).
  static void ParamFI(void* form, int operation, std::string_view name, int32_t index,
                      project::tGParamReply& reply);

  const tFldDefCollection& Definitions() const { return *defs_; }
  dblayer::tMemRecord* ParamRecord() const { return params_; }
  // Takes the record over.
  void SetParamRecord(dblayer::tMemRecord* record);
  bool Modified() const { return modified_; }
  void SetModified(bool on = true) { modified_ = on; }
  core::tStream& WorkingStream() const { return *working_; }
  // The file the form was opened on (for a form on a copy), else the working stream.
  core::tStream& FileStream() const { return file_ ? *file_ : *working_; }

  dblayer::tSAB* selection = nullptr;  // not owned
  std::string title;                   // at most 30 characters
  uint16_t rows = 21;
  uint16_t columns = 6;
  uint8_t default_width = 10;

 protected:
  // The display text and value type of a cell's definition (PutFld).
  virtual std::string CellDisplay(const tAElField& cell) { return DisplayText(cell); }
  virtual uint8_t CellValueType(const tAElField& cell) { return ValueType(cell); }

 private:
  struct Entry {
    uint32_t position = 0;  // from the container start
    uint32_t size = 0;
    std::string key;
  };
  // The entry of the key, or null with `index` where it would go.
  Entry* Find(std::string_view key, size_t* index = nullptr);
  void ReadContainer(core::tStream& s, int32_t start);
  // The whole saved file: whatever precedes the container, then the compact container.
  // `head` replaces what precedes the container when given.
  std::string SavedImage(std::vector<Entry>& entries, uint32_t& directory, const std::string* head = nullptr);
  // The display text and value type of a cell's definition.
  static std::string DisplayText(const tAElField& cell);
  static uint8_t ValueType(const tAElField& cell);

  std::unique_ptr<core::tStream> working_;
  std::unique_ptr<core::tStream> file_;  // with a copy: the stream the form was opened on
  dblayer::tMemRecord* params_ = nullptr;  // owned
  std::unique_ptr<tFldDefCollection> defs_;
  std::vector<Entry> directory_;
  bool modified_ = false;
  bool work_on_copy_ = false;
  bool read_only_ = false;
  int32_t start_ = 0;      // the container's start in the working stream
  uint32_t end_ = 12;      // end of the data, from the start
  int32_t file_start_ = 0;
  uint32_t file_directory_ = 0;
};

// Opens a form file: mode 0 for computing (read-only; a missing file shows "В файле нет
// электроной формы" and answers null), any other mode for editing (created when missing, on a
// copy). A file without the identification shows the same message and answers null.
std::unique_ptr<tElForm> LoadElForm(std::string_view name, int mode);

}  // namespace forms

#endif  // FORMS_EL_FORM_H_
