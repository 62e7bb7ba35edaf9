// The rows of the in-memory provider as JSON: values, and bad input refused in the system's
// words wherever it is cut or whichever byte is turned over.
#include <gtest/gtest.h>

#include <fstream>

#include "reportwriter/memory_provider.h"
#include "tests/reportwriter/reportwriter_fixture.h"

namespace reportwriter::testing {
namespace {

using JsonRowsTest = ReportWriterTest;

TEST_F(JsonRowsTest, ValuesAreReadAsWritten) {
  // The parser takes UTF-8, while the texts it returns are compared with plain literals, hence the
  // conversion on the way in only. In the raw string the escapes reach the parser untouched.
  const tJsonValue v = ParseJsonRows(core::OemToUtf8(
      R"( {"a": [1, -2.5, 1e3, true, false, null], "Имя": "Ж\u0436\"\\\n", "o": {}} )"));
  ASSERT_EQ(v.Type, tJsonValue::kObject);
  // Members are found whatever the case of their names: "A" finds "a", and "имя" finds "Имя"
  // below.
  const tJsonValue* a = v.Member("A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->Items.size(), 6u);
  EXPECT_EQ(a->Items[0].Number, 1);
  EXPECT_EQ(a->Items[1].Number, -2.5L);
  EXPECT_EQ(a->Items[2].Number, 1000);
  EXPECT_TRUE(a->Items[3].Bool);
  EXPECT_EQ(a->Items[4].Type, tJsonValue::kBool);
  EXPECT_EQ(a->Items[5].Type, tJsonValue::kNull);
  EXPECT_EQ(v.Member("имя")->Text, "Жж\"\\\n");
  EXPECT_EQ(v.Member("o")->Type, tJsonValue::kObject);
}

// Positions count from 1. In {"a" 1} the blank is skipped and the 1 found instead of a colon is
// the sixth character. A lone "-" fails at 2, just past the end.
TEST_F(JsonRowsTest, BadRowsAreRefusedWithTheirPlace) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "позиция 1: неожиданный конец данных"},
      {"{\"a\" 1}", "позиция 6: ожидается \":\""},
      {"[1,]", "позиция 4: некорректное значение"},
      {"{} x", "позиция 4: лишние символы после данных"},
      {"\"a\nb\"", "позиция 4: управляющий символ в строке"},
      {"\"\\u12x4\"", "позиция 7: некорректная последовательность \\u"},
      {"-", "позиция 2: некорректное число"},
      {std::string(65, '[') + std::string(65, ']'), "позиция 65: слишком глубокая вложенность"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseJsonRows(c.text);
      FAIL() << "accepted";
    } catch (const core::EError& e) {
      EXPECT_EQ(e.Message(), "Ошибка в данных узлов, " + c.want);
    }
  }
}

// A time is kept as seconds of the day: 12:30:00 is 12 * 3600 + 30 * 60 = 45000. A plain number is
// taken as seconds already, and 86399 is the last one accepted.
TEST_F(JsonRowsTest, ATimeOfTheRowsIsTakenOnlyWithinTheDay) {
  struct Case {
    std::string time;
    int32_t seconds;  // -1: refused with the time's text
  } cases[] = {
      {"\"12:30:00\"", 45000}, {"\"23:59:59\"", 86399}, {"\"00:00:00\"", 0}, {"45000", 45000},
      {"\"25:00:00\"", -1},    {"\"99:99:99\"", -1},    {"\"23:60:60\"", -1}, {"86400", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    dblayer::tMemRecord record(1, "T", "T");
    record.AddField(dblayer::ftTime, 4, "Время");
    record.AllocateRecord();
    const tJsonValue row = ParseJsonRows(core::OemToUtf8("{\"Время\": " + c.time + "}"));
    try {
      FillRecord(record, row, "T");
      EXPECT_EQ(record.GetAsIntegerByNumber(1), c.seconds);
    } catch (const core::EError& e) {
      // Reached only on a refusal, so a case that expected a real time fails here.
      EXPECT_EQ(c.seconds, -1);
      std::string text = c.time;
      // The message quotes the time's own text, so the JSON quotes are taken off first; the bare
      // number 86400 has none.
      if (text.front() == '"') text = text.substr(1, text.size() - 2);
      EXPECT_EQ(e.Message(), "Ошибка в данных узлов: некорректное время \"" + text + "\"");
    }
  }
}

TEST_F(JsonRowsTest, EveryCutAndEveryTurnedByteOfTheGoldenRowsReadsOrIsRefused) {
  std::ifstream in(VT_SOURCE_DIR "/tests/reportwriter/golden/run_nodes.json", std::ios::binary);
  const std::string rows((std::istreambuf_iterator<char>(in)), {});
  // A file that could not be read would give an empty string, and both loops below would then pass
  // without testing anything.
  ASSERT_GT(rows.size(), 100u);
  // Only EError counts as a refusal. Another exception escapes and fails the test, and what was
  // read is not looked at.
  const auto read = [](const std::string& text) {
    try {
      ParseJsonRows(text);
    } catch (const core::EError&) {
    }
  };
  for (size_t cut = 0; cut < rows.size(); ++cut) read(rows.substr(0, cut));
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string turned = rows;
    // Turns over all eight bits, so "{" (0x7B) becomes 0x84, a byte outside ASCII.
    turned[i] = static_cast<char>(~turned[i]);
    read(turned);
  }
}

}  // namespace
}  // namespace reportwriter::testing
