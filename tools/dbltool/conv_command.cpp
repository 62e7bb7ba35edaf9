// dbltool conv: the column text of a value given as text, through the converter table.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/byte_codes.h"
#include "dblayer/dblayer.h"
#include "tools/dbltool/commands.h"

namespace dbltool {

namespace {

// Turns a value typed as text into the bytes a field of the given type holds, then prints the
// column text the layer makes of them. The type picks how the buffer is filled: characters, a
// pointer, a converted real, a code, hexadecimal bytes or a whole number. Bad arguments end with a
// message and 1 before the layer is asked for the text.
bool ToNumber(const std::string& text, long long& v) {
  char* end = nullptr;
  v = std::strtoll(text.c_str(), &end, 0);
  return !text.empty() && *end == '\0';
}

}  // namespace

int Conv(const Args& args) {
  long long type = 0, width = 0, flags = 0, extra = 0;
  if (!ToNumber(args[0], type) || type < 0 || type > 22 || !ToNumber(args[2], width) ||
      width < 0 || width > 255 || !ToNumber(args[3], flags)) {
    std::puts("conv: TYPE is 0 to 22, WIDTH 0 to 255, FLAGS a number");
    return 1;
  }
  if (args.size() > 4 && !ToNumber(args[4], extra)) {
    std::puts("conv: EXTRA is a number");
    return 1;
  }
  const std::string value = Arg(args[1]);
  const std::string picture = args.size() > 5 ? Arg(args[5]) : std::string();
  const auto code = static_cast<uint8_t>(type);
  // Zero-filled and 300 bytes longer than the value, so a type 1 text keeps a zero byte after it,
  // and a length byte plus 255 characters fits even when the value is short.
  std::vector<uint8_t> raw(value.size() + 300, 0);
  const char* memo = nullptr;
  const void* data = raw.data();
  long long number = 0;
  switch (code) {
    case 1: std::memcpy(raw.data(), value.data(), value.size()); break;
    case 5:
      memo = value.c_str();
      // A memo is handed over as the address of a pointer to its text, so value must live until
      // ValueToText returns.
      data = &memo;
      break;
    case 6:
      raw[0] = static_cast<uint8_t>(std::min<size_t>(value.size(), 255));
      std::memcpy(raw.data() + 1, value.data(), raw[0]);
      break;
    case 14: case 15: case 16: case 17: case 18: {
      const long double x = std::strtold(value.c_str(), nullptr);
      dblayer::NumericConvert(&x, dblayer::ftExtended, raw.data(), code);
      break;
    }
    case 21:
      if (!core::StrToCode(value, static_cast<size_t>(extra & 0xFF), raw.data())) {
        std::puts("conv: not a code");
        return 1;
      }
      break;
    case 22:
      if (!core::StrToBinary(value, raw.data(), 255)) {
        std::puts("conv: not hexadecimal");
        return 1;
      }
      break;
    default:
      if (!value.empty() && !ToNumber(value, number)) {
        std::puts("conv: VALUE is a number for this type");
        return 1;
      }
      // Lowest byte first: 258 becomes 02 01 and six zero bytes, and -1 becomes eight FF bytes. An
      // empty value leaves number at 0.
      for (int i = 0; i < 8; ++i) raw[static_cast<size_t>(i)] = static_cast<uint8_t>(number >> (8 * i));
      break;
  }
  Print(dblayer::ValueToText(code, data, static_cast<uint16_t>(width), static_cast<uint32_t>(flags),
                             picture, static_cast<uint32_t>(extra)));
  return 0;
}

}  // namespace dbltool
