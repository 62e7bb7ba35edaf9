// Printer command sets from the database and markup through the raw command filter. The
// input's lines up to the first empty one are command strings, given in turn to the symbols
// below for printer 1; the rest is the markup printed. The filter's own messages are answers;
// a crash, a hang (a piece that uses nothing) or a read past the text is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "print/print.h"

namespace {

constexpr const char* kSymbols[] = {"ALI", "CFF", "FMT", "NOS", "FFD", "DHG", "LND", "FNT",
                                    "D21", "ELT", "CLB", "SCL", "LFT", "RHT", "UDL", "ROM"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::map<int32_t, std::string> symbols;
  std::vector<print::tCommandRow> rows;
  size_t at = 0;
  int32_t code = 0;
  while (at < input.size()) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (line.empty()) break;
    std::string bytes, params;
    const int32_t wrong = print::StrToCommand(line, &bytes, &params);
    if (wrong < 0 || size_t(wrong) > line.size()) std::abort();
    ++code;
    symbols[code] = kSymbols[(code - 1) % std::size(kSymbols)];
    rows.push_back({uint8_t(1 + code / int32_t(std::size(kSymbols))), code, std::string(line)});
  }
  print::tPrinterFilter filter;
  filter.LoadSets(rows, symbols);
  filter.SetPrinterCode(1);
  std::string text(at < input.size() ? input.substr(at) : std::string_view());
  try {
    while (!text.empty()) {
      const size_t before = text.size();
      std::string out;
      bool page_end = false;
      filter.Convert(text, &out, &page_end);
      if (text.size() >= before) std::abort();
    }
  } catch (const core::Exception&) {
  }
  return 0;
}
