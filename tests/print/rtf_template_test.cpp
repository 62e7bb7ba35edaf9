/*
 * Fills templates with data files and compares whole reports byte for byte. Run writes both inputs
 * into an in-memory folder, calls rtf_CreateReport and folds the code and the report into one
 * string, so a table row can expect either a result or a failure. Reports stay in the folder
 * between runs, which lets a test plant an old one and see that a failed run keeps it. Leftovers
 * then shows whether a working file was forgotten. Failures of writing and closing come from
 * environments wrapped around the in-memory one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/testing/fault_env.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "print/print.h"

namespace print {
namespace {

class RtfTemplateTest : public ::testing::Test {
 protected:
  RtfTemplateTest() : scoped_(&env_) { env_.MakeDirectories("/w"); }

  // The report's bytes, or "error N" with the old report's bytes when the run failed.
  std::string Run(const std::string& template_text, const std::string& data,
                  const tRtfLineCallback& callback = nullptr) {
    EXPECT_EQ(platform::WriteWholeFile(env_, "/w/T.RTF", template_text), 0u);
    EXPECT_EQ(platform::WriteWholeFile(env_, "/w/D.TXT", data), 0u);
    int32_t lines = 0;
    const int32_t code = rtf_CreateReport("/w/D.TXT", "/w/T.RTF", "/w/R.RTF", &lines, callback);
    std::string report;
    // Read after a failed run too: the text behind the error number is then whatever report was
    // there before, or empty if there was none.
    platform::ReadWholeFile(env_, "/w/R.RTF", &report);
    return code == 0 ? report : "error " + std::to_string(code) + ": " + report;
  }

  // Files of the folder other than the inputs and the report: none may be left.
  std::vector<std::string> Leftovers() {
    std::vector<platform::DirEntry> entries;
    env_.ListDirectory("/w", &entries);
    std::vector<std::string> names;
    for (const auto& e : entries)
      if (e.name != "T.RTF" && e.name != "D.TXT" && e.name != "R.RTF") names.push_back(e.name);
    return names;
  }

  // Must stay declared before scoped_: members are destroyed in reverse order, so the environment
  // outlives its installation as the current one.
  platform::MemoryEnv env_;
  platform::ScopedEnv scoped_;
};

// #D1# and #1D# enclose the block repeated for level 1, and ## stands for a literal delimiter. The
// name TOTAL is split by a formatting group and must still be recognised.
const std::string kOrdersRtf =
    "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 Arial;}}\n"
    "Title: #TITLE#\\par\n"
    "{#D1#}{\\par }\n"
    "Row #NAME#: #SUM#\\par\n"
    "{#1D#}{\\par }\n"
    "Total: #TO{\\b0 }TAL# ##\\par\n"
    "{#D2#}{x}{#2D#}\n"
    "#UNUSED#}";

TEST_F(RtfTemplateTest, BlocksAreCopiedPerLineAndWhatGotNoDataIsRemoved) {
  // Two level 1 records give two rows. The backslash and braces of the title become hex escapes,
  // otherwise they would act as RTF syntax, and EOL inside SUM becomes a paragraph break. The
  // level 3 item has no block and is skipped. The font table's charset 0 turns into 204, the
  // Cyrillic one.
  EXPECT_EQ(Run(kOrdersRtf,
                "# orders\r\n|0:TITLE:A\\B\\{c}\r\n|1:NAME:one|1:SUM:1\r\n"
                "|1:NAME:two|1:SUM:2|EOL:x\r\n|0:TOTAL:3\r\n|3:Z:no block\r\n|2:NO:x\r\n"),
            "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset204 Arial;}}\n"
            "Title: A\\'5CB\\'5C\\'7Bc\\'7D\\par\n"
            "{}\nRow one: 1\\par\n"
            "{}\nRow two: 2{\\par}x\\par\n"
            "{}\nTotal: 3 \\'23\\par\n"
            "{}{}");
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RtfTemplateTest, MarkersAndValuesOfEachKind) {
  // After #@$$# the delimiter is $$, so #B# is ordinary text and $$$$ yields one dollar sign, hex
  // 24. A template without an RTF header is filled raw: braces stay as they are, EOL gives a line
  // break and EOP the byte 0x0E. The level 1 head behind a level 0 item remains part of B's value,
  // hence "2|1:C:3".
  struct Case {
    std::string name, template_text, data, report;
  } cases[] = {
      {"delimiter", "{\\rtf1 #@$$#$$A$$ costs $$$$5 #B#}", "|0:A:x\r\n",
       "{\\rtf1 x costs \\'245 #B#}"},
      {"symbols", "{\\rtf1 #_SYM1#}", "|0:_SYM1:ab\r\n",
       "{\\rtf1 {\\f3\\lang1033\\langfe1049\\langnp1033 \\'61\\'62 }}"},
      {"plain text", "Заказ #N#\r\n#D1#- #ITEM#\r\n#1D#Конец#EOP#",
       "|0:N:5\r\n|1:ITEM:a|EOL:b\r\n|1:ITEM:c{\\}|EOP:\r\n",
       "Заказ 5\r\n- a\r\nb\r\n- c{\\}\x0E\r\nКонец\x0E"},
      {"dos data", "#A#", "|DOS:\r\n|0:A:При\r\n", "\xCF\xF0\xE8"},
      {"items of one head", "#A#,#B#", "|0:A:1|0:B:2|1:C:3\r\n", "1,2|1:C:3"},
      {"name split by formatting", "{\\rtf1 #N{\\b AM}E# #NA\\b0 ME#}", "|0:NAME:v",
       "{\\rtf1 v v}"},
      {"no data", "{\\rtf1 a #A# {#D1#}{b}{#1D#}{c}}", "", "{\\rtf1 a  {}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.template_text, c.data), c.report) << c.name;
}

TEST_F(RtfTemplateTest, DateTimeAndFontMarkers) {
  // The clock wraps env_, so Run's files are still found while the time stands still. Single
  // digits get a leading zero, and the seconds are left out.
  platform::FakeClock clock({2026, 3, 7, 9, 5, 4}, &env_);
  platform::ScopedEnv on_clock(&clock);
  // A font file that is no regular file is not taken; its marker goes as any unfilled one.
  EXPECT_EQ(Run("{\\rtf1 #DATE# #TIME##FONT=/w#.}", ""), "{\\rtf1 07.03.2026 09:05.}");
}

TEST_F(RtfTemplateTest, FailuresGiveTheirCodesAndLeaveTheOldReport) {
  // Planted once for all the cases: each failing run must leave it alone, so each result ends in
  // "old".
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/R.RTF", "old"), 0u);
  struct Case {
    std::string name, template_text, data, result;
  } cases[] = {
      {"level 1000", "{\\rtf1 #A#}", "|0:A:1\r\n|1000:B:2\r\n", "error 5: old"},
      {"negative level", "{\\rtf1 #A#}", "|-1:B:2\r\n", "error 5: old"},
      {"no closing delimiter", "{\\rtf1 #A# #B}", "|0:A:1\r\n", "error 7: old"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.template_text, c.data), c.result) << c.name;
  EXPECT_EQ(ErrorMsgByCode(5), "Формат файла данных ошибочен");
  EXPECT_EQ(ErrorMsgByCode(42), "Неизвестная ошибка, код: 42");
  int32_t lines = 0;
  EXPECT_EQ(rtf_CreateReport("/w/NONE.TXT", "/w/T.RTF", "/w/R.RTF", &lines), kRtfErrDataOpen);
  EXPECT_EQ(rtf_CreateReport("/w/D.TXT", "/w/NONE.RTF", "/w/R.RTF", &lines), kRtfErrTemplateOpen);
  // The folder /none was never made, so here the inputs exist but the report can't be created.
  EXPECT_EQ(rtf_CreateReport("/w/D.TXT", "/w/T.RTF", "/none/R.RTF", &lines), kRtfErrReportOpen);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RtfTemplateTest, TheCallbackSeesEachLineAndMayInterrupt) {
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/R.RTF", "old"), 0u);
  std::vector<int32_t> seen;
  // A nonzero return from the callback ends the run and becomes its code, here 9, so the third
  // line is never announced.
  EXPECT_EQ(Run("#A#", "|0:A:1\n|0:B:2\n|0:C:3\n",
                [&](int32_t n) {
                  seen.push_back(n);
                  return n == 2 ? kRtfErrInterrupted : 0;
                }),
            "error 9: old");
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(Leftovers().empty());
  // A run to the end replaces the old report.
  EXPECT_EQ(Run("#A#", "|0:A:1"), "1");
}

// Closing the report fails once all its bytes went out (a full disk told late).
class tCloseFails : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                    platform::FileHandle* handle) override {
    const uint32_t rc = EnvWrapper::OpenFile(name, mode, handle);
    // Keeps the handle last opened for writing. Data and template are opened for reading and pass
    // by, so closing them still succeeds.
    if (rc == 0 && mode.write) report = *handle;
    return rc;
  }
  uint32_t CloseFile(platform::FileHandle handle) override {
    // The real close comes first, so the handle is released and the file is complete by the time
    // error 112 is returned.
    const uint32_t rc = EnvWrapper::CloseFile(handle);
    return handle == report ? 112 : rc;
  }
  platform::FileHandle report = platform::kInvalidHandle;
};

TEST_F(RtfTemplateTest, AFailedWriteIsAnErrorNeverASuccess) {
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/R.RTF", "old"), 0u);
  // The template is long enough for the report to go out in several writes. The loop below needs
  // at least three, or the fault set for the third would never fire.
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/T.RTF", std::string(10000, 'x') + "#A#"), 0u);
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/D.TXT", "|0:A:1"), 0u);
  platform::FaultEnv faults(&env_);
  platform::ScopedEnv scoped(&faults);
  for (const int nth : {1, 2, 3}) {
    faults.FailNth(platform::FaultEnv::Op::kWrite, nth, 112);
    int32_t lines = 0;
    EXPECT_EQ(rtf_CreateReport("/w/D.TXT", "/w/T.RTF", "/w/R.RTF", &lines), kRtfErrWrite) << nth;
    std::string report;
    platform::ReadWholeFile(env_, "/w/R.RTF", &report);
    EXPECT_EQ(report, "old");
    EXPECT_TRUE(Leftovers().empty());
  }
  faults.FailNth(platform::FaultEnv::Op::kWrite, 0, 0);
  {
    // Wraps env_ directly, so each write succeeds and only the close fails. It is declared before
    // on_close and therefore outlives its installation.
    tCloseFails closes(&env_);
    platform::ScopedEnv on_close(&closes);
    int32_t lines = 0;
    EXPECT_EQ(rtf_CreateReport("/w/D.TXT", "/w/T.RTF", "/w/R.RTF", &lines), kRtfErrWrite);
    std::string report;
    platform::ReadWholeFile(env_, "/w/R.RTF", &report);
    EXPECT_EQ(report, "old");
    EXPECT_TRUE(Leftovers().empty());
  }
  try {
    faults.FailNth(platform::FaultEnv::Op::kWrite, 1, 112);
    // This wrapper turns codes into exceptions: a write failure gives a fixed prefix and the
    // code's text, while a missing data file gets a message with its path.
    CreateRTFByTemplate("/w/D.TXT", "/w/T.RTF", "/w/R.RTF");
    ADD_FAILURE();
  } catch (const core::EError& e) {
    EXPECT_EQ(e.Message(), "Ошибка при создании отчёта по шаблону: Ошибка записи в файл отчёта.");
  }
  try {
    CreateRTFByTemplate("/w/NONE.TXT", "/w/T.RTF", "/w/R.RTF");
    ADD_FAILURE();
  } catch (const core::EError& e) {
    EXPECT_EQ(e.Message(), "Файл данных \"/w/NONE.TXT\" не найден.");
  }
}

}  // namespace
}  // namespace print
