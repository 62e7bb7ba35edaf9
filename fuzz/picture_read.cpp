// Picture files: PNG, BMP or JPEG by their first bytes, read into a bitmap; a refusal is an
// answer, anything else reaching past the input or the pixels is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "print/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  print::tBitmap picture;
  std::string why;
  if (print::ReadGraphic(std::string_view(reinterpret_cast<const char*>(data), size), &picture,
                         &why)) {
    uint32_t sum = 0;
    for (uint32_t pixel : picture.Pixels) sum += pixel;
    if (picture.Pixels.size() != size_t(picture.Width) * size_t(picture.Height)) __builtin_trap();
    (void)sum;
  }
  return 0;
}
