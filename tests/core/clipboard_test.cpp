// The process clipboard: CP866 texts stored as CP1251 with the Russian locale and read back,
// the upper-case question, the stream form, the writer's block and errors, the UTF-8 edge.
#include "core/clipboard.h"

#include <gtest/gtest.h>

#include <string>

#include "object_stream_fixture.h"

namespace core {
namespace {

using testing_support::VectorStream;

std::string U8(const char8_t* s) {
  return reinterpret_cast<const char*>(s);
}

class ClipboardTest : public testing_support::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    InitNamedEvents();
    EmptyClipboard();
  }
  void TearDown() override {
    EmptyClipboard();
    DoneNamedEvents();
    RuntimeTest::TearDown();
  }
  static std::string Text(bool raw = true) {
    std::string text = "old";
    WinClip_GetString(raw, text);
    return text;
  }
};

TEST_F(ClipboardTest, TextGoesInAsCp1251WithTheRussianLocale) {
  WinClip_SetString("Мир, ok");
  EXPECT_EQ(GetClipboardBlock(CF_TEXT), std::string("\xCC\xE8\xF0, ok\0", 8));
  EXPECT_EQ(GetClipboardBlock(CF_LOCALE), std::string("\x19\0\0\0", 4));
  EXPECT_EQ(Text(), "Мир, ok");
}

TEST_F(ClipboardTest, EmptyClipboardGivesAnEmptyText) {
  EXPECT_EQ(Text(), "");
  EXPECT_FALSE(GetClipboardBlock(CF_TEXT).has_value());
}

TEST_F(ClipboardTest, LatinLettersAreUpperCasedWhenTheInputSideSaysSo) {
  InstallAppEventHandler(kEvGetUppercaseFlag, Proc2EventHandler([](tEventCall& call) {
                           *static_cast<uint8_t*>(call.Data) = 1;
                         }));
  WinClip_SetString("abc где");
  EXPECT_TRUE(GetUppercaseFlag());
  EXPECT_EQ(Text(false), "ABC где");
  EXPECT_EQ(Text(true), "abc где");
}

TEST_F(ClipboardTest, WholeStreamIsCopiedFromItsStart) {
  VectorStream s({'x', 'y', 0xA0});  // "а" in CP866
  s.Seek(2);
  WinClip_SetFromStream(s);
  EXPECT_EQ(Text(), "xyа");
}

TEST_F(ClipboardTest, WriterBlockAndErrors) {
  tWindowsClipboardWriter writer;
  EXPECT_EQ(writer.GetLength(), 0);
  try {
    writer.Commit();
    ADD_FAILURE() << "no exception";
  } catch (const EError& e) {
    EXPECT_EQ(e.Message(),
              "Вызов процедуры записи в буфер обмена Windows без предварительного "
              "распределения буфера.");
    EXPECT_TRUE(e.GetWriteToLog());
  }
  writer.SetLength(2);
  writer.Memory()[0] = 'a';
  writer.Memory()[1] = 'b';
  writer.SetLength(4);
  EXPECT_EQ(writer.GetLength(), 4);
  EXPECT_EQ(std::string(writer.Memory(), 5), std::string("ab\0\0\0", 5));
  writer.SetLength(1);
  writer.Commit();
  EXPECT_EQ(writer.GetLength(), 0);
  EXPECT_EQ(Text(), "a");
}

TEST_F(ClipboardTest, Utf8Edge) {
  SetClipboardUtf8(U8(u8"Ёлка €"));
  EXPECT_EQ(Text(), "Ёлка ?");
  EXPECT_EQ(GetClipboardUtf8(), U8(u8"Ёлка ?"));
}

}  // namespace
}  // namespace core
