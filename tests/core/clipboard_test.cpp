// The process clipboard: CP866 texts stored as UTF-8 (no locale block) and read back, the
// device the window system installs, the upper-case question, the stream form, the writer's
// block and errors, the UTF-8 edge.
#include "core/clipboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scoped_hook.h"

#include "object_stream_fixture.h"

namespace core {
namespace {

using testing_support::VectorStream;

std::string U8(const char8_t* s) {
  return reinterpret_cast<const char*>(s);
}

// No CP866 letter: kept out of the checks' own texts, which are CP866.
const std::string kEuro = U8(u8"€");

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

TEST_F(ClipboardTest, TextGoesInAsUtf8AloneWithoutALocale) {
  WinClip_SetString("Мир, ok");
  EXPECT_EQ(GetClipboardBlock(kClipboardText), std::string("\xD0\x9C\xD0\xB8\xD1\x80, ok"));
  EXPECT_FALSE(GetClipboardBlock(16).has_value());  // the Windows locale block
  EXPECT_EQ(Text(), "Мир, ok");
}

// A device as the window system installs one: what it was handed, and what it gives.
struct FakeDevice {
  std::vector<std::string> copied;
  std::optional<std::string> held;
  tClipboardDevice Hooks() {
    return {[this](const std::string& utf8) { copied.push_back(utf8); },
            [this](std::string& utf8) {
              if (held) utf8 = *held;
              return held.has_value();
            }};
  }
};

TEST_F(ClipboardTest, EveryCommitReachesTheDeviceAsUtf8) {
  FakeDevice device;
  {
    ScopedHook<&SetClipboardDevice> installed(device.Hooks());
    WinClip_SetString("Ёж\r\n");
    VectorStream s({'x', 0xA0});
    WinClip_SetFromStream(s);
    tWindowsClipboardWriter writer;
    writer.SetLength(2);
    writer.Memory()[0] = static_cast<char>(0xE4);  // "ф"
    writer.Commit();
    SetClipboardUtf8(U8(u8"€"));
    // A text the device gave is kept, never handed back to it.
    SetClipboardFromDevice(U8(u8"из терминала"));
    EXPECT_EQ(Text(), "из терминала");
  }
  const std::vector<std::string> expected{U8(u8"Ёж\r\n"), U8(u8"xа"), U8(u8"ф"), kEuro};
  EXPECT_EQ(device.copied, expected);
  // The earlier device (none) is back.
  WinClip_SetString("later");
  EXPECT_EQ(device.copied.size(), 4u);
}

TEST_F(ClipboardTest, ThePasteTakesTheDevicesTextWhenItGivesOne) {
  FakeDevice device;
  ScopedHook<&SetClipboardDevice> installed(device.Hooks());
  WinClip_SetString("own");
  EXPECT_EQ(Text(), "own");  // the device has none: the process's
  device.held = U8(u8"Привет €");
  EXPECT_EQ(Text(), "Привет ?");
  EXPECT_EQ(GetClipboardUtf8(), U8(u8"Привет ") + kEuro);
  device.held = "";
  EXPECT_EQ(Text(), "");  // an empty device clipboard is a text too
}

TEST_F(ClipboardTest, EmptyClipboardGivesAnEmptyText) {
  EXPECT_EQ(Text(), "");
  EXPECT_FALSE(GetClipboardBlock(kClipboardText).has_value());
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

TEST_F(ClipboardTest, Utf8EdgeKeepsWhatCp866Cannot) {
  SetClipboardUtf8(U8(u8"Ёлка €"));
  EXPECT_EQ(Text(), "Ёлка ?");
  EXPECT_EQ(GetClipboardUtf8(), U8(u8"Ёлка ") + kEuro);
}

}  // namespace
}  // namespace core
