// Picture files read into bitmaps: PNG through libpng, JPEG through libjpeg, BMP by our own
// reader. Each reader checks the picture's sizes against its data before it allocates pixels.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "platform/platform.h"
#include "print/pictures.h"

namespace print {

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The largest output a byte of compressed data can give (deflate's limit is near 1,032; a
// JPEG block of one colour costs a few bits).
constexpr int64_t kMaxBytesPerDataByte = 2048;

// The sides are tested first, so the products are formed only from bounded numbers. A pixel takes
// 4 bytes: 100 bytes of data allow 204,800 bytes, or 51,200 pixels. `why` may be null; the PNG and
// JPEG decoders pass null and answer 2 instead.
bool SizesAllowed(int64_t width, int64_t height, size_t data_bytes, std::string* why) {
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide ||
      width * height > kMaxPicturePixels ||
      width * height * 4 > kMaxBytesPerDataByte * static_cast<int64_t>(data_bytes)) {
    if (why != nullptr) *why = "picture sizes out of range";
    return false;
  }
  return true;
}

// Reads up to 4 bytes, lowest first: 34 12 in hexadecimal gives 0x1234. The range is not checked
// here, so callers make sure that at + bytes stays within the data.
uint32_t Le(std::string_view b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Presets the commonest reason and replaces it where a better one is known. After success `why`
// still holds that text, so it means something only with a false answer.
bool ReadBitmap(std::string_view b, tBitmap* out, std::string* why) {
  *why = "damaged bitmap";
  // The file header takes 14 bytes and the smallest bitmap header 12, together 26.
  if (b.size() < 26) return false;
  const uint32_t data_at = Le(b, 10, 4);
  const uint32_t header = Le(b, 14, 4);
  int64_t width = 0, height = 0;
  uint32_t bits = 0, compression = 0, colours = 0;
  size_t palette_at = 14 + header;
  int palette_entry = 4;
  // The short header has unsigned 16-bit sizes, so such a bitmap cannot be top-down, and its
  // palette entries have no fourth byte.
  if (header == 12) {
    width = Le(b, 18, 2);
    height = Le(b, 20, 2);
    bits = Le(b, 24, 2);
    palette_entry = 3;
  } else if (header >= 40 && header <= 124 && b.size() >= 14 + size_t{header}) {
    // The sizes are signed here: a negative height marks rows stored from the top down, and a
    // negative width is refused by SizesAllowed.
    width = static_cast<int32_t>(Le(b, 18, 4));
    height = static_cast<int32_t>(Le(b, 22, 4));
    bits = Le(b, 28, 2);
    compression = Le(b, 30, 4);
    colours = Le(b, 46, 4);
    // Bit-field masks after a 40-byte header.
    if (compression == 3 && header == 40) palette_at += 12;
  } else {
    return false;
  }
  const bool top_down = height < 0;
  // Held in 64 bits, so negating even the lowest 32-bit value does not overflow.
  if (top_down) height = -height;
  if (!(compression == 0 || (compression == 3 && (bits == 16 || bits == 32)))) {
    *why = "compressed bitmaps are not read";
    return false;
  }
  // A 16-bit bitmap can pass the compression test above and is refused here.
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    *why = "bitmap pixel size not read";
    return false;
  }
  if (!SizesAllowed(width, height, b.size(), why)) return false;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits and take 16 bytes,
  // not 15.
  const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
  // The offset is compared first because the subtraction is unsigned and would wrap. Passing this
  // test is what keeps the pixel reads below within the data.
  if (data_at > b.size() || stride * uint64_t(height) > b.size() - data_at) {
    *why = "bitmap data shorter than its sizes";
    return false;
  }
  std::vector<uint32_t> palette;
  if (bits <= 8) {
    // A colour count of zero, or one too large for the pixel size, means a full palette: 256
    // entries for 8 bits.
    const uint32_t count = colours != 0 && colours <= (1u << bits) ? colours : (1u << bits);
    // The palette must end before the pixels begin; as data_at lies within the data, this also
    // bounds the palette reads.
    if (palette_at + uint64_t(count) * palette_entry > data_at) {
      *why = "bitmap palette missing";
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = palette_at + size_t(i) * palette_entry;
      palette.push_back(0xFF000000u | Le(b, at, 3));
    }
    // Filled up with opaque black so that no index can run past the end: a 4-bit bitmap with 10
    // colours gets 6 more entries.
    palette.resize(size_t{1} << bits, 0xFF000000u);
  }
  out->Width = static_cast<int32_t>(width);
  out->Height = static_cast<int32_t>(height);
  out->Pixels.assign(size_t(width) * size_t(height), 0);
  for (int64_t row = 0; row < height; ++row) {
    // The result has its top row first. In a bottom-up bitmap of height 3, row 0 comes from stored
    // row 2.
    const size_t src = data_at + size_t(stride) * size_t(top_down ? row : height - 1 - row);
    uint32_t* dst = &out->Pixels[size_t(row) * size_t(width)];
    for (int64_t x = 0; x < width; ++x) {
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          const size_t bit = size_t(x) * bits;
          const unsigned byte = static_cast<unsigned char>(b[src + bit / 8]);
          // The leftmost pixel sits in the highest bits. With 4 bits per pixel, x 2 starts at bit
          // 8 and is shifted by 4, and x 3 starts at bit 12 and is shifted by 0: the high and the
          // low half of byte 1.
          const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
          dst[x] = palette[index];
          break;
        }
        case 24:
          // The bytes are stored blue, green, red, so reading them lowest first gives 0xRRGGBB;
          // the top byte is set to opaque.
          dst[x] = 0xFF000000u | Le(b, src + size_t(x) * 3, 3);
          break;
        default:
          dst[x] = 0xFF000000u | Le(b, src + size_t(x) * 4, 3);
          break;
      }
    }
  }
  return true;
}

// libpng and libjpeg report errors by a long jump; the frames they jump over hold nothing
// with a destructor.
struct tPngSource {
  // One object serves libpng both as the data source and as the place for the error text. The text
  // is a plain array, so a long jump leaves nothing to clean up.
  std::string_view bytes;
  size_t at = 0;
  char message[128] = {};
};

void PngRead(png_structp png, png_bytep data, png_size_t count) {
  auto* source = static_cast<tPngSource*>(png_get_io_ptr(png));
  // `at` never passes the size, so the subtraction cannot wrap. png_error does not return, so a
  // short read copies nothing.
  if (count > source->bytes.size() - source->at) png_error(png, "picture data ends early");
  std::memcpy(data, source->bytes.data() + source->at, count);
  source->at += count;
}

void PngError(png_structp png, png_const_charp message) {
  auto* source = static_cast<tPngSource*>(png_get_error_ptr(png));
  // Copied before the jump, since libpng may have built the text in a frame that the jump
  // discards.
  std::snprintf(source->message, sizeof source->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// 0 when read, 1 when not (the message in `source`), 2 when the sizes are refused.
int DecodePng(tPngSource* source, tBitmap* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, source, PngError, PngWarning);
  if (png == nullptr) return 1;
  png_infop info = png_create_info_struct(png);
  // Volatile because it changes between setjmp and a possible jump. It starts as 1, so an error at
  // any point counts as not read.
  volatile int result = 1;
  // An error in any libpng call below comes back here with a nonzero value, skips the decoding and
  // reaches the clean-up.
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, source, PngRead);
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!SizesAllowed(width, height, source->bytes.size(), nullptr)) {
      result = 2;
    } else {
      // Whatever the file holds is brought to four 8-bit channels in the order blue, green, red,
      // alpha, which a little-endian machine reads as 0xAARRGGBB. The filler gives opaque alpha
      // only to pictures without an alpha channel of their own.
      png_set_expand(png);
      png_set_strip_16(png);
      png_set_gray_to_rgb(png);
      png_set_bgr(png);
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
      // Must be asked for before png_read_update_info. An interlaced picture takes 7 passes over
      // the same rows, so the pixels of earlier passes have to stay in place.
      const int passes = png_set_interlace_handling(png);
      png_read_update_info(png, info);
      out->Width = static_cast<int32_t>(width);
      out->Height = static_cast<int32_t>(height);
      out->Pixels.assign(size_t(width) * height, 0);
      for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 row = 0; row < height; ++row) {
          png_read_row(png, reinterpret_cast<png_bytep>(&out->Pixels[size_t(row) * width]),
                       nullptr);
        }
      }
      result = 0;
    }
  }
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  return result;
}

struct tJpegError {
  // Must stay the first member: JpegError gets a pointer to the manager and casts it to the whole
  // structure.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

void JpegError(j_common_ptr jpeg) {
  auto* error = reinterpret_cast<tJpegError*>(jpeg->err);
  (*jpeg->err->format_message)(jpeg, error->message);
  std::longjmp(error->jump, 1);
}

// Drops warnings and trace messages, so data that libjpeg can still make something of is decoded
// without a word.
void JpegMessage(j_common_ptr, int) {}

int DecodeJpeg(std::string_view bytes, tBitmap* out, char* message, size_t message_size) {
  jpeg_decompress_struct jpeg;
  tJpegError error;
  // The error manager is set before jpeg_create_decompress, because that call can already report
  // an error.
  jpeg.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegError;
  error.manager.emit_message = JpegMessage;
  // Declared outside the part guarded by setjmp, so a jump does not pass over its destructor.
  std::vector<unsigned char> row;
  volatile int result = 1;
  if (setjmp(error.jump) == 0) {
    jpeg_create_decompress(&jpeg);
    jpeg_mem_src(&jpeg, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&jpeg, TRUE);
    if (!SizesAllowed(jpeg.image_width, jpeg.image_height, bytes.size(), nullptr)) {
      result = 2;
    } else {
      // Twenty-four-bit pixels, the careful decoding, full scale.
      jpeg.out_color_space = JCS_RGB;
      // These settings follow jpeg_read_header, which fills in its own defaults, and precede
      // jpeg_start_decompress, which fixes the output sizes read below.
      jpeg.dct_method = JDCT_ISLOW;
      jpeg.scale_num = 1;
      jpeg.scale_denom = 1;
      jpeg_start_decompress(&jpeg);
      const uint32_t width = jpeg.output_width, height = jpeg.output_height;
      out->Width = static_cast<int32_t>(width);
      out->Height = static_cast<int32_t>(height);
      out->Pixels.assign(size_t(width) * height, 0);
      row.resize(size_t(width) * 3);
      while (jpeg.output_scanline < height) {
        // Taken before the read, which moves output_scanline on.
        const uint32_t y = jpeg.output_scanline;
        unsigned char* line = row.data();
        jpeg_read_scanlines(&jpeg, &line, 1);
        for (uint32_t x = 0; x < width; ++x) {
          // Packs red, green and blue under an opaque top byte: 255, 128, 0 becomes 0xFFFF8000.
          out->Pixels[size_t(y) * width + x] = 0xFF000000u | uint32_t{row[x * 3]} << 16 |
                                               uint32_t{row[x * 3 + 1]} << 8 | row[x * 3 + 2];
        }
      }
      jpeg_finish_decompress(&jpeg);
      result = 0;
    }
  } else {
    std::snprintf(message, message_size, "%s", error.message);
  }
  jpeg_destroy_decompress(&jpeg);
  return result;
}

}  // namespace

tPictureKind PictureKindOf(std::string_view head) {
  if (head.size() >= sizeof kPngSignature &&
      std::memcmp(head.data(), kPngSignature, sizeof kPngSignature) == 0) {
    return tPictureKind::kPng;
  }
  if (head.size() >= 2 && Le(head, 0, 2) == 19778) return tPictureKind::kBitmap;
  // Anything not recognised is called a JPEG, so libjpeg is the one to refuse it and to supply the
  // reason.
  return tPictureKind::kJpeg;
}

bool ReadGraphic(std::string_view bytes, tBitmap* picture, std::string* why) {
  // Decoded into a local picture first, so a failure leaves the caller's picture as it was.
  tBitmap read;
  bool ok = false;
  switch (PictureKindOf(bytes)) {
    case tPictureKind::kBitmap:
      ok = ReadBitmap(bytes, &read, why);
      break;
    case tPictureKind::kPng: {
      tPngSource source{bytes};
      const int result = DecodePng(&source, &read);
      ok = result == 0;
      if (!ok) *why = result == 2 ? "picture sizes out of range" : source.message;
      break;
    }
    case tPictureKind::kJpeg: {
      char message[JMSG_LENGTH_MAX] = {};
      const int result = DecodeJpeg(bytes, &read, message, sizeof message);
      ok = result == 0;
      if (!ok) *why = result == 2 ? "picture sizes out of range" : message;
      break;
    }
  }
  if (!ok) return false;
  *picture = std::move(read);
  return true;
}

// The answer is never null: a file that cannot be read or decoded raises.
std::unique_ptr<tBitmap> OpenGraphic(std::string_view file_name) {
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode;
  mode.share_read = true;
  mode.share_write = true;
  mode.regular_only = true;
  platform::FileHandle handle = platform::kInvalidHandle;
  std::string bytes;
  bool read = env.OpenFile(file_name, mode, &handle) == 0;
  if (read) {
    int64_t size = 0;
    // The size is limited before the buffer is made; an empty file counts as unreadable.
    read = env.GetFileSize(handle, &size) == 0 && size > 0 && size <= kMaxPictureFileBytes;
    if (read) {
      bytes.resize(static_cast<size_t>(size));
      size_t done = 0;
      read = env.ReadFileAt(handle, 0, bytes.data(), bytes.size(), &done) == 0 &&
             done == bytes.size();
    }
    env.CloseFile(handle);
  }
  auto picture = std::make_unique<tBitmap>();
  std::string why;
  // Every failure ends in the same message with the file's name; the decoder's reason is not part
  // of it.
  if (!read || !ReadGraphic(bytes, picture.get(), &why)) {
    core::Raise(core::EError(core::Format(kMsgBadPictureFile, std::string(file_name).c_str())));
  }
  // Set last: ReadGraphic replaces the whole picture, and the decoders need the bytes until they
  // are done.
  picture->Source = std::move(bytes);
  return picture;
}

}  // namespace print
