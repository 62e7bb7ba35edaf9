/*
 * Drives the print markup parser with a renderer that records events as text instead of drawing.
 * Print lays out one page, moves the given view past what it used and answers false while more
 * pages follow; the helper struct repeats it and collects the events page by page. The tests
 * compare these events, or the parser's state and error messages, with values worked out for 300
 * dpi, where a line is 50 pixels high and a normal character 30 wide. Pictures, embedded contents
 * with their temporary files, and base64 coding are covered as well.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/whole_files.h"
#include "print/print.h"

namespace print {
namespace {

// The path is built from the source directory given at compile time, so the tests do not depend on
// the directory they are run from.
std::string Fixture(const std::string& name) {
  return std::string(VT_SOURCE_DIR) + "/tests/print/pictures/" + name;
}

// A parser over a recording renderer: 300 dpi, 2480 × 300 pixels unless told (six lines of
// 1/6 inch from a top of one line).
struct tLaidOut {
  explicit tLaidOut(int32_t width = 2480, int32_t height = 300) {
    auto r = std::make_unique<tRecordingRender>(300, width, height);
    // The parser takes ownership of the renderer; the plain pointer kept here stays valid as long
    // as the parser does.
    render = r.get();
    parser = std::make_unique<TPrintParser>(std::move(r));
  }
  // Every page's events; a page ends where Print answers false.
  std::vector<std::vector<std::string>> Pages(std::string_view text) {
    std::vector<std::vector<std::string>> pages;
    while (true) {
      // Cleared for each page, so after an error Events holds what the broken page had recorded so
      // far. The parser is kept between calls, and its orientation and other settings carry over.
      render->Events.clear();
      const bool whole = parser->Print(text);
      pages.push_back(render->Events);
      if (whole) break;
    }
    return pages;
  }
  // Leaves out font and orientation events, for tests that care only about what is drawn and
  // where.
  std::vector<std::string> Texts(const std::vector<std::string>& events) {
    std::vector<std::string> texts;
    for (const std::string& e : events)
      if (e.rfind("text ", 0) == 0 || e.rfind("picture ", 0) == 0) texts.push_back(e);
    return texts;
  }
  tRecordingRender* render;
  std::unique_ptr<TPrintParser> parser;
};

// The whole text is laid out, so the error may come from a later page. A text without errors gives
// "no error", which cannot pass for an expected message.
std::string MessageOf(const std::string& text) {
  tLaidOut out;
  try {
    out.Pages(text);
  } catch (const core::Exception& e) {
    return e.Message();
  }
  return "no error";
}

TEST(MarkupTest, CommandNamesAreFoundInAnyCase) {
  for (const char* text : {"#DHG#A", "#dhg#A", "#DhG#A"}) {
    tLaidOut out;
    const auto pages = out.Pages(text);
    ASSERT_EQ(pages.size(), 1u) << text;
    // Double height: 2 × 300/8 pixels; the first line is lowered to a quarter inch.
    EXPECT_EQ(pages[0], (std::vector<std::string>{"font Kelvo LConsole h-75 w-30 wt400",
                                                  "text 0,75 \"A\""}))
        << text;
  }
  EXPECT_EQ(MarkupCommandOf("ORN"), kCmdORN);
  EXPECT_EQ(kMarkupCommands.size(), 156u);
}

// The parameter runs to the next "#", blanks and control characters around it dropped; without
// a closing "#" there is none and the rest is text.
TEST(MarkupTest, AParameterRunsToTheClosingSign) {
  // In the first row LFT gets 5 and moves the pen by five characters of 30 pixels, to 150. In the
  // second, UDL has no closing sign, so both blanks stay in the printed text.
  const struct {
    const char* text;
    std::vector<std::string> texts;
  } cases[] = {
      {"#LFT \t5\r #x", {"text 150,50 \"x\""}},
      {"#UDL  more", {"text 0,50 \"  more\""}},
  };
  for (const auto& c : cases) {
    tLaidOut out;
    const auto pages = out.Pages(c.text);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(out.Texts(pages[0]), c.texts) << c.text;
  }
}

TEST(MarkupTest, ErrorsNameTheirCause) {
  // An unknown name is reported in capitals, however it was written. BIN needs an open CNT, RCP an
  // earlier SCP, and an embedded picture a content already closed by END. The IMG row with 90
  // fails on the angle, although its file does not exist either, and numbers take a point, not a
  // comma.
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"ab#xyz#", "Неизвестная команда форматирования - XYZ.\r\nОбратитесь к администратору"},
      {"#12", "Неизвестная команда форматирования - 12.\r\nОбратитесь к администратору"},
      {"#BINAAAA#", "Пропущена команда #CNT#."},
      {"#RCP#", "Пропущена команда #SCP#."},
      {"#LND2#", "Неверный параметр команды #LND#"},
      {"#CLRPink#", "Ошибка в параметрах команды #CLR#. Некорректный цвет шрифта: \"Pink\"."},
      {"#ORN1.5#", "Ошибка в параметрах команды #ORN#. Некорректный угол поворота: \"1.5\"."},
      {"#IMG10,10,90,x.png#",
       "Некорректная команда #IMG#, некорректно задан угол вращения (90): поддерживается только "
       "180 градусов. Обратитесь к разработчику."},
      {"#IMG10,10,%EMBEDED%\\a#", "Ресурс с идентификатором \"a\" не найден."},
      {"#CNTa#\r\n#IMG10,10,%EMBEDED%\\a#", "Для ресурса \"a\" пропущена команда #END#."},
      {"#CFF1,5#", "'1,5' is not a valid floating point value"},
      {"#IMG0,0,/nonexistent/pic.png#",
       "Некорректный формат графического файла: \"/nonexistent/pic.png\""},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.text), c.message) << c.text;
}

TEST(MarkupTest, AFailedCommandLeavesTheTextFromIt) {
  tLaidOut out;
  std::string_view text = "AB#QQQ#CD";
  EXPECT_THROW(out.parser->Print(text), EPrintParserException);
  // The view now starts at the command that failed, with its opening sign, while the text in front
  // of it has already been drawn.
  EXPECT_EQ(text, "#QQQ#CD");
  EXPECT_EQ(out.Texts(out.render->Events), (std::vector<std::string>{"text 0,50 \"AB\""}));
}

TEST(MarkupTest, PagesEndByLineFeedsFormFeedsAndTheSeparator) {
  // A line feed alone moves the pen down 50 pixels and keeps its column, so "2" stands at 30,100;
  // a carriage return brings it back to 0. A new page starts at the left edge whatever the column
  // was. A separator with nothing around it still ends a page, leaving two empty ones.
  const struct {
    const char* text;
    std::vector<std::vector<std::string>> texts;  // per page
  } cases[] = {
      // Five line feeds fit (the pen reaches 300); the sixth ends the page.
      {"1\n2\n3\n4\n5\n6\nnext", {{"text 0,50 \"1\"", "text 30,100 \"2\"", "text 60,150 \"3\"",
                                   "text 90,200 \"4\"", "text 120,250 \"5\"", "text 150,300 \"6\""},
                                  {"text 0,50 \"next\""}}},
      {"a\r\nb#FFD#after", {{"text 0,50 \"a\"", "text 0,100 \"b\""}, {"text 0,50 \"after\""}}},
      {"a\fafter\r\nmore",
       {{"text 0,50 \"a\""}, {"text 0,50 \"after\"", "text 0,100 \"more\""}}},
      {"#ffd#", {{}, {}}},
  };
  for (const auto& c : cases) {
    tLaidOut out;
    const auto pages = out.Pages(c.text);
    ASSERT_EQ(pages.size(), c.texts.size()) << c.text;
    for (size_t i = 0; i < pages.size(); ++i)
      EXPECT_EQ(out.Texts(pages[i]), c.texts[i]) << c.text << " page " << i;
  }
}

TEST(MarkupTest, TheFormatIsClampedToThePrintableArea) {
  // 210 × 297 mm on 2400 × 3300 pixels (about 203 × 279 mm).
  tLaidOut out(2400, 3300);
  // 2400 pixels at 300 dpi are 203.2 mm, of which 203 are whole.
  EXPECT_EQ(out.parser->ScaleX, 203 / 203.2L);  // the printable width in whole millimetres
  std::string_view text = "#FMT210,297#";
  // 210 mm would be 2480 pixels, more than the 2400 printable, so the width is cut to 2400; the
  // height is cut to 3300 in the same way.
  EXPECT_TRUE(out.parser->Print(text));
  EXPECT_EQ(out.parser->ScaleX, 1);
  EXPECT_EQ(out.parser->FormatWidth, 2400);
  EXPECT_EQ(out.parser->FormatHeight, 3300);
  EXPECT_EQ(out.render->Paragraph.Right, 2400);
  // A smaller format is kept; a pen below it ends the page.
  tLaidOut small(2400, 3300);
  std::string_view lines = "\n\n\n#FMT100,10#x";
  // 100 × 10 mm become 1181 × 118 pixels. Three line feeds have already taken the pen from 50 to
  // 200, below that height, so Print stops after the command and leaves "x" for the next page.
  EXPECT_FALSE(small.parser->Print(lines));
  EXPECT_EQ(small.parser->FormatWidth, 1181);
  EXPECT_EQ(small.parser->FormatHeight, 118);
  EXPECT_EQ(lines, "x");
}

TEST(MarkupTest, PicturesTakeTheirBoxAtThePen) {
  const std::string png = Fixture("rgb_4x2.png");  // 4 × 2 pixels
  // In the 118-pixel box the 4 × 2 picture becomes 118 × 59. Centred below the pen at 50 it starts
  // at 50 + 59 / 2, cut to 79, and ends at 138. A turn by 180 degrees is recorded as the same box
  // with its corners exchanged.
  const struct {
    std::string text;
    std::vector<std::string> texts;
  } cases[] = {
      // Natural size; the pen moves right by the box.
      {"#IMG0,0," + png + "#A", {"picture 4x2 at 0,50,4,52", "text 4,50 \"A\""}},
      // A 10 × 10 mm box (118 pixels): the picture is centred in it with its proportions.
      {"#IMG10,10," + png + "#", {"picture 4x2 at 0,79,118,138"}},
      // Turned over; words after the fourth are ignored.
      {"#IMG10,10,180," + png + ",more,words#", {"picture 4x2 at 118,138,0,79"}},
  };
  for (const auto& c : cases) {
    tLaidOut out;
    const auto pages = out.Pages(c.text);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(out.Texts(pages[0]), c.texts) << c.text;
  }
}

// The real files, with the names of the temporary files made on the way.
struct tMadeFiles : platform::EnvWrapper {
  tMadeFiles() : EnvWrapper(&platform::GetEnv()) {}
  uint32_t CreateUniqueFile(std::string_view directory, std::string_view prefix,
                            std::string* name) override {
    const uint32_t code = EnvWrapper::CreateUniqueFile(directory, prefix, name);
    if (code == 0) names.push_back(*name);
    return code;
  }
  std::vector<std::string> names;
};

TEST(MarkupTest, AnEmbeddedContentIsDrawnAndItsLinesAddNone) {
  std::string bytes;
  ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), Fixture("rgb_4x2.bmp"), &bytes), 0u);
  std::string text = "top\r\n#CNTpic1#\r\n";
  const std::string encoded = Base64Encode(bytes);
  size_t at = 0;
  // Each encoded line becomes a BIN command of its own. For a last line without a break find gives
  // npos, the count reaches past the end and substr stops there, and at is set to the size to end
  // the loop.
  while (at < encoded.size()) {
    const size_t end = encoded.find("\r\n", at);
    text += "#BIN" + encoded.substr(at, end - at) + "#\r\n";
    at = end == std::string::npos ? encoded.size() : end + 2;
  }
  text += "#END#\r\n#IMG0,0,%embeded%\\pic1#\r\nbelow";
  tMadeFiles made;
  {
    platform::ScopedEnv scoped(&made);
    tLaidOut out;
    const auto pages = out.Pages(text);
    ASSERT_EQ(pages.size(), 1u);
    // "top" is at 50 and its line break takes the pen to 100, where the picture stands although
    // the whole content lies between them. The break after the picture leads to 150.
    EXPECT_EQ(out.Texts(pages[0]),
              (std::vector<std::string>{"text 0,50 \"top\"", "picture 4x2 at 0,100,4,102",
                                        "text 0,150 \"below\""}));
    // The content's file is the user's alone while the parser keeps it.
    ASSERT_EQ(made.names.size(), 1u);
    // The mode is read while the parser still exists, because the file goes away with it.
    struct stat st{};
    ASSERT_EQ(::stat(made.names[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  platform::FileInfo info;
  // A code other than 0 means that the file is no longer found.
  EXPECT_NE(platform::GetEnv().GetFileInfo(made.names[0], &info), 0u);
  // A second content under the same id is refused.
  EXPECT_EQ(MessageOf("#CNTa#\r\n#END#\r\n#CNTa#"),
            "Ресурс с идентификатором \"a\" уже задан.");
}

// Markup is outside input: neither an embedded content nor a picture file may grow past the
// pictures' size limit.
TEST(MarkupTest, ContentsAndPictureFilesStopAtTheSizeLimit) {
  // 64 lines of base64 of just over 1 MB each: the last one passes the limit.
  const std::string line = "#BIN" + std::string(4 * 349526, 'A') + "#\r\n";
  std::string text = "#CNTbig#\r\n";
  for (int i = 0; i < 64; ++i) text += line;
  tMadeFiles made;
  {
    platform::ScopedEnv scoped(&made);
    EXPECT_EQ(MessageOf(text), "Ресурс \"big\" слишком велик.");
  }
  // The refused content must not leave its file behind: one was made, and it is gone once the
  // parser is destroyed.
  ASSERT_EQ(made.names.size(), 1u);
  platform::FileInfo info;
  EXPECT_NE(platform::GetEnv().GetFileInfo(made.names[0], &info), 0u);

  // A picture with data after its end is still read, up to the limit and not past it.
  std::string png;
  platform::Env& env = platform::GetEnv();
  ASSERT_EQ(platform::ReadWholeFile(env, Fixture("rgb_4x2.png"), &png), 0u);
  // The process number keeps test runs that share the temporary directory from using the same
  // file.
  const std::string padded =
      ::testing::TempDir() + "/padded_" + std::to_string(env.CurrentProcessId()) + ".png";
  const struct {
    int64_t size;
    std::string drawn;
  } cases[] = {
      {kMaxPictureFileBytes, "picture 4x2 at 0,50,4,52"},
      {kMaxPictureFileBytes + 1, "Некорректный формат графического файла: \"" + padded + "\""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(platform::WriteWholeFile(env, padded, png), 0u);
    // truncate also lengthens a file and fills the new part with zeros, so the picture gets its
    // padding without writing all of it.
    ASSERT_EQ(::truncate(padded.c_str(), c.size), 0);
    tLaidOut out;
    std::string drawn;
    try {
      const auto pages = out.Pages("#IMG0,0," + padded + "#");
      drawn = out.Texts(pages[0]).at(0);
    } catch (const core::Exception& e) {
      drawn = e.Message();
    }
    EXPECT_EQ(drawn, c.drawn) << c.size;
  }
  env.DeleteFile(padded);
}

TEST(MarkupTest, MarginsFollowThePitchOfTheFont) {
  // A column is 30 pixels in the normal pitch and 25 after ELT, so LFT5 gives 150 or 125.
  // Condensed, elite and double width together come back to 30, hence 60 for two columns. While a
  // named font is set the column margin stays at 0; FNT without a parameter restores the pitch.
  const struct {
    const char* text;
    long double left;
  } cases[] = {
      {"#LFT5#", 150},
      {"#ELT##LFT5#", 125},
      {"#CND##ELT##DWD##LFT2#", 60},
      {"#FNTArial,12##LFT5#", 0},
      {"#FNTArial,12##FNT##LFT1#", 30},
  };
  for (const auto& c : cases) {
    tLaidOut out;
    out.Pages(c.text);
    EXPECT_EQ(out.render->Paragraph.Left, c.left) << c.text;
    EXPECT_EQ(out.parser->CurX, c.left) << c.text;
  }
}

TEST(MarkupTest, OrientationChangesOnlyWhenItDiffers) {
  tLaidOut out(2480, 3300);
  out.Pages("#LND1#");
  // One parser is used throughout, so each LND is compared with the orientation left by the call
  // before. Turning the page exchanges width and height.
  EXPECT_EQ(out.render->Events, (std::vector<std::string>{"orientation 1"}));
  EXPECT_EQ(out.parser->FormatWidth, 3300);
  EXPECT_EQ(out.parser->FormatHeight, 2480);
  out.Pages("#LND1#");
  EXPECT_TRUE(out.render->Events.empty());
  out.Pages("#LND0#");
  EXPECT_EQ(out.render->Events, (std::vector<std::string>{"orientation 0"}));
}

TEST(MarkupTest, AttributesColoursAndAnglesReachTheFont) {
  tLaidOut out;
  const auto pages =
      out.Pages("#DBL##ITL##UDL##CLRred##ORN900#a#CDB##CIT##CUD##CLR##ORN##EMP#b#CEM#"
                "#CLR255#\xC4\xC4x#CLRnavy#");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], (std::vector<std::string>{
                          "font Kelvo LConsole h-38 w-30 wt700 italic underline color255 angle900",
                          "text 0,50 \"a\"",
                          "font Kelvo LConsole h-38 w-30 wt600",
                          "text 30,50 \"b\"",
                          "font Kelvo LConsole h-50 w-31 wt-1 color255",
                          "text 60,50 \"\xC4\xC4\"",
                          "font Kelvo LConsole h-38 w-30 wt400 color255",
                          "text 120,50 \"x\"",
                      }));
  // No text follows the last colour, so it shows up only in FontInfo. Red is in the low byte and
  // blue in the high one: red gives 255, navy 0x800000.
  EXPECT_EQ(out.parser->FontInfo.Color, 0x800000u);
}

// A font size is any integer in markup; the font asked for stays within what can be drawn.
TEST(MarkupTest, FontSizesOfAnyIntegerAskForADrawableFont) {
  // 12 points at 300 dpi are 12 × 300 / 72 = 50 pixels, passed on as a negative height. Larger
  // sizes are cut to 32767 with the sign kept opposite to the size, which for the smallest integer
  // also avoids a negation that would overflow.
  const struct {
    const char* text;
    const char* font;
  } cases[] = {
      {"#FNTArial,12#x", "font Arial h-50 w0 wt400"},
      {"#FNTArial,2147483647#x", "font Arial h-32767 w0 wt400"},
      {"#FNTArial,-2147483648#x", "font Arial h32767 w0 wt400"},
  };
  for (const auto& c : cases) {
    tLaidOut out;
    const auto pages = out.Pages(c.text);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_FALSE(pages[0].empty());
    EXPECT_EQ(pages[0][0], c.font) << c.text;
  }
}

TEST(MarkupTest, AMissingFaceIsNamed) {
  tLaidOut out;
  // The recording renderer treats every face as installed unless it is listed here.
  out.render->MissingFaces.insert("Nowhere");
  std::string_view text = "#FNTNowhere,10#a";
  try {
    out.parser->Print(text);
    FAIL();
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Шрифт \"Nowhere\" не установлен в системе.");
  }
}

TEST(MarkupTest, PositionsAreSavedMovedAndScaled) {
  tLaidOut out;
  // 25.4 mm are 300 pixels, so CFF and LFF put "a" at 300,350, and RCP returns to the saved 0,50.
  // Being lowered past the 300-pixel height does not end the page here. For "d" the sum is 30 +
  // 649.5 + 30 = 709.5, drawn at 710.
  const auto pages = out.Pages("#SCP##CFF25.4##LFF25.4#a#RCP#b\r\n#TOP0##ZCP#c#ALI2##FMT100,20#d");
  ASSERT_EQ(pages.size(), 1u);
  // Centred format: the pen after "c", half of (2480 − 1181) and a tenth of an inch.
  EXPECT_EQ(out.Texts(pages[0]),
            (std::vector<std::string>{"text 300,350 \"a\"", "text 0,50 \"b\"", "text 0,0 \"c\"",
                                      "text 710,0 \"d\""}));
  tLaidOut scaled;
  // The factor acts on the resolution, and the starting line follows it: 300 becomes 600 and the
  // pen starts at 100 instead of 50.
  scaled.Pages("#SCL2#");
  EXPECT_EQ(scaled.parser->FontInfo.ResX, 600);
  EXPECT_EQ(scaled.parser->CurY, 100);
}

TEST(Base64Test, EncodesInLinesOf76AndDecodesPastForeignCharacters) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("M"), "TQ==");
  EXPECT_EQ(Base64Encode("Ma"), "TWE=");
  EXPECT_EQ(Base64Encode("Ma", true, false), "TWE");
  // 57 bytes fill exactly one line of 76 characters, and a full line gets its break even when
  // nothing follows. The second argument turns the breaks off, the third the padding.
  EXPECT_EQ(Base64Encode(std::string(57, '\0')), std::string(76, 'A') + "\r\n");
  EXPECT_EQ(Base64Encode(std::string(58, '\0')), std::string(76, 'A') + "\r\nAA==");
  EXPECT_EQ(Base64Encode(std::string(57, '\0'), false), std::string(76, 'A'));
  // Blanks, line breaks, the padding sign and the star are all skipped, which leaves "TWE".
  EXPECT_EQ(Base64Decode("T W\r\nE=*"), "Ma");
  // The sizes cover nothing, one full line, and ends of one and two bytes: 1024 leaves 1 when
  // divided by 3 and 1025 leaves 2. Decoding must work with and without padding.
  for (size_t size : {size_t{0}, size_t{57}, size_t{1024}, size_t{1025}}) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes += char(i * 7 + 3);
    for (bool padding : {true, false}) {
      const std::string text = Base64Encode(bytes, true, padding);
      EXPECT_EQ(Base64Decode(text), bytes) << size;
      // A line and its break take 78 characters. The last line may have no break, and then its
      // length is not checked.
      for (size_t at = 0; at < text.size(); at += 78) {
        const size_t end = text.find("\r\n", at);
        if (end != std::string::npos) {
          EXPECT_EQ(end - at, 76u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace print
