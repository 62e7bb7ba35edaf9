// reqtool as another program over MORVINA, which dbltool makes from tests/requests/morvina.spec.
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/requests/requests_fixture.h"
#include "tests/tools/tool_process.h"

namespace requests::testing {
namespace {

using tools::testing::ToolProcess;

// In C++20 a u8 literal is made of char8_t, which std::string does not take. The cast leaves the
// bytes as they are, and reading them through const char* is allowed by the aliasing rules.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class ReqtoolProcessTest : public RequestsTest {
 protected:
  // One dbltool process creates the database and a second fills it. Both are waited for, so
  // reqtool starts on finished files. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    RequestsTest::SetUp();
    zst_ = dir_ / "MORVINA.ZST";
    ToolProcess make("dbltool", {"zst-create", zst_, std::string(VT_SOURCE_DIR) + "/tests/requests/morvina.spec"});
    ASSERT_EQ(make.Wait(), 0) << make.Rest();
    ToolProcess fill("dbltool", {"open", zst_}, {dir_.path()});
    ASSERT_TRUE(fill.Expect("opened"));
    for (const char* table : {"PCMDS", "PERS", "DEPT", "TXT"}) fill.Send(std::string("create ") + table);
    // The person of commands 1 to 6, by position. Person 9 gets no PERS record, so command 6 has
    // no partner in a join and drops out of the results that go through PERS.
    const int persons[] = {1, 1, 2, 2, 3, 9};
    // Спецсимвол is i % 2, so commands 1, 3 and 5 carry 1 and commands 2, 4 and 6 carry 0. The
    // record numbers expected in the tests rest on this and on the persons above.
    for (int i = 1; i <= 6; ++i)
      fill.Send(Utf8(u8"add PCMDS Код=") + std::to_string(i) + Utf8(u8" Спецсимвол=") + std::to_string(i % 2) +
                Utf8(u8" КодЛица=") + std::to_string(persons[i - 1]));
    // Through persons 1 and 2, department 10 gets commands 1 to 4. Department 20 gets command 5
    // alone, through person 3.
    fill.Send(Utf8(u8"add PERS КодЛица=1 Фамилия=Иванов КодОтдела=10"));
    fill.Send(Utf8(u8"add PERS КодЛица=2 Фамилия=Петров КодОтдела=10"));
    fill.Send(Utf8(u8"add PERS КодЛица=3 Фамилия=Сидоров КодОтдела=20"));
    fill.Send(Utf8(u8"add DEPT КодОтдела=10 Название=Склад"));
    fill.Send(Utf8(u8"add DEPT КодОтдела=20 Название=Бухгалтерия"));
    // Two texts, CP866 with CR LF, as the records' stored data.
    const char* texts[] = {"\x8f\xe0\xa8\xa5\xac\r\nsklad 7\r\n", "kassa\r\n"};
    for (int i = 1; i <= 2; ++i) {
      const std::string file = "T" + std::to_string(i) + ".TXT";
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // the file before bin-put names it. Binary mode keeps CR LF as written on any platform.
      std::ofstream(dir_ / file, std::ios::binary) << texts[i - 1];
      // The record comes first, because bin-put then names it by the same key.
      fill.Send(Utf8(u8"add TXT Код=") + std::to_string(i));
      fill.Send("bin-put TXT " + std::to_string(i) + " " + file);
    }
    fill.Send("quit");
    ASSERT_EQ(fill.Wait(), 0) << fill.Rest();
  }
  std::string zst_;
};

// Conditions are addressed by their place in the tree: * is the root and 2 is the list that the
// logic command adds as second element. The root keeps commands 1, 3 and 5, and the "or not" list
// rejects 1 and 5, so 3 is left. A result line gives the count first and then the records: "1
// records: 3" is one record, number 3.
TEST_F(ReqtoolProcessTest, BuildsShowsAppliesStoresAndLoads) {
  ToolProcess tool("reqtool", {zst_}, {dir_.path()});
  ASSERT_TRUE(tool.Expect("opened")) << tool.Rest();
  tool.Send("root PCMDS");
  tool.Send(Utf8(u8"cond * 2 Спецсимвол 1"));
  tool.Send("validate");
  // Stored while the request has its single condition. The size checked at the end holds for this
  // state, so the command has to stay ahead of the logic line.
  tool.Send("store R1.REQ");
  tool.Send("logic * or not");
  tool.Send(Utf8(u8"cond 2 2 Код 1"));
  tool.Send(Utf8(u8"cond 2 2 Код 5"));
  tool.Send("lines");
  tool.Send("exec");
  tool.Send("store R2.REQ");
  tool.Send("load R2.REQ");
  tool.Send("exec");
  // Equality does not apply to Описание. Validation reports that, drops the condition and then
  // calls the request valid, so the list that follows must show no third element.
  tool.Send(Utf8(u8"cond * 2 Описание x"));
  tool.Send("validate");
  tool.Send("list");
  tool.Send("quit");
  const std::string out = tool.Rest();
  EXPECT_EQ(tool.Wait(), 0) << out;
  // Several of these strings span two output lines, such as a result and the "stored" after it.
  // That ties a result to its place in the run: the same count after "loaded" shows that the
  // nested list came back from R2.REQ.
  for (const char8_t* line : {u8"\n* выбрать записи, для которых все условия выполнены\n",
                              u8"\n  1 поле Спецсимвол равно Да\n",
                              u8"\n  2 [+] [] ни одно из условий не выполнено\n",
                              u8"\n    2.2 поле Код равно 5\n",
                              u8"\n1 records: 3\nstored ",
                              u8"\nloaded\n1 records: 3\n",
                              u8"\nОперация сравнения запроса \"равно\" неприменима для поля \"Описание\" таблицы \"PCMDS\".\nvalid\n"})
    EXPECT_NE(out.find(Utf8(line)), std::string::npos) << Utf8(line) << "\nin:\n" << out;
  // The invalid condition went with the validation.
  EXPECT_EQ(out.find("3 tLimitReq"), std::string::npos) << out;
  // The first request as stored is the 112 bytes of its fixed form.
  std::ifstream in(dir_ / "R1.REQ", std::ios::binary);
  // The empty braces become a default-constructed istreambuf_iterator, which is the end of the
  // stream.
  const Bytes stored((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(stored.size(), 112u);
  // The name is looked for with its length byte in front: 0x0A for the ten letters of Спецсимвол.
  const Bytes name = Cat({{0x0A}, Text("Спецсимвол")});
  EXPECT_NE(std::search(stored.begin(), stored.end(), name.begin(), name.end()), stored.end());
}

// Operation 14 has to find "sklad" from a pattern in capitals, although the word starts the second
// line of text 1 and not the text itself. Operation 13 with *s* finds both texts, through "sklad"
// and "kassa".
TEST_F(ReqtoolProcessTest, PatternSearchesTheStoredTexts) {
  ToolProcess tool("reqtool", {zst_}, {dir_.path()});
  ASSERT_TRUE(tool.Expect("opened")) << tool.Rest();
  tool.Send("root TXT");
  tool.Send(Utf8(u8"cond * 14 Текст SKLAD*"));
  tool.Send("exec");
  // A new root replaces the request before it. Were the first condition still there, record 2
  // would not be found.
  tool.Send("root TXT");
  tool.Send(Utf8(u8"cond * 13 Текст *s*"));
  tool.Send("exec");
  tool.Send("quit");
  const std::string out = tool.Rest();
  EXPECT_EQ(tool.Wait(), 0) << out;
  EXPECT_NE(out.find("\n1 records: 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n2 records: 1 2\n"), std::string::npos) << out;
}

// Only command 6 has a person whose number starts with 9. The pattern between slashes is a regular
// expression, and its anchors let Код match only if the shown text is the bare digit, with no
// padding around it.
TEST_F(ReqtoolProcessTest, PatternOnANumberWithoutASizeMatchesItsShownText) {
  // The description gives Код and КодЛица no size.
  ToolProcess tool("reqtool", {zst_}, {dir_.path()});
  ASSERT_TRUE(tool.Expect("opened")) << tool.Rest();
  tool.Send("root PCMDS");
  tool.Send(Utf8(u8"cond * 14 КодЛица 9*"));
  tool.Send("exec");
  tool.Send("root PCMDS");
  tool.Send(Utf8(u8"cond * 13 Код /^[24]$/"));
  tool.Send("exec");
  tool.Send("quit");
  const std::string out = tool.Rest();
  EXPECT_EQ(tool.Wait(), 0) << out;
  EXPECT_NE(out.find("\n1 records: 6\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n2 records: 2 4\n"), std::string::npos) << out;
}

// Among the odd commands the greatest person is 3, on command 5; among the even ones it is 9, on
// command 6. Over the join, Склад comes up four times, for commands 1 to 4, and Бухгалтерия once,
// for command 5, so the range 2 to 9 keeps the first four.
TEST_F(ReqtoolProcessTest, GroupingsOnATableAndOverAJoin) {
  ToolProcess tool("reqtool", {zst_}, {dir_.path()});
  ASSERT_TRUE(tool.Expect("opened")) << tool.Rest();
  // The commands of the greatest person among the odd and among the even ones.
  tool.Send("root PCMDS");
  tool.Send(Utf8(u8"group * 25 Спецсимвол КодЛица max"));
  tool.Send("lines");
  tool.Send("exec");
  // The commands of the departments named at least twice, over PCMDS, PERS and DEPT.
  tool.Send("root PCMDS");
  // The joins are given before the group that uses them, and in the order of the links: PERS must
  // be in the join before DEPT can hang on it.
  tool.Send(Utf8(u8"join PCMDS.КодЛица PERS.КодЛица"));
  tool.Send(Utf8(u8"join PERS.КодОтдела DEPT.КодОтдела"));
  tool.Send(Utf8(u8"group * 25 DEPT.Название 2 9"));
  tool.Send("lines");
  tool.Send("exec");
  tool.Send("store J.REQ");
  tool.Send("load J.REQ");
  tool.Send("exec");
  tool.Send("quit");
  const std::string out = tool.Rest();
  EXPECT_EQ(tool.Wait(), 0) << out;
  for (const char8_t* line : {u8"\n  1 в выборке Команды принтеров в группе по Спецсимвол поле КодЛица максимально\n",
                              u8"\n2 records: 5 6\n",
                              u8"\n  1 в выборке Команды принтеров,Лица,Отделы, группа полей Название[Отделы] повторяется от 2 до 9\n",
                              u8"\n4 records: 1 2 3 4\nstored ",
                              u8"\nloaded\n4 records: 1 2 3 4\n"})
    EXPECT_NE(out.find(Utf8(line)), std::string::npos) << Utf8(line) << "\nin:\n" << out;
}

// The registered kind adds a condition comparing Код with itself, which all six commands pass. Код
// equal to 4 then leaves one, in the copy as well. Merging the stored request by "or" adds 1, 3
// and 5, which gives four records.
TEST_F(ReqtoolProcessTest, KindsMergesCopiesAndDefaults) {
  ToolProcess tool("reqtool", {zst_}, {dir_.path()});
  ASSERT_TRUE(tool.Expect("opened")) << tool.Rest();
  tool.Send("root PCMDS");
  tool.Send(Utf8(u8"cond * 2 Спецсимвол 1"));
  tool.Send("store ODD.REQ");
  tool.Send("root PCMDS");
  tool.Send("kind * 87B43NO6R");
  tool.Send("lines");
  tool.Send("exec");
  tool.Send(Utf8(u8"cond * 2 Код 4"));
  tool.Send("copy");
  tool.Send("exec");
  tool.Send("merge ODD.REQ or");
  tool.Send("exec");
  tool.Send("root PCMDS");
  tool.Send(Utf8(u8"cond * 2 КодЛица 2"));
  // The defaults are read off the request: its equality on КодЛица becomes the value 2 for that
  // field.
  tool.Send("defaults PCMDS");
  // An unregistered kind ends the run with code 1, so no quit follows.
  tool.Send("kind * NOSUCHKND");
  const std::string out = tool.Rest();
  EXPECT_EQ(tool.Wait(), 1) << out;
  for (const char8_t* line : {u8"\n  1 поле Код равно полю Код\n",
                              u8"\n6 records: 1 2 3 4 5 6\n",
                              u8"\ncopied\n1 records: 4\n",
                              u8"\nmerged\n4 records: 1 3 4 5\n",
                              u8"\ndefaults: КодЛица=2\n",
                              u8"\nВид запроса \"NOSUCHKND\" не зарегистрирован.\n"})
    EXPECT_NE(out.find(Utf8(line)), std::string::npos) << Utf8(line) << "\nin:\n" << out;
}

// A path goes from table to table by field=TABLE.field steps and ends in the field compared.
// Department minus code is 9, 8, 7, 6 and 15 for commands 1 to 5, so at least 8 keeps 1, 2 and 5.
// In the second comparison only Сидоров sorts after its department's title, Бухгалтерия, which
// leaves command 5.
TEST_F(ReqtoolProcessTest, LinkedComparisonsChainsAndStoredRequests) {
  ToolProcess tool("reqtool", {zst_}, {dir_.path()});
  ASSERT_TRUE(tool.Expect("opened")) << tool.Rest();
  // Commands whose code is below their person's department by at least 8.
  tool.Send("root PCMDS");
  tool.Send(Utf8(u8"compare * 2 Код КодЛица=PERS.КодЛица/КодОтдела=DEPT.КодОтдела/КодОтдела 2 8"));
  tool.Send("exec");
  // Persons' names after their department's title.
  tool.Send("root PCMDS");
  tool.Send(Utf8(u8"compare * 4 КодЛица=PERS.КодЛица/Фамилия КодЛица=PERS.КодЛица/КодОтдела=DEPT.КодОтдела/Название"));
  tool.Send("exec");
  // The chain collects conditions for a table apart from the current request. chainroot then makes
  // them into a root joined by "or", hence "of 2" and the records 1 and 4.
  tool.Send(Utf8(u8"chain PCMDS 2 Код 1"));
  tool.Send(Utf8(u8"chain PCMDS 2 Код 4"));
  tool.Send("chainroot PCMDS or");
  tool.Send("lines");
  tool.Send("exec");
  tool.Send("resreq NOSUCHREQ");
  const std::string out = tool.Rest();
  EXPECT_EQ(tool.Wait(), 1) << out;
  for (const char8_t* line : {u8"\n3 records: 1 2 5\n",
                              u8"\n1 records: 5\n",
                              u8"\nroot PCMDS of 2\n",
                              u8"\n2 records: 1 4\n",
                              u8"\nРесурс \"NOSUCHREQ\" отсутствует в модуле"})
    EXPECT_NE(out.find(Utf8(line)), std::string::npos) << Utf8(line) << "\nin:\n" << out;
}

TEST_F(ReqtoolProcessTest, FailureEndsWithTheSystemsMessage) {
  ToolProcess tool("reqtool", {zst_}, {dir_.path()});
  ASSERT_TRUE(tool.Expect("opened")) << tool.Rest();
  tool.Send("root NOSUCH");
  const std::string out = tool.Rest();
  EXPECT_EQ(tool.Wait(), 1) << out;
  EXPECT_NE(out.find(Utf8(u8"Не найден описатель таблицы \"NOSUCH\".")), std::string::npos) << out;
}

// Condition and parameter values are typed like their fields: a real as 12.5, a date as
// 1.2.2024; what the field cannot hold (a number past its type, a day the calendar lacks), or an
// operation that does not exist, is refused with a message, never wrapped round, taken for the
// empty date or made a condition every record passes.
TEST_F(ReqtoolProcessTest, ConditionValuesAreTypedLikeTheirFieldsOrRefused) {
  // This test has its own small database, since it needs a real and a date field. The type numbers
  // 13 and 4 given here for Код and Дата come back in the param lines below.
  const std::string spec = dir_ / "values.spec";
  std::ofstream(spec) << Utf8(u8"database\nfield Код 13\nfield Сумма 17 dec=2\nfield Дата 4\n"
                              u8"table V mode=3\nuse Код flags=0xF000\nuse Сумма flags=0x1000\n"
                              u8"use Дата flags=0x1000\n");
  const std::string zst = dir_ / "VALUES.ZST";
  ToolProcess make("dbltool", {"zst-create", zst, spec});
  ASSERT_EQ(make.Wait(), 0) << make.Rest();
  ToolProcess fill("dbltool", {"open", zst}, {dir_.path()});
  ASSERT_TRUE(fill.Expect("opened"));
  fill.Send("create V");
  fill.Send(Utf8(u8"add V Код=1 Сумма=-1.5 Дата=01.02.2024"));
  fill.Send(Utf8(u8"add V Код=2 Сумма=0 Дата=29.02.2024"));
  fill.Send("quit");
  ASSERT_EQ(fill.Wait(), 0) << fill.Rest();
  // The lines to send, the exit code and a piece of the expected output. The two whole numbers
  // refused for Код lie outside the signed 32-bit range, -2147483648 to 2147483647, the negative
  // one by exactly one.
  const struct {
    std::vector<const char8_t*> lines;
    int code;
    const char8_t* says;
  } cases[] = {
      {{u8"cond * 2 Сумма -1.5"}, 0, u8"\n1 records: 1\n"},
      {{u8"cond * 2 Сумма 1e999"}, 1, u8"out of the field's range: 1e999"},
      {{u8"cond * 2 Дата 1.2.2024"}, 0, u8"\n1 records: 1\n"},
      {{u8"cond * 2 Дата 29/02/2024"}, 0, u8"\n1 records: 2\n"},
      // 2^32 + 1 would be a condition on 1.
      {{u8"cond * 2 Код 4294967297"}, 1, u8"out of the field's range: 4294967297"},
      {{u8"cond * 2 Код -2147483649"}, 1, u8"out of the field's range: -2147483649"},
      {{u8"cond * 2 Дата 30.02.2024"}, 1,
       u8"Значение даты 30.02.2024 указано неверно: указанный день месяца (30) превышает "
       u8"количество дней в этом месяце - 29."},
      {{u8"cond * 2 Дата 2024-02-01"}, 1, u8"not a date (dd.mm.yyyy or a day number): 2024-02-01"},
      // A parameter's value likewise: the date was read as its first number, day 1 of 1872.
      {{u8"param P 4 29.02.2024 /HIDDEN", u8"cond * 2 Дата @P"}, 0, u8"\n1 records: 2\n"},
      {{u8"param P 4 31.02.2024"}, 1, u8"Значение даты 31.02.2024 указано неверно"},
      {{u8"param P 13 4294967297"}, 1, u8"out of the field's range: 4294967297"},
      // An operation outside 1-32 would pass every record.
      {{u8"cond * 99 Код 1"}, 1, u8"not an operation 1-32: 99"},
      {{u8"cond * 0 Код 1"}, 1, u8"not an operation 1-32: 0"},
  };
  // A refused line ends the tool with code 1, so each case runs in a process of its own.
  for (const auto& c : cases) {
    ToolProcess tool("reqtool", {zst}, {dir_.path()});
    ASSERT_TRUE(tool.Expect("opened")) << tool.Rest();
    tool.Send("root V");
    for (const char8_t* line : c.lines) tool.Send(Utf8(line));
    // These two matter for the accepted cases, where exec prints the records and quit gives code
    // 0.
    tool.Send("exec");
    tool.Send("quit");
    const std::string out = tool.Rest();
    EXPECT_EQ(tool.Wait(), c.code) << Utf8(c.lines.back()) << "\n" << out;
    EXPECT_NE(out.find(Utf8(c.says)), std::string::npos) << Utf8(c.lines.back()) << "\n" << out;
  }
}

}  // namespace
}  // namespace requests::testing
