// Picture files: PNG, BMP and JPEG read into one bitmap form, and the fitting of a picture
// into a rectangle. Included by print/print.h; use that header.
#ifndef PRINT_PICTURES_H_
#define PRINT_PICTURES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"

namespace print {

// The largest rectangle of the picture's proportions inside the frame, centred in it; sizes
// below 1 count as 1. With `no_enlarge`, neither side exceeds the picture's own.
core::TRect MaxScaleRect(const core::TRect& frame, int32_t picture_width,
                         int32_t picture_height, bool no_enlarge);

}  // namespace print

#endif  // PRINT_PICTURES_H_
