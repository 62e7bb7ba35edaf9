// The table browser's search lines: the cells of a plain table browser's line laid out from
// the record's bytes. The library's own header.
#ifndef BROWSERS_ZN_SEARCH_H_
#define BROWSERS_ZN_SEARCH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "dblayer/dblayer.h"

namespace browsers {

class tZnBrowser;

// One column's cell of the line, formed as the browser's GetColStr forms it: integer and text
// fields of a record without its format straight from the field's bytes, the rest through
// the record's display text.
class tCellFormer {
 public:
  tCellFormer(tZnBrowser* browser, int column);
  // Appends the cell for the record in the table's buffer.
  void Append(std::string& line);
  bool Direct() const { return kind_ == kInteger || kind_ == kAsciz; }

 private:
  enum Kind : uint8_t { kGeneral, kEmpty, kInteger, kAsciz };
  tZnBrowser* browser_;
  int column_;
  uint16_t field_ = 0;
  int width_ = 0;
  bool separated_ = false;
  Kind kind_ = kGeneral;
  dblayer::tIARecord* rec_ = nullptr;
  uint8_t type_ = 0;
  uint8_t number_width_ = 0;
  bool show_zero_ = false;
  uint32_t length_ = 0;
  std::vector<uint8_t> raw_;
};

// The cells of a browser's columns, in order.
std::vector<tCellFormer> CellFormersOf(tZnBrowser* browser);
// The full line of the record in the table's buffer (cut at the widest line).
void FormSearchLine(std::vector<tCellFormer>& cells, std::string& text);

}  // namespace browsers

#endif  // BROWSERS_ZN_SEARCH_H_
