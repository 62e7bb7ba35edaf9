#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "print/print.h"

namespace print {
namespace {

std::string Hex(std::string_view bytes) {
  std::string r;
  char cell[8];
  for (const unsigned char c : bytes) {
    std::snprintf(cell, sizeof cell, "%s%u", r.empty() ? "" : " ", c);
    r += cell;
  }
  return r;
}

TEST(StrToCommandTest, CommandStringsGiveTheirBytesOrTheWrongPosition) {
  struct Case {
    std::string text;
    int32_t error;
    std::string bytes;
    std::string params;
  } cases[] = {
      {"ESC 74", 0, "27 74", ""},
      {"SCALE=2.5;ESC 74", 0, "27 74", "SCALE=2.5"},
      {"  27   64  ", 0, "27 64", ""},
      {"\"AB\"", 0, "65 66", ""},
      {"\"A\"B\"", 0, "65 34 66", ""},  // a quote inside the text stays
      {"\"\"", 0, "", ""},
      {"SOH BS HT DC4 US SP", 0, "1 8 9 20 31 32", ""},
      {"ESC\"x\"", 0, "27 120", ""},
      {"CR LF FF", 0, "13 10 12", ""},
      {"256", 3, "", ""},
      {"27 1000", 7, "27", ""},
      {"\"AB C\"", 3, "", ""},  // the blank ends the text, which then lacks its quote
      {"\"", 1, "", ""},
      {"ESC XYZ", 5, "27", ""},
      {"ESC x", 5, "27", ""},
      {"DC5", 1, "", ""},  // a digit above 4 leaves the name two characters long: "DC"
      {"Esc", 1, "", ""},
  };
  for (const Case& c : cases) {
    std::string bytes, params;
    EXPECT_EQ(StrToCommand(c.text, &bytes, &params), c.error) << c.text;
    EXPECT_EQ(Hex(bytes), c.bytes) << c.text;
    EXPECT_EQ(params, c.params) << c.text;
  }
}

// Runs the filter over the whole text, the pieces' bytes joined, page ends marked "|".
std::string Filtered(tAbstractPrinterFilter& filter, std::string text) {
  std::string all;
  int rounds = 0;
  while (!text.empty() && ++rounds < 1000) {
    std::string out;
    bool page_end = false;
    EXPECT_TRUE(filter.Convert(text, &out, &page_end));
    all += out;
    if (page_end) all += '|';
  }
  EXPECT_TRUE(text.empty());
  return all;
}

TEST(PrinterFilterTest, TheBaseFilterDropsEveryCommandAndKeepsALoneHash) {
  tAbstractPrinterFilter filter;
  EXPECT_TRUE(filter.SetPrinterCode(7));
  EXPECT_EQ(Filtered(filter, "#DHG#Итого#ALI2#: 5#FFD#\r\n# 1 #ab"), "Итого: 5\r\n# 1 #ab");
  EXPECT_EQ(Filtered(filter, "#LND1 x"), "#LND1 x");
}

class CommandSetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::map<int32_t, std::string> symbols = {
        {1, "ESC"}, {2, "DHG"}, {3, "ALI"}, {4, "NOS"}, {5, "CFF"},
        {6, "FMT"}, {7, "LND"}, {8, "CLB"}, {9, "D21"}};
    const std::vector<tCommandRow> rows = {
        {1, 2, "ESC 119 1   "},        {1, 3, "SCALE=2.5;ESC 74"}, {1, 4, "ESC \"N\""},
        {1, 5, "SCALE=2;ESC \"C\""},   {1, 6, "ESC 36"},           {1, 7, "ESC 76"},
        {1, 8, "\"bad text"},          {1, 9, "ESC 51"},           {2, 2, "27 14"},
    };
    EXPECT_EQ(filter.LoadSets(rows, symbols), "");
    filter.SetPrinterCode(1);
  }
  tPrinterFilter filter;
};

TEST_F(CommandSetsTest, MarkupBecomesThePrintersBytes) {
  struct Case {
    uint8_t printer;
    std::string text;
    std::string bytes;
  } cases[] = {
      {1, "#ALI10#", "27 74 25"},                        // 10 × 2.5
      {1, "#ali10#", "27 74 25"},                        // any case
      {1, "#ALI200#", "27 74 255"},                      // held to a byte
      {1, "#DHG#A", "27 119 1 65"},                      // trailing blanks of the string gone
      {1, "#FFD#", "12|"},                               // no FFD in the set: a form feed
      {1, "#FMT1,2.4,3#", "27 36 1 2 3"},                // FMT takes several values
      {1, "#CFF2#", "27 67 4 0 0 0 0 0"},                // 2 × 2 zero bytes behind the count
      {1, "#CFF0#", ""},                                 // nothing below 1
      {1, "#LND1#", "27 76"},                            // the parameter is not sent
      {1, "#CLB#", ""},                                  // a wrong string sends nothing
      {1, "#UDL#x", "120"},                              // a known symbol without an entry
      {1, "a\xA0\xA1#", "97 27 78 1 0 160 27 78 1 0 161 35"},
      {2, "\xA0z", "160 122"},                           // no NOS: the character as is
      {2, "#DHG#", "27 14"},
      {1, "x#AB", "120 35 65 66"},                       // a short "#" at the end stands
      {1, "#D21 3 #", "27 51 3"},
  };
  for (const Case& c : cases) {
    filter.SetPrinterCode(c.printer);
    std::string all = Filtered(filter, c.text);
    // Page ends are marked: the bytes, then "|".
    const bool page = !all.empty() && all.back() == '|';
    if (page) all.pop_back();
    EXPECT_EQ(Hex(all) + (page ? "|" : ""), c.bytes) << c.text;
  }
}

TEST_F(CommandSetsTest, BadMarkupRaisesTheFiltersMessage) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"#XYZ#", "Неизвестная команда форматирования - \"XYZ\". Обратитесь к администратору"},
      {"#DHGx# ", "Отсутствует символ завершения (\"#\") команды форматирования - \"#DHGx#\". "
                  "Обратитесь к администратору"},
      {"#ALI##", "Некорректный параметр(ы) команды форматирования - \"#ALI##\". Обратитесь к "
                 "администратору"},
      {"#ALI1,2#", "Некорректный параметр(ы) команды форматирования - \"#ALI1,2#\". Обратитесь "
                   "к администратору"},
      {"#ALIx#", "Некорректный параметр(ы) команды форматирования - \"#ALIx#\". Обратитесь к "
                 "администратору"},
      {"#ALI1 ", "Отсутствует символ завершения (\"#\") команды форматирования - \"#ALI1\". "
                 "Обратитесь к администратору"},
  };
  for (const Case& c : cases) {
    std::string text = c.text, out;
    bool page_end = false;
    try {
      filter.Convert(text, &out, &page_end);
      ADD_FAILURE() << c.text;
    } catch (const core::EError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(CommandSetsLoadTest, TableProblemsAreReportedTogetherAndTheSetsKept) {
  tPrinterFilter filter;
  const std::string problems =
      filter.LoadSets({{1, 1, "27 1"}, {1, 99, "27 2"}, {1, 1, "27 3"}}, {{1, "DHG"}});
  EXPECT_EQ(problems,
            "В таблице PRNCMDS найдены некорректные ссылки из поля КодКоманды на таблицу PCMDS. "
            "В таблице PRNCMDS найдены записи, в которых повторяются значения полей КодПринт и "
            "СтрКоманды из таблицы PCMDS.");
  filter.SetPrinterCode(1);
  std::string bytes, params;
  EXPECT_TRUE(filter.CommandBySymbol("DHG", &bytes, &params));
  EXPECT_EQ(Hex(bytes), "27 1");  // the first of the duplicates
  EXPECT_FALSE(filter.CommandBySymbol("XYZ", &bytes, &params));
  // Loaded once: a second load changes nothing.
  EXPECT_EQ(filter.LoadSets({{1, 1, "27 9"}}, {{1, "ELT"}}), "");
  EXPECT_TRUE(filter.CommandBySymbol("ELT", &bytes, &params));
  EXPECT_EQ(bytes, "");
}

}  // namespace
}  // namespace print
