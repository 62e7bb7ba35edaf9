// Photos re-encoded as JPEG under a byte limit: the quality for a ratio of picture bytes to the
// limit, the quality-and-scaling sequence, and the encoder it uses (libjpeg, or one a test puts
// in its place).
#ifndef DATAENTRY_PHOTO_JPEG_H_
#define DATAENTRY_PHOTO_JPEG_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "print/print.h"

namespace dataentry {

inline constexpr const char* kMsgBadPhotoFormat = ". Некорректный формат файла.";

// A picture's bytes as JPEG at a quality of 10 to 100.
using tJpegEncoder = std::function<std::string(const print::tBitmap&, int quality)>;

// libjpeg at the quality given, 24-bit pixels, the alpha dropped.
std::string LibJpegEncode(const print::tBitmap& picture, int quality);

// The JPEG quality for raw = width x height x 3 against the limit.
int EstimateCompressionQuality(int64_t raw_size, int64_t limit);

// Writes `source` (a BMP or a JPEG picture) into `target` as JPEG of at most `limit` bytes where
// the steps of quality and scaling reach it; a JPEG source of at most the limit is copied as it
// is, an empty source writes nothing. A source that cannot be decoded raises EError with the
// reader's words and kMsgBadPhotoFormat, written to the log without the call stack.
void LimitJpegSize(std::string_view source, int64_t limit, std::string* target,
                   const tJpegEncoder& encode = LibJpegEncode);

}  // namespace dataentry

#endif  // DATAENTRY_PHOTO_JPEG_H_
