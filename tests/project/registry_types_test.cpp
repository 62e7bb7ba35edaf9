// The registry's value types: the list and its refusals, the look-ups, and each type's text
// form both ways.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "project/registry_types.h"
#include "tests/project/project_fixture.h"

namespace project::testing {
namespace {

using Buffer = std::vector<uint8_t>;

// The tests compare the registry's value types with literal texts and bytes. They reach a type
// through the look-ups by code, Id or name, then convert with ToString, FromString or
// NewBufFromString, the last of which also sizes the buffer. Refusals are checked by their text
// through Message, or by the exception's type alone.
class RegTypesTest : public ProjectTest {};

// Returns the text of a core::Exception raised by the body, or "(none)" when it ends normally, so
// a missing refusal shows up as a text mismatch. Other exceptions pass through.
std::string Message(const std::function<void()>& body) {
  try {
    body();
  } catch (const core::Exception& e) {
    return e.Message();
  }
  return "(none)";
}

// The least that satisfies tRegType's abstract methods: its conversions do nothing, because only
// the code, Id and name matter to TryToRegister.
class Other : public tRegType {
 public:
  Other(uint8_t code, std::string id, std::string name)
      : tRegType(code, std::move(id), std::move(name)) {}
  std::string ToString(const void*, uint32_t) override { return {}; }
  uint32_t FromString(void*, uint32_t, std::string_view) override { return 0; }

 protected:
  uint32_t BufferSize(std::string_view) override { return 0; }
};

TEST_F(RegTypesTest, TheListHoldsTheSevenTypesInOfferOrder) {
  core::tCollection* list = GetRegTypesColl();
  ASSERT_EQ(list->Count(), 7);
  const char* names[] = {"Integer", "Float", "Boolean", "Ascii", "Text", "Binary", "Node"};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(static_cast<tRegType*>(static_cast<core::TObject*>(list->At(i)))->Name(), names[i]);
  EXPECT_EQ(GetRegTypeById(kRegIdFloat)->Code(), kRegFloat);
  // Names match in any case, whereas an Id must match exactly, as the lower-case look-ups further
  // down show.
  EXPECT_EQ(GetRegTypeByName("bINARY")->Id(), kRegIdBinary);
  EXPECT_EQ(GetRegTypeByCode(kRegNode)->Id(), kRegIdNode);
  EXPECT_EQ(TypeId2Code("GHNJNSB5U"), 7);
  EXPECT_EQ(Code2TypeId(6), "I7T2GMEGJ");
}

TEST_F(RegTypesTest, RegistrationRefusesACodeAnIdOrANameAlreadyThere) {
  struct Case {
    uint8_t code;
    const char* id;
    const char* name;
    const char* message;
  } cases[] = {
      {3, "NEWID0001", "Fresh", "Ошибка. Тип с кодом 3 уже зарегистрирован."},
      {9, "F2LYZ2A2Q", "Fresh", "Ошибка. Тип с Id='F2LYZ2A2Q' уже зарегистрирован."},
      {9, "NEWID0001", "integer", "Ошибка. Тип с именем 'integer' уже зарегистрирован."},
  };
  // Each row clashes in one property and is new in the other two, so the message tells which check
  // refused it.
  for (const Case& c : cases) {
    auto* type = new Other(c.code, c.id, c.name);
    EXPECT_EQ(Message([&] { TryToRegister(type); }), c.message);
  }
  // The refused types must not have been added on the way to the exception.
  EXPECT_EQ(GetRegTypesColl()->Count(), 7);
}

TEST_F(RegTypesTest, LookUpsOfUnknownCodesAndIdsRaise) {
  EXPECT_EQ(Message([] { Code2TypeId(0); }), "Ошибка получения типа по коду (код 0)");
  EXPECT_EQ(Message([] { Code2TypeId(8); }), "Ошибка получения типа по коду (код 8)");
  EXPECT_EQ(Message([] { TypeId2Code("f2lyz2a2q"); }), "Ошибка получения кода типа (id=f2lyz2a2q)");
  // The same unknown Id that makes TypeId2Code raise gives a null pointer here, so callers of
  // GetRegTypeById have to test the result.
  EXPECT_EQ(GetRegTypeById("f2lyz2a2q"), nullptr);
}

TEST_F(RegTypesTest, BooleanTakesTrueAndFalseInAnyCaseOnly) {
  tRegType* b = GetRegTypeByCode(kRegBoolean);
  Buffer buf;
  EXPECT_EQ(b->NewBufFromString(buf, "TRUE"), 1u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(b->NewBufFromString(buf, "false"), 1u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(Message([&] { b->NewBufFromString(buf, "yes"); }),
            "Ошибка. Невозможно преобразовать строку в Boolean.\r\nОна не равна ни \"True\", ни "
            "\"False\".");
  // Any non-zero byte reads as True, not just the 1 that the conversion from text writes.
  const uint8_t seven = 7;
  EXPECT_EQ(b->ToString(&seven, 1), "True");
}

TEST_F(RegTypesTest, BinaryIsTwoHexDigitsPerByte) {
  tRegType* bin = GetRegTypeByCode(kRegBinary);
  const uint8_t two[] = {0x00, 0xAB};
  EXPECT_EQ(bin->ToString(two, 2), "00AB");
  struct Case {
    const char* text;
    uint32_t buffer;
    Buffer bytes;
  } cases[] = {
      {"00 ab", 3, {0x00, 0xAB}},
      {"0G12", 3, {}},
      {"ABC", 2, {0xAB}},
      {"\t01\r\n02", 4, {0x01, 0x02}},
  };
  // Blanks, tabs and line ends are skipped, and an unfinished pair is dropped: "ABC" gives AB
  // alone. A character that is no hex digit ends the conversion, so "0G12" gives nothing.
  for (const Case& c : cases) {
    uint8_t out[8] = {};
    const uint32_t used = bin->FromString(out, c.buffer, c.text);
    EXPECT_EQ(Buffer(out, out + used), c.bytes) << c.text;
  }
  uint8_t out[5];
  // The length demanded is half the text plus one: 10 / 2 + 1 = 6, so 5 is refused even though the
  // digits make exactly five bytes.
  EXPECT_EQ(Message([&] { bin->FromString(out, 5, "0123456789"); }),
            "Ошибка. Не хватает длины буфера (5, требуется 6).");
  Buffer buf;
  EXPECT_EQ(bin->NewBufFromString(buf, "0102"), 2u);
  // Two bytes are used, but the buffer has 4 / 2 + 1 = 3, so take the length from the result and
  // not from size().
  EXPECT_EQ(buf.size(), 3u);
}

TEST_F(RegTypesTest, NumbersReadBackWhatTheyWriteWhateverTheLocale) {
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string the pointer refers to.
  const std::string before = saved != nullptr ? saved : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale, when the machine has one
  tRegType* f = GetRegTypeByCode(kRegFloat);
  Buffer buf;
  ASSERT_EQ(f->NewBufFromString(buf, "1234.5"), 8u);
  EXPECT_EQ(f->ToString(buf.data(), 8), "1234.5");
  const double third = 1.0 / 3;
  const std::string text = f->ToString(&third, 8);
  // Fifteen significant digits are written, so what has to survive the way back is the text, not
  // every bit of the double.
  EXPECT_EQ(text, "0.333333333333333");
  ASSERT_EQ(f->NewBufFromString(buf, text), 8u);
  EXPECT_EQ(f->ToString(buf.data(), 8), text);
  EXPECT_THROW(f->NewBufFromString(buf, "1,5"), core::ERegException);
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, before.c_str());

  tRegType* i = GetRegTypeByCode(kRegInteger);
  ASSERT_EQ(i->NewBufFromString(buf, "-123456"), 4u);
  // The value is stored low byte first: -123456 is 0xFFFE1DC0.
  EXPECT_EQ(buf, (Buffer{0xC0, 0x1D, 0xFE, 0xFF}));
  EXPECT_EQ(i->ToString(buf.data(), 4), "-123456");
  EXPECT_THROW(i->NewBufFromString(buf, "12x"), core::ERegException);
  // 4294967296 is 2^32, one more than 32 bits can hold; it must raise and not wrap to 0.
  EXPECT_THROW(i->NewBufFromString(buf, "4294967296"), core::ERegException);
}

TEST_F(RegTypesTest, TextsEndAtTheirFirstZeroOrTheirEnd) {
  tRegType* a = GetRegTypeByCode(kRegAscii);
  EXPECT_EQ(a->ToString("abc", 3), "abc");
  EXPECT_EQ(a->ToString("ab\0c", 4), "ab");
  Buffer buf;
  // Four letters, CR, LF and three letters make 9 bytes at one byte a letter; the tenth byte of
  // the buffer is for the closing zero.
  EXPECT_EQ(GetRegTypeByCode(kRegText)->NewBufFromString(buf, "один\r\nдва"), 9u);
  EXPECT_EQ(buf.size(), 10u);
  char small[3];
  // A short buffer cuts the text instead of raising, and keeps its last byte for the zero, which
  // the returned 2 leaves out.
  EXPECT_EQ(a->FromString(small, 3, "hello"), 2u);
  EXPECT_STREQ(small, "he");
  EXPECT_THROW(GetRegTypeByCode(kRegNode)->NewBufFromString(buf, "x"), core::ERegException);
}

}  // namespace
}  // namespace project::testing
