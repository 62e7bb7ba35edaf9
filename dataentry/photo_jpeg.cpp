// JPEG compression of photos under a byte limit.
#include "dataentry/photo_jpeg.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <csetjmp>

#include "core/exceptions.h"

namespace dataentry {

namespace {

// Encodes pictures with libjpeg and searches for a quality and size that bring a photo under a
// byte limit. LimitJpegSize decodes the source, scales a very large picture down, takes a first
// quality from EstimateCompressionQuality and then lowers it step by step, calling the encoder
// each time. LibJpegEncode is the default encoder; it runs Encode, where a libjpeg error jumps
// back to the setjmp point and becomes an exception only after the jump has ended.
struct tJpegError {
  // Must stay the first member: OnJpegError casts libjpeg's pointer to this manager back to the
  // whole tJpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process, and this handler must not return either, so it jumps
// back into Encode.
void OnJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<tJpegError*>(info->err)->jump, 1);
}

// Everything the encoder allocates lives outside the jump's frame, so a long jump frees it.
struct tJpegOut {
  // Zeroed, so that jpeg_destroy_compress finds no memory manager and does nothing if creation
  // never got that far.
  jpeg_compress_struct info{};
  tJpegError error{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<unsigned char> row;
  ~tJpegOut() {
    jpeg_destroy_compress(&info);
    // Given a null pointer, jpeg_mem_dest allocates the output with malloc, hence free.
    std::free(buffer);
  }
};

bool Encode(tJpegOut& out, const print::tBitmap& picture, int quality) {
  out.info.err = jpeg_std_error(&out.error.mgr);
  out.error.mgr.error_exit = OnJpegError;
  // The jump target has to be set before the first libjpeg call that can fail.
  if (setjmp(out.error.jump) != 0) return false;
  jpeg_create_compress(&out.info);
  jpeg_mem_dest(&out.info, &out.buffer, &out.size);
  out.info.image_width = JDIMENSION(picture.Width);
  out.info.image_height = JDIMENSION(picture.Height);
  out.info.input_components = 3;
  out.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&out.info);
  jpeg_set_quality(&out.info, quality, TRUE);
  jpeg_start_compress(&out.info, TRUE);
  out.row.resize(size_t(picture.Width) * 3);
  for (int32_t y = 0; y < picture.Height; ++y) {
    for (int32_t x = 0; x < picture.Width; ++x) {
      const uint32_t p = picture.At(x, y);
      // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xFF112233 gives
      // the bytes 11 22 33.
      out.row[size_t(x) * 3] = uint8_t(p >> 16);
      out.row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
      out.row[size_t(x) * 3 + 2] = uint8_t(p);
    }
    JSAMPROW rows[1] = {out.row.data()};
    jpeg_write_scanlines(&out.info, rows, 1);
  }
  jpeg_finish_compress(&out.info);
  return true;
}

// Widened before multiplying: 30000 by 30000 pixels make 2,700,000,000 bytes, more than 32 signed
// bits hold.
int64_t RawSize(const print::tBitmap& b) { return int64_t(b.Width) * int64_t(b.Height) * 3; }

[[noreturn]] void RaiseBadFormat(const std::string& why) {
  core::EError e(why + kMsgBadPhotoFormat, true);
  e.SetWriteStack(false);
  core::Raise(std::move(e));
}

}  // namespace

std::string LibJpegEncode(const print::tBitmap& picture, int quality) {
  if (picture.Width < 1 || picture.Height < 1) return {};
  tJpegOut out;
  if (!Encode(out, picture, quality)) core::RaiseLogged("Ошибка сжатия изображения в формат JPEG.");
  return std::string(reinterpret_cast<const char*>(out.buffer), out.size);
}

// The bounds are exclusive: 30,000,000 raw bytes against a limit of 1,000,000 give a ratio of 30
// and quality 75, while a ratio of exactly 10 still gives 100.
int EstimateCompressionQuality(int64_t raw_size, int64_t limit) {
  const double r = double(raw_size) / double(limit < 1 ? 1 : limit);
  if (r > 100) return 10;
  if (r > 50) return 25;
  if (r > 40) return 50;
  if (r > 25) return 75;
  if (r > 10) return 90;
  return 100;
}

void LimitJpegSize(std::string_view source, int64_t limit, std::string* target,
                   const tJpegEncoder& encode) {
  // Cleared before the source is read, so `source` must not be a view into `target`.
  target->clear();
  if (source.empty()) return;
  if (limit < 1) limit = 1;
  const bool bitmap = print::PictureKindOf(source) == print::tPictureKind::kBitmap;
  auto picture = std::make_unique<print::tBitmap>();
  std::string why;
  // Anything but a bitmap is read as JPEG: a PNG photo is not one the tables keep.
  if (!bitmap && print::PictureKindOf(source) != print::tPictureKind::kJpeg)
    RaiseBadFormat(core::Format("Not a JPEG file: starts with 0x%02x 0x%02x", uint8_t(source[0]),
                                source.size() > 1 ? uint8_t(source[1]) : 0));
  // Decoding comes before the size test, so a small JPEG that cannot be read raises an error
  // instead of being copied.
  if (!print::ReadGraphic(source, picture.get(), &why)) RaiseBadFormat(why);
  if (!bitmap && int64_t(source.size()) <= limit) {
    target->assign(source);
    return;
  }
  int64_t raw = RawSize(*picture);
  const double r = double(raw) / double(limit);
  // Aims at a ratio of about 50. A ratio of 800 gives the factor 1 / sqrt(16) = 0.25, which on
  // both sides leaves a sixteenth of the pixels.
  if (r > 200) {
    picture = print::GetScaleBitmap(picture.get(), 1 / std::sqrt(r / 50));
    raw = RawSize(*picture);
  }
  int quality = EstimateCompressionQuality(raw, limit);
  std::string out = encode(*picture, quality);
  if (int64_t(out.size()) > limit) {
    // Here the estimate was 10, with no quality left to give up, so the picture shrinks instead: a
    // ratio of 150 is scaled by about 0.58 to near 50, and the quality is estimated anew.
    if (quality <= 20) {
      picture = print::GetScaleBitmap(picture.get(), 1 / std::sqrt(double(raw) / double(limit) / 50));
      raw = RawSize(*picture);
      quality = EstimateCompressionQuality(raw, limit);
    } else {
      quality -= 10;
    }
    out = encode(*picture, quality);
  }
  // Stops at 20 or just below: 90 can go down to 20, and 75 to 15. The last result is handed back
  // even if it is still above the limit.
  while (int64_t(out.size()) > limit && quality > 20) {
    quality -= 10;
    out = encode(*picture, quality);
  }
  *target = std::move(out);
}

}  // namespace dataentry
