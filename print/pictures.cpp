#include "print/pictures.h"

#include <algorithm>
#include <cmath>

namespace print {

core::TRect MaxScaleRect(const core::TRect& frame, int32_t picture_width,
                         int32_t picture_height, bool no_enlarge) {
  const int64_t fw = std::max<int64_t>(int64_t{frame.right} - frame.left, 1);
  const int64_t fh = std::max<int64_t>(int64_t{frame.bottom} - frame.top, 1);
  const int64_t pw = std::max<int32_t>(picture_width, 1);
  const int64_t ph = std::max<int32_t>(picture_height, 1);
  int64_t w = 0, h = 0;
  // pw / fw > ph / fh, compared without division.
  if (pw * fh > ph * fw) {
    w = fw;
    h = std::llround(static_cast<double>(fw) * ph / pw);
  } else {
    h = fh;
    w = std::llround(static_cast<double>(fh) * pw / ph);
  }
  if (no_enlarge) {
    w = std::min(w, pw);
    h = std::min(h, ph);
  }
  const int64_t left = frame.left + (fw - w) / 2;
  const int64_t top = frame.top + (fh - h) / 2;
  return core::Rect(static_cast<int32_t>(left), static_cast<int32_t>(top),
                    static_cast<int32_t>(left + w), static_cast<int32_t>(top + h));
}

}  // namespace print
