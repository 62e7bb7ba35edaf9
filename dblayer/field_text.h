// Field values as text for reports, lists and browsers: one converter per field-type code,
// each producing a short string cut and aligned for its column, and the line extractors that
// cut memo texts and texts in streams into lines of a width.
//
// Every converter takes the stored value, the column width, the flags word, a picture (dates
// and times; empty: the default form) and an extra number (decimals of reals; the info word of
// codes, low byte the length and high byte the digits per level; the byte count of blocks).
// The memo converter's value is the address of a text position (const char*) that it advances.
#ifndef DBLAYER_FIELD_TEXT_H_
#define DBLAYER_FIELD_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/object_stream.h"

namespace dblayer {

// Flags word of the converters.
inline constexpr uint32_t kConvAlign = 0x0007;  // 2 centre, 4 right, else left
inline constexpr uint32_t kConvShowZero = 0x0008;
inline constexpr uint32_t kConvZeros = 0x0010;      // numbers: leading zeros; dates: capitals
inline constexpr uint32_t kConvPlus = 0x0020;
inline constexpr uint32_t kConvGroups = 0x0040;
inline constexpr uint32_t kConvNoCut = 0x0080;      // dates: four-digit years
inline constexpr uint32_t kConvHyphen = 0x0200;
inline constexpr uint32_t kConvSkipRest = 0x0400;
inline constexpr uint32_t kConvJoinLines = 0x0800;
inline constexpr uint32_t kConvWords = 0x2000;
inline constexpr uint32_t kConvKeepBlanks = 0x4000;
inline constexpr uint32_t kConvRoman = 0x10000;

using tValueConverter = std::string (*)(const void* value, uint16_t width, uint32_t flags,
                                        std::string_view picture, uint32_t extra);

// The converter of a type code (code and 0x7F; None2st beyond the table).
tValueConverter GetConverter(uint8_t code);
void SetConverter(uint8_t code, tValueConverter converter);
// Fills entries 1 to 7, 9 to 18 and 20 to 22; 0, 8 and 19 stay None2st.
void InitConverters();
// A real in figures with `decimals` places, as every column prints it: a value exactly halfway
// between two last places rounds away from zero (printf would round it to even), and a value
// that rounds to zero has no minus sign.
std::string FixedText(long double value, int decimals);
// Converts with the table's converter.
std::string ValueToText(uint8_t code, const void* value, uint16_t width, uint32_t flags,
                        std::string_view picture = {}, uint32_t extra = 0);
// The same for the `size` bytes of a value as a record or a stream holds it: a memo's text is
// there in place (the memo converter takes the address of a position), and is read no further
// than those bytes.
std::string StoredValueToText(uint8_t code, const void* stored, size_t size, uint16_t width,
                              uint32_t flags, std::string_view picture = {}, uint32_t extra = 0);

std::string None2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string sz2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string bo2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string ch2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string dt2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string st2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string ti2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string si2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string bt2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string i2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string w2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string lo2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string sn2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string re2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string co2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string do2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string ex2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string pe2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string cd2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
std::string bin2st(const void*, uint16_t, uint32_t, std::string_view, uint32_t);
// The table's memo entry: `value` is the address of a const char* position.
std::string me2stEntry(const void*, uint16_t, uint32_t, std::string_view, uint32_t);

// The common last step: cut (unless 0x0080) and pad to the width by the alignment bits.
std::string CoolFormat(std::string_view text, uint16_t width, uint32_t flags);
// Digit grouping of a number text with "`"; leading zeros after a sign.
std::string InsertPoint(std::string_view text);
std::string InsertNull(std::string_view text, size_t width);

// Line extractors. The memo forms advance the position (null once nothing is left); the
// stream forms read from the stream's position. The short forms stop at 255 characters.
std::string me2st(const char*& position, uint16_t width, uint32_t flags);
std::string MemoToStr(const char*& position, uint32_t width, uint32_t flags);
std::string Stream2st(core::tStream& stream, uint16_t width, uint32_t flags);
std::string StreamToStr(core::tStream& stream, uint32_t width, uint32_t flags);

}  // namespace dblayer

#endif  // DBLAYER_FIELD_TEXT_H_
