#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/clipboard.h"
#include "core/clock.h"
#include "core/scoped_hook.h"
#include "platform/testing/fake_clock.h"

namespace cellui {
namespace {

// The key codes and mouse kinds the bytes give, as a window would see them.
std::vector<std::string> Events(const std::vector<tMsgRecord>& records) {
  std::vector<std::string> out;
  for (const tMsgRecord& r : records) {
    TEvent e;
    Message2Event(r, e);
    char text[32];
    if (e.What == evKeyDown) {
      std::snprintf(text, sizeof text, "%04X", e.KeyCode);
    } else if ((e.What & evMouse) != 0) {
      std::snprintf(text, sizeof text, "m%d:%d,%d,%d%s", e.What, e.Buttons, e.X, e.Y,
                    e.Double ? "d" : "");
    } else {
      continue;
    }
    out.emplace_back(text);
  }
  return out;
}

std::vector<std::string> Decode(std::initializer_list<std::string> reads, bool flush = true) {
  tInputDecoder d;
  std::vector<tMsgRecord> records;
  for (const std::string& r : reads) d.Feed(r, records);
  if (flush) d.Flush(records);
  return Events(records);
}

using V = std::vector<std::string>;

TEST(InputDecoder, SequencesGiveTheirCodes) {
  const struct {
    std::string bytes;
    V codes;
  } rows[] = {
      {"\x1b" "a", {"1E00"}},
      {"\x1b" "\xD1\x84", {"1E00"}},  // Alt+ф
      {"\xD1\x84", {"1EE4"}},          // ф
      {"\xD0\xA4", {"1E94"}},          // Ф
      {"a", {"1E61"}},
      {"A", {"1E41"}},
      {"\x1b[21~", {"4400"}},          // F10
      {"\x1b[1;5D", {"7300"}},         // Ctrl+Left
      {"\x1b[1;2P", {"5400"}},         // Shift+F1
      {"\x1bOP", {"3B00"}},
      {"\x1b[[A", {"3B00"}},           // F1 on the Linux console
      {"\x1b[A", {"4800"}},
      {"\x1b[5~", {"4900"}},
      {"\x1b[3;5~", {"0600"}},
      {"\x1b[24;2~", {"8800"}},
      {"\x1b[1;3A", {"9800"}},         // Alt+Up
      {"\x1b[Z", {"0F00"}},
      {"\r", {"1C0D"}},
      {"\t", {"0F09"}},
      {"\x7f", {"0E08"}},
      {"\x08", {"0E7F"}},
      {"\x03", {"2E03"}},               // Ctrl+C once: the typed 3 is dropped
      {"\x10", {"1910"}},
      {"\x11", {"1011"}},
      {"\x01", {"1E01"}},
      {"\x1c", {"3921"}},               // Ctrl+\ stands for Ctrl+Break
      {"\x1b\r", {"1C0D"}},
      {"\x1b" "1", {"7800"}},
      {"\x1b[<0;3;4M\x1b[<0;3;4m", {"m1:1,2,3", "m2:0,2,3"}},
      {"\x1b[<2;1;1M", {"m1:2,0,0"}},
      {"\x1b[<32;5;5M", {"m4:1,4,4"}},
      {"\x1b[<64;1;1M", {}},            // the wheel gives nothing
      {"\x1b[I\x1b[O", {}},
      {"\x1b[99;99;99x", {}},           // unknown: dropped whole
      {"\x1bOx", {"1800", "2D78"}},      // Alt+Shift+O, then x
      // A terminal that tells Ctrl+letter apart (CSI u): Ctrl+I is not Tab, Ctrl+J not
      // Ctrl+Enter.
      {"\x1b[105;5u", {"1709"}},
      {"\x1b[106;5u", {"240A"}},
      {"\x1b[74;5u", {"240A"}},
      {"\x1b[105u", {}},                // no Ctrl: nothing
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    EXPECT_EQ(Decode({row.bytes}), row.codes);
  }
}

// A byte that begins no well-formed character is dropped alone, and what follows it is read on
// its own: an overlong form never types the character it imitates.
TEST(InputDecoder, MalformedUtf8IsDroppedByteByByte) {
  const struct {
    std::string bytes;
    V codes;
  } rows[] = {
      {"\xC1\xA1", {}},                 // overlong a
      {"\xE0\x80\x8D", {}},             // overlong CR
      {"\xED\xA0\x80", {}},             // a surrogate
      {"\xD1" "a", {"1E61"}},            // cut short by a
      {"\xD1\x1b[A", {"4800"}},          // cut short by Up
      {"\x1b\xC1\xA1", {}},             // Alt with an overlong a
      {"\x1b\xD1" "a", {"1E61"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    EXPECT_EQ(Decode({row.bytes}), row.codes);
  }
}

TEST(InputDecoder, EscapeGivesOneEventAlone) {
  // Waiting for more after a lone Esc; the pause ends it.
  tInputDecoder d;
  std::vector<tMsgRecord> records;
  d.Feed("\x1b", records);
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(d.Pending());
  d.Flush(records);
  EXPECT_EQ(Events(records), V{"011B"});
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(Decode({"\x1b\x1b[A"}), (V{"011B", "4800"}));
}

TEST(InputDecoder, SplitReadsJoin) {
  EXPECT_EQ(Decode({"\x1b", "[", "1;5", "D"}, false), V{"7300"});
  EXPECT_EQ(Decode({"\xD1", "\x84"}, false), V{"1EE4"});
  EXPECT_EQ(Decode({"\x1b[<0;1", "0;2M"}, false), V{"m1:1,9,1"});
  // An unfinished sequence at the pause is taken as Alt with its character.
  EXPECT_EQ(Decode({"\x1b["}), V{"1A00"});
}

TEST(InputDecoder, SecondClickOnTheCellIsADoubleClick) {
  platform::FakeClock clock{core::CivilTime{}};
  platform::ScopedEnv scoped(&clock);
  tInputDecoder d;
  std::vector<tMsgRecord> records;
  d.Feed("\x1b[<0;3;4M\x1b[<0;3;4m", records);
  clock.Advance(200);
  d.Feed("\x1b[<0;3;4M", records);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].Msg, WM_LBUTTONDBLCLK);
  d.Feed("\x1b[<0;3;4m", records);
  clock.Advance(501);
  d.Feed("\x1b[<0;3;4M", records);
  EXPECT_EQ(records.back().Msg, WM_LBUTTONDOWN);
  clock.Advance(100);
  d.Feed("\x1b[<0;3;4m\x1b[<0;4;4M", records);
  EXPECT_EQ(records.back().Msg, WM_LBUTTONDOWN);  // another cell
}

TEST(InputDecoder, PasteIsStoredAndComesAsOneCtrlV) {
  // The text came from the terminal's clipboard: it is not handed back to the device.
  int copies = 0;
  core::ScopedHook<&core::SetClipboardDevice> device(
      core::tClipboardDevice{[&](const std::string&) { ++copies; }, nullptr});
  tInputDecoder d;
  std::vector<tMsgRecord> records;
  d.Feed("\x1b[200~ab\x1b[2J\x03", records);
  EXPECT_TRUE(records.empty());  // pasted bytes are never keys
  d.Feed("\xD1\x84\r\n\x1b[20", records);
  d.Feed("1~x", records);
  EXPECT_EQ(Events(records), (V{"2F16", "2D78"}));
  std::optional<std::string> text = core::GetClipboardBlock(core::kClipboardText);
  ASSERT_TRUE(text.has_value());
  // UTF-8 in the store: the escape and Ctrl+C went, the line end is CR LF.
  EXPECT_EQ(*text, "ab[2J\xD1\x84\r\n");
  EXPECT_EQ(copies, 0);
}

TEST(InputDecoder, APasteBeyondTheLimitIsCut) {
  tInputDecoder d;
  std::vector<tMsgRecord> records;
  d.Feed("\x1b[200~", records);
  std::string chunk(64 * 1024, 'z');
  for (size_t n = 0; n < tInputDecoder::kPasteLimit + chunk.size(); n += chunk.size()) {
    d.Feed(chunk, records);
  }
  d.Feed("\x1b[201~", records);
  EXPECT_EQ(Events(records), V{"2F16"});
  std::optional<std::string> text = core::GetClipboardBlock(core::kClipboardText);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), tInputDecoder::kPasteLimit);
}

TEST(ScreenEncoder, GoldenBytes) {
  tScreenEncoder e16(tColourDepth::k16);
  std::vector<tPaintCell> cells = {{0, 0, 0x1E41}, {1, 0, 0x1E42}, {5, 2, 0x07C9}};
  EXPECT_EQ(e16.Paint(cells, false, 80, 25),
            "\x1b[1;1H\x1b[93;44mAB\x1b[3;6H\x1b[37;40m\xE2\x95\x94");
  // Attribute and place known: nothing is repeated.
  EXPECT_EQ(e16.Paint({{6, 2, 0x0701}}, false, 80, 25), "\xE2\x98\xBA");
  tScreenEncoder e256(tColourDepth::k256);
  EXPECT_EQ(e256.Sgr(0x1E), "\x1b[38;5;227;48;5;61m");
  tScreenEncoder etrue(tColourDepth::kTrueColour);
  EXPECT_EQ(etrue.Sgr(0x1E), "\x1b[38;2;255;255;48;48;2;48;48;176m");
  EXPECT_EQ(etrue.Caret(4, 2, true, 0), "\x1b[3;5H\x1b[2 q\x1b[?25h");
  EXPECT_EQ(etrue.Caret(4, 2, false, 0), "\x1b[?25l");
}

TEST(ScreenEncoder, ControlBytesNeverGoOutRaw) {
  tScreenEncoder e(tColourDepth::k16);
  std::vector<tPaintCell> cells;
  for (int c = 0; c < 256; ++c) {
    cells.push_back({static_cast<uint16_t>(c % 80), static_cast<uint16_t>(c / 80),
                     static_cast<uint16_t>(0x0700 | c)});
  }
  std::string out = e.Paint(cells, false, 80, 25);
  // Strip the encoder's own sequences; what remains is glyph text only.
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b') {
      i = out.find_first_of("Hm", i);
      continue;
    }
    text += out[i];
  }
  for (unsigned char c : text) {
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << static_cast<int>(c);
  }
  // Cells beyond the terminal are left out.
  EXPECT_EQ(e.Paint({{80, 0, 0x0741}, {0, 25, 0x0741}}, false, 80, 25), "");
}

}  // namespace
}  // namespace cellui
