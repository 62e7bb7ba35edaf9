/*
 * Fits a picture into a frame and resamples bitmaps, keeping no state between calls. MaxScaleRect
 * works on sizes alone and touches no pixels. GetScaleBitmap turns a factor into target sizes and
 * leaves the rest to StretchBitmap, which has Spans work out the weights once per axis and
 * multiplies the two for each target pixel.
 */
#include "print/pictures.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace print {

core::TRect MaxScaleRect(const core::TRect& frame, int32_t picture_width,
                         int32_t picture_height, bool no_enlarge) {
  // The subtraction runs in 64 bits so that edges far apart cannot overflow, and sizes of at least
  // 1 keep the divisions below defined. A 400 x 100 picture in a 200 x 100 frame compares 40000 >
  // 20000, so w is 200, h is 50 and the top margin is 25.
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
  // Both sides were scaled by one factor, so apart from rounding they pass the picture's own size
  // together, and cutting both keeps the proportions.
  if (no_enlarge) {
    w = std::min(w, pw);
    h = std::min(h, ph);
  }
  const int64_t left = frame.left + (fw - w) / 2;
  const int64_t top = frame.top + (fh - h) / 2;
  return core::Rect(static_cast<int32_t>(left), static_cast<int32_t>(top),
                    static_cast<int32_t>(left + w), static_cast<int32_t>(top + h));
}

namespace {

// For each target cell along one axis, the source cells it covers and their weights.
struct tSpan {
  int32_t first = 0;
  std::vector<double> weights;
};

std::vector<tSpan> Spans(int32_t from, int32_t to) {
  std::vector<tSpan> spans(static_cast<size_t>(to));
  // Going from 3 to 2 the step is 1.5: cell 0 takes source 0 with weight 1 / 1.5 and source 1 with
  // 0.5 / 1.5, so the weights of a cell add up to 1.
  const double step = static_cast<double>(from) / to;
  for (int32_t i = 0; i < to; ++i) {
    const double start = i * step, end = std::min<double>((i + 1) * step, from);
    tSpan& span = spans[static_cast<size_t>(i)];
    span.first = static_cast<int32_t>(std::floor(start));
    for (int32_t s = span.first; s < from && s < end; ++s) {
      const double covered = std::min<double>(s + 1, end) - std::max<double>(s, start);
      span.weights.push_back(covered / step);
    }
  }
  return spans;
}

}  // namespace

tBitmap StretchBitmap(const tBitmap& source, int32_t width, int32_t height) {
  tBitmap out;
  out.Width = std::max(width, 1);
  out.Height = std::max(height, 1);
  out.Pixels.assign(size_t(out.Width) * size_t(out.Height), 0xFF000000u);
  // An empty source leaves the opaque black fill at the asked size.
  if (source.Width < 1 || source.Height < 1) return out;
  const std::vector<tSpan> xs = Spans(source.Width, out.Width);
  const std::vector<tSpan> ys = Spans(source.Height, out.Height);
  for (int32_t y = 0; y < out.Height; ++y) {
    const tSpan& sy = ys[size_t(y)];
    for (int32_t x = 0; x < out.Width; ++x) {
      const tSpan& sx = xs[size_t(x)];
      double sum[4] = {0, 0, 0, 0};
      for (size_t j = 0; j < sy.weights.size(); ++j) {
        for (size_t i = 0; i < sx.weights.size(); ++i) {
          const double w = sy.weights[j] * sx.weights[i];
          const uint32_t p = source.At(sx.first + int32_t(i), sy.first + int32_t(j));
          for (int c = 0; c < 4; ++c) sum[c] += w * ((p >> (8 * c)) & 0xFF);
        }
      }
      uint32_t pixel = 0;
      for (int c = 0; c < 4; ++c) {
        const long v = std::clamp<long>(std::lround(sum[c]), 0, 255);
        pixel |= static_cast<uint32_t>(v) << (8 * c);
      }
      out.Pixels[size_t(y) * size_t(out.Width) + size_t(x)] = pixel;
    }
  }
  return out;
}

std::unique_ptr<tBitmap> GetScaleBitmap(const tBitmap* source, double factor) {
  if (source == nullptr) return nullptr;
  const auto scaled = [factor](int32_t size) {
    // The clamp comes before the cast, because converting a double outside the int32_t range is
    // undefined.
    return static_cast<int32_t>(std::clamp<double>(std::round(size * factor), 1, kMaxPictureSide));
  };
  return std::make_unique<tBitmap>(
      StretchBitmap(*source, scaled(source->Width), scaled(source->Height)));
}

}  // namespace print
