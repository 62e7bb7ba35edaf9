/*
 * Reads template data from memory and compares the items that tTXTParameterSearcher delivers.
 * ReadAll prints each item with its level, value, end-of-record mark and line number, so one
 * string shows both the splitting and the counting. Wrong input is expected to throw from within
 * that loop. Split, which cuts a string at a separator, is checked on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/print.h"

namespace print {
namespace {

// Every item as "level:name=value" with "$" after the last of a line and "S" for a sheet.
std::string ReadAll(const std::string& data) {
  core::Objects2::tMemoryStream stream;
  stream.WriteBuffer(data.data(), int32_t(data.size()));
  // Writing leaves the position at the end of the stream, so without this step the searcher would
  // start with nothing to read.
  stream.SetPosition(0);
  tTXTParameterSearcher items(stream);
  std::string out;
  while (items.Next()) {
    out += (items.IsSheet() ? "S" : std::to_string(items.Level())) + ":" + items.Name() + "=" +
           items.Value() + (items.EndOfLine() ? "$" : "") + "@" +
           std::to_string(items.LineCount()) + "\n";
  }
  return out;
}

TEST(TemplateDataTest, ItemsComeOutWithTheirLevelsLinesAndRecordEnds) {
  struct Case {
    std::string data;
    std::string items;
  } cases[] = {
      {"|SHEET:Лист 1\r\n|0:TITLE:Отчёт\r\n", ""},  // replaced below: WIN text is CP1251
      {"# a comment |1:A:x\r\n|1:A:x\r\n", "1:A=x$@2\n"},
      {"text before |1:NAME:Ivan|1:SUM:12.50\r\n", "1:NAME=Ivan@1\n1:SUM=12.50$@1\n"},
      {"|1:NOTE:one|EOL:two|EOL:|2:X:y", "1:NOTE=one\ntwo\n@1\n2:X=y$@1\n"},
      {"|0:Rest of line, no second colon|1", "0:Rest of line, no second colon|1=$@1\n"},
      {"|0:A:\r\n\r\n|-3:B:v\r\n", "0:A=$@1\n-3:B=v$@3\n"},
      {"|SHEET:\r\n", "S:=$@1\n"},
      {"|1:A:a|1:B:b\n|1:A:c", "1:A=a@1\n1:B=b$@1\n1:A=c$@2\n"},
      {"", ""},
  };
  cases[0].data = "|SHEET:\xCB\xE8\xF1\xF2 1\r\n|0:TITLE:\xCE\xF2\xF7\xB8\xF2\r\n";
  cases[0].items = "S:Лист 1=$@1\n0:TITLE=Отчёт$@2\n";
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.data), c.items) << c.data;
}

TEST(TemplateDataTest, DosAndWinSwitchTheReadingOfLaterItems) {
  // The DOS line swallows everything after it, including 1:NO, yet still counts as a line: B is at
  // 3 and C at 5.
  const std::string data =
      "|0:A:\xCF\xF0\xE8\r\n"   // CP1251 by default
      "|DOS: the rest is ignored |1:NO:no\r\n"
      "|0:B:При\r\n"            // CP866 as it stands
      "|WIN:\r\n"
      "|0:C:\xCF\xF0\xE8\r\n";
  EXPECT_EQ(ReadAll(data), "0:A=При$@1\n0:B=При$@3\n0:C=При$@5\n");
}

TEST(TemplateDataTest, AWrongLevelOrNameIsReportedWithItsLine) {
  // A level of 99999 is refused with the same message as x1, although it is all digits. An empty
  // name is refused as well, which leaves two spaces in its message.
  struct Case {
    std::string data;
    std::string message;
    bool level;
  } cases[] = {
      {"|0:A:1\r\n|x1:NAME:v\r\n", "Указанный в строке 2 уровень \"x1\" не является числом.", true},
      {"|99999:A:v", "Указанный в строке 1 уровень \"99999\" не является числом.", true},
      {"|:A:v", "Указанный в строке 1 уровень \"\" не является числом.", true},
      {"# c\r\n\r\n|1:BAD NAME:v", "Указанное в строке 3 имя BAD NAME содержит недопустимые символы.",
       false},
      {"|DOS:\r\n|1:Имя:v", "Указанное в строке 2 имя Имя содержит недопустимые символы.", false},
      {"|1::v", "Указанное в строке 1 имя  содержит недопустимые символы.", false},
  };
  for (const Case& c : cases) {
    // The level flag says which exception type is due: the other type fails the check in its
    // handler, and no exception at all reaches ADD_FAILURE.
    try {
      ReadAll(c.data);
      ADD_FAILURE() << c.data;
    } catch (const ETXTParameterSearcher_WrongLevel& e) {
      EXPECT_TRUE(c.level) << c.data;
      EXPECT_EQ(e.Message(), c.message);
    } catch (const ETXTParameterSearcher_WrongName& e) {
      EXPECT_FALSE(c.level) << c.data;
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(TemplateDataTest, SplitCutsAtEachSeparator) {
  // Empty pieces are kept, both between two separators and after a trailing one.
  EXPECT_EQ(Split("a.xlsx;b.xlsx;;c", ";"),
            (std::vector<std::string>{"a.xlsx", "b.xlsx", "", "c"}));
  EXPECT_EQ(Split("one", ";"), (std::vector<std::string>{"one"}));
  EXPECT_EQ(Split("a;", ";"), (std::vector<std::string>{"a", ""}));
}

}  // namespace
}  // namespace print
