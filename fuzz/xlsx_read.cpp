// OOXML workbooks read by the spreadsheet back end, each sheet then moved about as the
// template report moves rows (rows inserted, copied and deleted) and the workbook written
// again. The back end's own messages are answers; a crash, a hang or a read past the bytes is
// a fault.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "print/print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    print::tOoxmlSpreadsheet app;
    auto source = app.ReadWorkbook(bytes, "fuzz.xlsx");
    auto book = app.NewWorkbook();
    for (size_t i = 0; i < source->SheetCount() && i < 8; ++i) {
      print::tSheet& sheet = book->AddSheetCopy(source->Sheet(i));
      int32_t row = 1, column = 1;
      if (sheet.NextTextCell(&row, &column, print::kSheetMaxRows, print::kSheetMaxColumns))
        sheet.SetCellText(row, column, sheet.CellText(row, column) + "#1");
      sheet.InsertRows(2, 2);
      sheet.CopyRows(source->Sheet(i), 1, 3, 2);
      sheet.DeleteRows(4, 5);
      sheet.AddPageBreak(3);
    }
    book->DeleteSheet(0);
    const std::string written = dynamic_cast<print::tOoxmlWorkbook&>(*book).Bytes();
    (void)app.ReadWorkbook(written, "again.xlsx");
  } catch (const core::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
