// The display settings of a computed diagram: what an outside chart viewer needs to draw it
// (chart kind, titles, series and position names, per-series options and the table of values),
// kept in a display file (".SHW"), a resource file of objects holding them under
// "ShowResource".
//
// Stored form (stream type 4354; little-endian; short strings as length byte and characters):
//   reserved (1, 0), chart kind (1), positions P (1), series S (1);
//   file name, title, category axis, value axis: four short strings (absent = empty);
//   series-name presence (4, non-zero when they follow), S short strings;
//   position-name presence (4), P short strings;
//   option presence (4), S pairs of bytes (comparison number, decimals shown);
//   value presence (4), S x P entries of 11 bytes, series by series: the 10-byte real, then the
//   value's field type (9 to 18; 0 = no number at that position).
// The entry in the display file is the 16-bit type 4354 followed by that data.
#ifndef FORMS_SHOW_RES_H_
#define FORMS_SHOW_RES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/resource_file.h"
#include "core/sobject.h"

namespace forms {

inline constexpr int16_t kIdShowRes = 4354;
inline constexpr std::string_view kShowResourceKey = "ShowResource";

struct tShowValue {
  long double value = 0;
  uint8_t type = 0;  // 0: no number
};

class tShowRes : public core::tSObject {
  VT_CLASS(tShowRes)
 public:
  // An empty object for the stream factory.
  tShowRes() = default;
  // Every array allocated (names empty, values 0 of type 0) and the file name set; a count of
  // 0 raises the logged EError "Ошибка инициализации пдсистемы работы с диаграммой".
  tShowRes(uint8_t kind, uint8_t series, uint8_t positions, std::string_view file_name);

  int16_t StoreID() const override { return kIdShowRes; }
  void Store(core::tStream& stream) override;
  // Reads the stored form; an array whose presence word is 0 stays absent.
  void Load(core::tStream& stream) override;

  // Both counts above 0 and every array present, each series' values included.
  bool Valid() const;

  uint8_t reserved = 0;
  uint8_t kind = 0;
  uint8_t positions = 0;
  uint8_t series = 0;
  std::string file_name, title, category_axis, value_axis;
  bool has_position_names = false, has_series_names = false, has_options = false, has_values = false;
  std::vector<std::string> position_names;
  std::vector<std::string> series_names;
  std::vector<std::pair<uint8_t, uint8_t>> options;  // comparison number, decimals shown
  std::vector<std::vector<tShowValue>> values;       // [series][position]
};

// Writes `settings` into the open display file under `key`: the type number, then its data.
void PutShowRes(core::tResourceFile& resource_file, tShowRes& settings, std::string_view key);

// Opens the display file `name` with the stream flags word `flags` (15360, create, when the
// file does not exist). With 15360: writes `settings` when given (true), else answers false.
// Otherwise reads "ShowResource" into `settings` (false when the file holds none). Errors of
// the file and of the resource file pass on.
bool OpenShowFile(std::string_view name, uint16_t flags, std::unique_ptr<tShowRes>& settings);

void InitShowResTypes();

}  // namespace forms

#endif  // FORMS_SHOW_RES_H_
