// The template data file read item by item and placed into an in-memory template sheet. The
// input's lines up to the first empty one are the template's rows, cells apart by tabs; the
// rest is the data file. The reader's and the sheet engine's own messages are answers; a
// crash, a hang or a read past the text is a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "print/print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find("\n\n");
  if (split == std::string_view::npos) split = 0;
  print::tMemorySheet template_sheet("S");
  int32_t row = 1;
  for (size_t at = 0; at < split && row <= 200; ++row) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos || end > split) end = split;
    int32_t column = 1;
    for (size_t cell = at; cell <= end && column <= 16; ++column) {
      size_t tab = input.find('\t', cell);
      if (tab == std::string_view::npos || tab > end) tab = end;
      template_sheet.SetCell(row, column, {std::string(input.substr(cell, tab - cell)), false,
                                           false, 0});
      cell = tab + 1;
    }
    at = end + 1;
  }
  const std::string file(split == 0 ? input : input.substr(split + 2));
  core::Objects2::tMemoryStream stream;
  stream.WriteBuffer(file.data(), int32_t(file.size()));
  stream.SetPosition(0);
  std::unique_ptr<print::tMemorySheet> output;
  std::unique_ptr<print::tXLSParameterSearcher> searcher;
  try {
    print::tTXTParameterSearcher items(stream);
    int32_t placed = 0;
    while (items.Next() && ++placed < 2000) {
      if (items.IsSheet()) {
        searcher.reset();
        output = std::make_unique<print::tMemorySheet>(template_sheet);
        searcher = std::make_unique<print::tXLSParameterSearcher>(template_sheet, *output);
        continue;
      }
      if (searcher != nullptr)
        searcher->Replace(items.Level(), items.Name(), items.EndOfLine(), items.Value());
    }
    if (searcher != nullptr) searcher->Clear();
  } catch (const core::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
