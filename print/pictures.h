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

inline constexpr const char* kMsgBadPictureFile = "Некорректный формат графического файла: \"%s\"";
// Files above this size are not read; pictures above these sizes are refused from their
// headers, before any pixel is allocated.
inline constexpr int64_t kMaxPictureFileBytes = int64_t{64} << 20;
inline constexpr int32_t kMaxPictureSide = 32768;
inline constexpr int64_t kMaxPicturePixels = int64_t{64} << 20;

// A picture in memory: rows top down, each pixel 0xAARRGGBB.
struct tBitmap {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Pixels;
  // The file's own bytes when it was read from one (document formats embed PNG and JPEG as
  // they are).
  std::string Source;
  uint32_t At(int32_t x, int32_t y) const { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
};

// The kinds told apart by a picture's first bytes; anything else is read as JPEG.
enum class tPictureKind { kPng, kBitmap, kJpeg };
tPictureKind PictureKindOf(std::string_view head);

// The picture in `bytes`; false with `why` (the reader's own words) when it is not one.
bool ReadGraphic(std::string_view bytes, tBitmap* picture, std::string* why);
// Reads a picture file: regular files only, opened without waiting, at most
// kMaxPictureFileBytes. Raises EError kMsgBadPictureFile with the name when it cannot.
std::unique_ptr<tBitmap> OpenGraphic(std::string_view file_name);

// The largest rectangle of the picture's proportions inside the frame, centred in it; sizes
// below 1 count as 1. With `no_enlarge`, neither side exceeds the picture's own.
core::TRect MaxScaleRect(const core::TRect& frame, int32_t picture_width,
                         int32_t picture_height, bool no_enlarge);

// The picture resized to width x height (each at least 1): every target pixel is the average
// of the source area it covers, weighted by how much of each source pixel lies inside it.
tBitmap StretchBitmap(const tBitmap& source, int32_t width, int32_t height);
// The picture scaled by `factor`, sizes rounded; null for no picture.
std::unique_ptr<tBitmap> GetScaleBitmap(const tBitmap* source, double factor);

}  // namespace print

#endif  // PRINT_PICTURES_H_
