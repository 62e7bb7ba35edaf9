// A diagram: an electronic form whose grid has a fixed meaning. Row 1 holds the position labels,
// column 1 the series (series i is row i + 1, position j column j + 1), every other cell one
// value of one series at one position: an aggregate of a table field over a request, or a
// formula over other values. Diagram-wide data (database, chart kind, titles, the common
// restriction) rides along in the form's container under "DiagramData".
//
// The ".SDF" file: 23 bytes of identification (the project name, " Diagram File", LF CR, cut to
// 23 and padded with zero bytes), then the "ELFR" container (forms/el_form.h).
//
// Cells by place: a series cell holds the series name, an extra restriction (request and
// processed field), flag 0x0001 "not shown" and decimals = comparison number × 10 + decimals
// shown; a position cell its label and an extra restriction; a value cell its kind (1 count ..
// 5 minimum, 6 formula), request, processed field, formula text and the restriction bits
// 0x0001 series, 0x0002 column, 0x0004 common, 0x0008 outside selection.
//
// Stored diagram data (type 65432; little-endian; short strings as length byte and characters):
//   database name ss, chart kind (1), version (1; 1 now, 0 in older files), title ss,
//   category axis ss, value axis ss, common functional (1), processed field ss, presence (4,
//   non-zero when a request follows), the common restriction as an object.
// On disk, never renumber.
#ifndef FORMS_DIAGRAM_H_
#define FORMS_DIAGRAM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "forms/el_form.h"
#include "forms/show_res.h"

namespace dblayer {
class TSubSchema;
class tSAB;
}  // namespace dblayer

namespace forms {

inline constexpr int16_t kIdDiagramData = static_cast<int16_t>(65432);
inline constexpr std::string_view kDiagramDataKey = "DiagramData";
inline constexpr size_t kDiagramIdSize = 23;
// The data version this system writes; a higher one is opened read-only.
inline constexpr uint8_t kDiagramVersion = 1;
inline constexpr int kDiagramMaxSeries = 50;
inline constexpr int kDiagramMaxPositions = 50;

// Restriction bits of a value cell; the "not shown" bit of a series.
enum : uint16_t { kUseSeries = 0x0001, kUseColumn = 0x0002, kUseCommon = 0x0004, kUseOutside = 0x0008 };
inline constexpr uint16_t kSeriesHidden = 0x0001;

// Result codes of OpenDiagram.
enum : int { kDiagramOpened = 0, kDiagramNoFile = 1, kDiagramOtherDatabase = 3, kDiagramNotOurs = 4 };

// "Гистограмма", "График", "Круговая", "Столбиковая"; empty past 3.
std::string ChartKindName(uint8_t kind);

class tDiagramData : public core::tSObject {
  VT_CLASS(tDiagramData)
 public:
  // The open database's name, kind 0, version 1.
  tDiagramData();
  ~tDiagramData() override;

  int16_t StoreID() const override { return kIdDiagramData; }
  void Store(core::tStream& stream) override;
  // A stored object other than a request where the request goes raises the stream's error.
  void Load(core::tStream& stream) override;

  // Takes the request over (the former one freed).
  void SetRequest(requests::tRootReq* request);
  requests::tRootReq* Request() const { return request_; }

  std::string database;
  uint8_t kind = 0;
  uint8_t version = kDiagramVersion;
  std::string title, category_axis, value_axis;
  uint8_t functional = 0;  // 0 count .. 4 minimum
  std::string field;

 private:
  requests::tRootReq* request_ = nullptr;
};

class tDiagram : public tElForm {
  VT_CLASS(tDiagram)
 public:
  // Opens the form on the stream (taken), its data (new data when absent; a common restriction
  // whose table is gone is dropped with a message, the rest kept) and the highest row and
  // column in use. For editing: works on a copy, sets up the grid (10 series and 12 positions
  // for an empty one) and converts version-0 data. Data of a higher version than this system
  // knows is shown a message and kept read-only.
  tDiagram(std::unique_ptr<core::tStream> stream, bool editing);
  ~tDiagram() override;

  // Marks the diagram changed, sets the grid's rows and columns and the default width
  // min(20, 255 div columns), which every defined cell takes.
  void Setup(uint16_t rows, uint16_t columns);
  // The highest row and column over the definitions.
  void DefMax();
  // Converts the restriction flags of version-0 data.
  void CheckVersion();

  // Raises the highest row and column, clears the text of a value cell that is not a formula,
  // and names the cell after its place.
  void PutFld(uint16_t row, uint16_t column, tAElField& cell) override;
  // Asks "Очистить поле "N"?" and, when a formula refers to the cell, once more; on Yes both
  // times the cell goes. False when it stays.
  bool DeleteFld(uint16_t row, uint16_t column);
  // Whether a formula cell other than this one shows the cell's name in its display text (the
  // first such in key order named in `name`).
  bool LinkFld(uint16_t row, uint16_t column, std::string& name);
  // An 80-bit real field per value cell (not a text) outside row 1 and column 1, named after
  // the cell, in definition order.
  std::unique_ptr<dblayer::tMemRecord> MakeRecord();
  // The cell's display text.
  std::string WWNameFld(uint16_t row, uint16_t column) override;

  // Stores the data and writes the diagram into its file.
  void Save();
  // Writes the diagram into a new file, which then becomes its file.
  void SaveAs(std::string_view name);

  tDiagramData& Data() { return *data_; }
  uint8_t max_row = 0, max_column = 0;

 protected:
  std::string CellDisplay(const tAElField& cell) override;
  uint8_t CellValueType(const tAElField& cell) override;

 private:
  std::unique_ptr<tDiagramData> data_;
};

// The identification of the project's diagram files, 23 bytes.
std::string GetFileID();
// Opens a diagram file: `code` answers kDiagramOpened, or kDiagramNoFile (missing, not for
// editing), kDiagramOtherDatabase (made for another database) or kDiagramNotOurs (another
// identification, compared on 23 characters) with null. A missing file is made for editing.
// Errors of the file pass on.
std::unique_ptr<tDiagram> OpenDiagram(std::string_view name, bool editing, std::string_view id, int& code);

// The first table description of the open database with flag bit 0x0001; null when none.
dblayer::TSubSchema* FirstTable();
// An empty root request on the table with the form as its parameter provider; null when none
// could be made.
requests::tRootReq* MakeNilReq(dblayer::TSubSchema* table, tElForm* form);

// Computes the diagram into new display settings, or null after a message ("Должна быть
// заполнена ...", "Невозможно вычислить поле ...!", "Вычисление прервано пользователем!",
// "Неизвестная ошибка!") or a cancelled parameter question. `outside` (not owned) narrows the
// value cells with flag 0x0008. A formula's error passes on.
std::unique_ptr<tShowRes> CalcForm(tDiagram& diagram, dblayer::tSAB* outside);

void InitDiagramTypes();

}  // namespace forms

#endif  // FORMS_DIAGRAM_H_
