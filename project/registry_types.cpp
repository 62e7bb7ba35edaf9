// The registry's value types and their list.
#include "project/registry_types.h"

#include <charconv>
#include <cstring>
#include <new>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/strings.h"

namespace project {

// The unit's entry points all end in one process-wide list reached through TypeList.
// PrepareRegTypes fills it with one object per type, the lookups scan it with FindType, and
// RegisterRegType adds to it only after those lookups find no clash. Each type object holds no
// value itself: it converts between text and a caller's bytes, and NewBufFromString ties
// BufferSize and FromString together. DoneRegTypes ends the list, after which pointers obtained
// from the lookups must not be used.
VT_DEFINE_CLASS(tRegType, core::tSObject, 0)
VT_DEFINE_CLASS(tRtNode, tRegType, 0)
VT_DEFINE_CLASS(tRtInteger, tRegType, 0)
VT_DEFINE_CLASS(tRtFloat, tRegType, 0)
VT_DEFINE_CLASS(tRtBoolean, tRegType, 0)
VT_DEFINE_CLASS(tRtAscii, tRegType, 0)
VT_DEFINE_CLASS(tRtText, tRtAscii, 0)
VT_DEFINE_CLASS(tRtBinary, tRegType, 0)

namespace {

using core::ERegException;

// Never returns, so a FromString may write to its buffer straight after the size check. The sizes
// are cast to int to match the %d of the message.
[[noreturn]] void RaiseShortBuffer(uint32_t have, uint32_t need) {
  core::Raise(core::CreateFmt<ERegException>("Ошибка. Не хватает длины буфера (%d, требуется %d).",
                                              static_cast<int>(have), static_cast<int>(need)));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Narrows the view without copying, so the result is valid only as long as the caller's text. "
// 12\r\n" gives "12"; a text of blanks alone gives an empty view.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Gives -1 for anything but a digit, so callers test for >= 0; 'b' and 'B' both give 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Returns a reference to the pointer, so that PrepareRegTypes and DoneRegTypes can assign through
// it. Null means the list has not been made or has been ended.
core::tCollection*& TypeList() {
  static core::tCollection* list = nullptr;
  return list;
}

}  // namespace

// The buffer's former content is replaced by zeros before the conversion. The result can be
// smaller than buffer.size(): for Ascii, "abc" makes a buffer of 4 bytes and returns 3. A node
// raises already in BufferSize, before the buffer is touched.
uint32_t tRegType::NewBufFromString(std::vector<uint8_t>& buffer, std::string_view text) {
  try {
    buffer.assign(BufferSize(text), 0);
  } catch (const std::bad_alloc&) {
    core::Raise(ERegException("Ошибка. Невозможно выделить память для преобразования данных."));
  } catch (const std::length_error&) {
    core::Raise(ERegException("Ошибка. Невозможно выделить память для преобразования данных."));
  }
  return FromString(buffer.data(), static_cast<uint32_t>(buffer.size()), text);
}

// A node's value is its children.
std::string tRtNode::ToString(const void*, uint32_t) {
  core::Raise(ERegException("Ошибка. У узлового элемента нет значения."));
}
uint32_t tRtNode::FromString(void*, uint32_t, std::string_view) {
  core::Raise(ERegException("Ошибка. У узлового элемента нет значения."));
}
uint32_t tRtNode::BufferSize(std::string_view) {
  core::Raise(ERegException("Ошибка. У узлового элемента нет значения."));
}

// Assembles the number low byte first, whatever the byte order of the machine. A short value is
// filled up with zero bytes, not sign-extended: FF FF gives 65535, while FF FF FF FF gives -1.
// Bytes after the fourth are ignored.
std::string tRtInteger::ToString(const void* value, uint32_t size) {
  uint8_t b[4] = {};
  std::memcpy(b, value, size < 4 ? size : 4);
  const auto v = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                      uint32_t(b[3]) << 24);
  return std::to_string(v);
}

uint32_t tRtInteger::FromString(void* buffer, uint32_t buffer_size, std::string_view text) {
  const std::string_view t = Trimmed(text);
  int32_t v = 0;
  const char* first = t.data();
  // std::from_chars takes a minus sign but no plus sign, so a leading plus is stepped over here.
  if (!t.empty() && t.front() == '+') ++first;
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
  // The end check refuses a number followed by anything else, such as "12a", and ec refuses one
  // outside 32 bits, such as 2147483648. The text is checked before the buffer, so a bad text is
  // reported as such even when the buffer is short too.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    core::Raise(core::CreateFmt<ERegException>("'%s' - недопустимое целое значение",
                                               std::string(text).c_str()));
  if (buffer_size < 4) RaiseShortBuffer(buffer_size, 4);
  const auto u = static_cast<uint32_t>(v);
  auto* b = static_cast<uint8_t*>(buffer);
  // Low byte first, the order ToString reads: 258 is written as 02 01 00 00.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  return 4;
}

// A value of fewer than 8 bytes reads as 0. Fifteen digits hide the rounding noise of binary
// fractions, so 0.1 + 0.2 gives "0.3", but the text does not always convert back to the identical
// bits. The 64 characters are ample for sign, digits, point and exponent, so the result of
// to_chars needs no error check.
std::string tRtFloat::ToString(const void* value, uint32_t size) {
  double v = 0;
  if (size >= 8) std::memcpy(&v, value, 8);
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 15);
  return std::string(text, r.ptr);
}

uint32_t tRtFloat::FromString(void* buffer, uint32_t buffer_size, std::string_view text) {
  const std::string_view t = Trimmed(text);
  double v = 0;
  const char* first = t.data();
  if (!t.empty() && t.front() == '+') ++first;
  // std::from_chars ignores the locale and expects a point: "1,5" stops at the comma and is
  // refused by the end check below.
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    core::Raise(core::CreateFmt<ERegException>("'%s' - недопустимое значение с плавающей точкой",
                                               std::string(text).c_str()));
  if (buffer_size < 8) RaiseShortBuffer(buffer_size, 8);
  std::memcpy(buffer, &v, 8);
  return 8;
}

// Looks at the first byte only: any value but 0 is True, and an empty value is False.
std::string tRtBoolean::ToString(const void* value, uint32_t size) {
  return size > 0 && *static_cast<const uint8_t*>(value) != 0 ? "True" : "False";
}

// Unlike the numeric types, this one does not trim: "TRUE" is accepted, " True" is refused.
uint32_t tRtBoolean::FromString(void* buffer, uint32_t buffer_size, std::string_view text) {
  uint8_t v = 0;
  if (core::SameText(text, "True"))
    v = 1;
  else if (!core::SameText(text, "False"))
    core::Raise(ERegException(
        "Ошибка. Невозможно преобразовать строку в Boolean.\r\nОна не равна ни \"True\", ни "
        "\"False\"."));
  if (buffer_size < 1) RaiseShortBuffer(buffer_size, 1);
  *static_cast<uint8_t*>(buffer) = v;
  return 1;
}

// The value ends at its first zero byte or, without one, at size, so bytes stored without a
// terminator are read correctly too. The bytes "ab", 0, "cd" give "ab".
std::string tRtAscii::ToString(const void* value, uint32_t size) {
  const auto* c = static_cast<const char*>(value);
  const void* zero = std::memchr(c, 0, size);
  return std::string(c, zero != nullptr ? static_cast<const char*>(zero) : c + size);
}

// A text that does not fit is cut instead of refused, and one byte is kept for the terminator:
// "hello" into 4 bytes stores "hel" and a zero and returns 3. The terminator is not counted in the
// result. With an empty buffer nothing is written.
uint32_t tRtAscii::FromString(void* buffer, uint32_t buffer_size, std::string_view text) {
  if (buffer_size == 0) return 0;
  const uint32_t n =
      text.size() < buffer_size ? static_cast<uint32_t>(text.size()) : buffer_size - 1;
  auto* b = static_cast<char*>(buffer);
  std::memcpy(b, text.data(), n);
  b[n] = 0;
  return n;
}

// One byte more than the text, for the terminator FromString writes; without it the last character
// would be cut.
uint32_t tRtAscii::BufferSize(std::string_view text) {
  return static_cast<uint32_t>(text.size()) + 1;
}

std::string tRtBinary::ToString(const void* value, uint32_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* b = static_cast<const uint8_t*>(value);
  std::string text(size_t(size) * 2, '0');
  for (uint32_t i = 0; i < size; ++i) {
    // The high half of the byte comes first: 3F hexadecimal becomes '3', then 'F'.
    text[2 * i] = kDigits[b[i] >> 4];
    text[2 * i + 1] = kDigits[b[i] & 15];
  }
  return text;
}

uint32_t tRtBinary::FromString(void* buffer, uint32_t buffer_size, std::string_view text) {
  // The size demanded is an upper limit taken from the length of the text, blanks included. "0A
  // 1F" has 5 characters and needs 3 bytes, though only 2 are used, so a buffer of the exact value
  // size can be refused.
  const uint32_t need = BufferSize(text);
  if (buffer_size < need) RaiseShortBuffer(buffer_size, need);
  auto* b = static_cast<uint8_t*>(buffer);
  uint32_t used = 0;
  size_t i = 0;
  while (used < buffer_size && i < text.size()) {
    const int high = HexDigit(text[i]);
    const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    // The pair is tested before the blank, and a blank never splits a pair: "0A 1F" gives two
    // bytes, "0A F" gives one, and "A B" gives none because 'A' has no partner beside it.
    if (high >= 0 && low >= 0) {
      b[used++] = static_cast<uint8_t>(high << 4 | low);
      i += 2;
    } else if (IsBlank(text[i])) {
      ++i;
    } else {
      break;
    }
  }
  return used;
}

// Half the characters is the most bytes the pairs can give. The extra byte keeps the buffer from
// being empty when the text is.
uint32_t tRtBinary::BufferSize(std::string_view text) {
  return static_cast<uint32_t>(text.size() / 2) + 1;
}

// The list -----------------------------------------------------------------------------------

void PrepareRegTypes() {
  if (TypeList() != nullptr) return;
  // The pointer is set before the first type is registered, because TryToRegister comes back here
  // through GetRegTypesColl; with the pointer still null that would recurse without end.
  TypeList() = new core::tCollection(5, 5);
  TryToRegister(new tRtInteger);
  TryToRegister(new tRtFloat);
  TryToRegister(new tRtBoolean);
  TryToRegister(new tRtAscii);
  TryToRegister(new tRtText);
  TryToRegister(new tRtBinary);
  TryToRegister(new tRtNode);
}

void DoneRegTypes() {
  core::tCollection* list = TypeList();
  // The pointer is cleared before the list is freed, so no lookup can reach a list that is being
  // destroyed. A later lookup makes a new list.
  TypeList() = nullptr;
  if (list != nullptr) core::DisposeObject(list);
}

// Makes the list when there is none, so callers use the result without a null check.
core::tCollection* GetRegTypesColl() {
  PrepareRegTypes();
  return TypeList();
}

namespace {

// A linear search for the first match, null when there is none. At gives an untyped pointer, which
// must be cast back to core::TObject*, the type RegisterRegType inserted, before dynamic_cast can
// find the tRegType.
template <class Match>
tRegType* FindType(Match&& match) {
  core::tCollection* list = GetRegTypesColl();
  for (int i = 0; i < list->Count(); ++i) {
    auto* type = dynamic_cast<tRegType*>(static_cast<core::TObject*>(list->At(i)));
    if (type != nullptr && match(*type)) return type;
  }
  return nullptr;
}

}  // namespace

tRegType* GetRegTypeByCode(uint8_t code) {
  return FindType([&](const tRegType& t) { return t.Code() == code; });
}

// Identifiers are compared exactly, upper and lower case being different; only names ignore case.
tRegType* GetRegTypeById(std::string_view id) {
  return FindType([&](const tRegType& t) { return t.Id() == id; });
}

tRegType* GetRegTypeByName(std::string_view name) {
  return FindType([&](const tRegType& t) { return core::SameText(t.Name(), name); });
}

// All three checks come before Insert, so a refusal leaves the list unchanged. The type must not
// be null.
void RegisterRegType(tRegType* type) {
  core::tCollection* list = GetRegTypesColl();
  if (GetRegTypeByCode(type->Code()) != nullptr)
    core::Raise(core::CreateFmt<ERegException>("Ошибка. Тип с кодом %d уже зарегистрирован.",
                                               static_cast<int>(type->Code())));
  if (GetRegTypeById(type->Id()) != nullptr)
    core::Raise(core::CreateFmt<ERegException>("Ошибка. Тип с Id='%s' уже зарегистрирован.",
                                               type->Id().c_str()));
  if (GetRegTypeByName(type->Name()) != nullptr)
    core::Raise(core::CreateFmt<ERegException>("Ошибка. Тип с именем '%s' уже зарегистрирован.",
                                               type->Name().c_str()));
  list->Insert(static_cast<core::TObject*>(type));
}

// Lets a caller pass a fresh object directly: it ends up either in the list or freed. The
// exception goes on to the caller unchanged.
void TryToRegister(tRegType* type) {
  try {
    RegisterRegType(type);
  } catch (...) {
    core::DisposeObject(type);
    throw;
  }
}

uint8_t TypeId2Code(std::string_view id) {
  const tRegType* type = GetRegTypeById(id);
  if (type == nullptr)
    core::Raise(core::CreateFmt<ERegException>("Ошибка получения кода типа (id=%s)",
                                               std::string(id).c_str()));
  return type->Code();
}

// Returns a copy, which stays valid after DoneRegTypes.
std::string Code2TypeId(uint8_t code) {
  const tRegType* type = GetRegTypeByCode(code);
  if (type == nullptr)
    core::Raise(core::CreateFmt<ERegException>("Ошибка получения типа по коду (код %d)",
                                               static_cast<int>(code)));
  return type->Id();
}

}  // namespace project
