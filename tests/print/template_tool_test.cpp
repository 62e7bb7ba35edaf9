/*
 * Runs the real printtool as a separate process and checks its output, exit code and files. Each
 * test works in a folder of its own on disk, which the fixture makes, clears and removes, so
 * relative names in the arguments resolve there. Results are read back by independent means where
 * possible: the spreadsheet back end, qpdf and pdftotext. The last two tests cover what needs a
 * real file system, namely named pipes as inputs and permission bits under various umasks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/code_pages.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "print/print.h"
#include "tests/platform/test_support.h"
#include "tests/print/acroform_fixture.h"
#include "tests/tools/tool_process.h"

namespace print {
namespace {

std::string Source(const std::string& name) {
  return std::string(VT_SOURCE_DIR) + "/tests/print/templates/" + name;
}

// A folder of its own for each test, the tools run inside it.
class TemplateToolTest : public ::testing::Test {
 protected:
  TemplateToolTest() {
    // The test's name keeps folders apart. Clearing comes after creating because an interrupted
    // run may have left files there.
    folder_ = ::testing::TempDir() + "/template_tool_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    platform::GetEnv().CreateDirectory(folder_);
    platform::GetEnv().ClearDirectory(folder_);
  }
  ~TemplateToolTest() override {
    platform::GetEnv().ClearDirectory(folder_);
    platform::GetEnv().RemoveDirectory(folder_);
  }

  void Copy(const std::string& from, const std::string& to) {
    // A failed ASSERT returns from this helper only and the test goes on, with the failure
    // recorded.
    ASSERT_EQ(platform::GetEnv().CopyFile(from, folder_ + "/" + to, false), 0u);
  }
  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), folder_ + "/" + name, bytes), 0u);
  }
  std::string Read(const std::string& name) {
    std::string bytes;
    platform::ReadWholeFile(platform::GetEnv(), folder_ + "/" + name, &bytes);
    return bytes;
  }

  // Standard output and error of a program run in the folder, and its exit code.
  std::string Run(const std::string& program, const std::vector<std::string>& args, int* code) {
    tools::testing::ToolOptions options;
    options.directory = folder_;
    tools::testing::ToolProcess tool(program, args, options);
    // All output is read before waiting: a program that fills its pipe would otherwise block on
    // writing while the test waits for it to end.
    std::string out = tool.Rest();
    *code = tool.Wait();
    return out;
  }

  std::string folder_;
};

TEST_F(TemplateToolTest, XlsTemplateWritesAWorkbookTheBackEndReadsBack) {
  Copy(Source("orders.xlsx"), "orders.xlsx");
  Copy(Source("orders.txt"), "orders.txt");
  int code = -1;
  EXPECT_EQ(Run("printtool", {"xls-template", "orders.txt", "orders.xlsx", "out.xlsx"},
                &code),
            "");
  EXPECT_EQ(code, 0);
  tOoxmlSpreadsheet app;
  auto book = app.OpenWorkbook((folder_ + "/out.xlsx").c_str());
  ASSERT_EQ(book->SheetCount(), 2u);
  // Casting to a reference throws if the sheet is of another type, so there is no null to check
  // for.
  auto& sheet = dynamic_cast<tOoxmlSheet&>(book->Sheet(0));
  EXPECT_EQ(sheet.Name(), "Заказы");
  EXPECT_EQ(sheet.CellText(2, 1), "№ Иван");
  ASSERT_NE(sheet.Cell(2, 2), nullptr);
  EXPECT_EQ(sheet.Cell(2, 2)->value, "12.50");
  EXPECT_EQ(sheet.Cell(2, 2)->style, "2");
  // A data file without its sheet first: the system's message.
  Write("bad.txt", "|0:A:1\r\n");
  const std::string out = Run("printtool", {"xls-template", "bad.txt", "orders.xlsx", "b.xlsx"}, &code);
  EXPECT_EQ(code, 1);
  // The literals here are in the OEM code page while the program prints UTF-8, so expected text is
  // converted before comparing.
  EXPECT_EQ(out, "printtool: " + core::OemToUtf8("В начале файла данных нужно указать имя листа.") + "\n");
}

TEST_F(TemplateToolTest, PdfTemplateFillsAFormThatQpdfAndPopplerRead) {
  std::string qpdf, pdftotext;
  if (platform::GetEnv().FindProgram("qpdf", &qpdf) != 0 ||
      platform::GetEnv().FindProgram("pdftotext", &pdftotext) != 0)
    GTEST_SKIP() << "no qpdf or poppler-utils";
  Write("form.pdf", MakeForm());
  // The city field is nested in addr, so the filler has to follow the field hierarchy and not just
  // match top names.
  Write("form.txt",
        "<field name='NAME'><value>Иван Петров</value></field>\r\n"
        "<field name='addr'><field name='city'><value>Тверь</value></field></field>\r\n"
        "<field name='ok'><value>Yes</value></field>\r\n");
  // An older file under the result's name has to be replaced by the new form.
  Write("out.pdf", "old");
  int code = -1;
  EXPECT_EQ(Run("printtool", {"pdf-template", "form.txt", "form.pdf", "out.pdf", "--xfdf", "x.xfdf"},
                &code),
            "");
  EXPECT_EQ(code, 0);
  std::string golden;
  ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), Source("form.golden.xfdf"), &golden), 0u);
  // Compared byte for byte, so any change in how the XFDF is laid out requires a new golden file.
  EXPECT_EQ(Read("x.xfdf"), golden);
  const std::string json = Run(qpdf, {"--json", "--json-key=acroform", "out.pdf"}, &code);
  EXPECT_EQ(code, 0);
  // In qpdf's JSON a text string starts with u: and a PDF name with a slash, so the check of /Yes
  // below also shows that the value was stored as a name and not as text.
  EXPECT_NE(json.find("\"value\": \"u:" + core::OemToUtf8("Иван Петров") + "\""), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"value\": \"u:" + core::OemToUtf8("Тверь") + "\""), std::string::npos);
  EXPECT_NE(json.find("\"value\": \"/Yes\""), std::string::npos);
  // A field can hold a value that the page doesn't show, so the text is also extracted from the
  // page. The dash sends it to standard output.
  const std::string text = Run(pdftotext, {"out.pdf", "-"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(text.find(core::OemToUtf8("Иван Петров")), std::string::npos) << text;
  EXPECT_NE(text.find(core::OemToUtf8("Тверь")), std::string::npos) << text;
}

TEST_F(TemplateToolTest, RtfTemplateTakesTheFontFilesItNames) {
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  platform::FileInfo info;
  if (platform::GetEnv().GetFileInfo(font, &info) != 0) GTEST_SKIP() << "no DejaVu fonts";
  // The marker vanishes from the report: the x right behind it follows the header directly in the
  // result.
  Write("t.rtf", "{\\rtf1 #FONT=" + font + "#x #A#}");
  Write("d.txt", "|0:A:1\r\n");
  int code = -1;
  // The program ends clean: the font it took goes with the caches (a leak would fail it).
  EXPECT_EQ(Run("printtool", {"rtf-template", "d.txt", "t.rtf", "r.rtf"}, &code), "");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Read("r.rtf"), "{\\rtf1 x 1}");
}

TEST_F(TemplateToolTest, InputsThatAreNoRegularFilesAreRefusedWithoutWaiting) {
  // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
  // here, so a tool that opened it that way would hang instead of exiting with 1.
  ASSERT_EQ(::mkfifo((folder_ + "/pipe").c_str(), 0600), 0);
  Copy(Source("orders.xlsx"), "orders.xlsx");
  Copy(Source("orders.txt"), "orders.txt");
  Copy(Source("orders.rtf"), "orders.rtf");
  Write("form.pdf", MakeForm());
  Write("form.txt", "<field name='NAME'><value>v</value></field>\r\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"xls-template", "pipe", "orders.xlsx", "r.xlsx"}, ""},
      {{"xls-template", "orders.txt", "pipe", "r.xlsx"}, "Файл \"pipe\" не является книгой Excel (.XLSX)."},
      {{"rtf-template", "orders.txt", "pipe", "r.rtf"},
       "Ошибка при создании отчёта по шаблону: Не удалось открыть файл шаблона."},
      {{"rtf-template", "pipe", "orders.rtf", "r.rtf"},
       "Ошибка при создании отчёта по шаблону: Не удалось открыть файл данных."},
      {{"pdf-template", "form.txt", "pipe", "r.pdf"},
       "Не найден результат выполнения отчёта - \"r.pdf\""},
  };
  for (const auto& c : cases) {
    int code = -1;
    const std::string out = Run("printtool", c.args, &code);
    EXPECT_EQ(code, 1) << c.args[1] << " " << c.args[2];
    // An empty message in the table means that the wording is left open and only the exit code
    // counts.
    if (!c.message.empty()) {
      EXPECT_EQ(out, "printtool: " + core::OemToUtf8(c.message) + "\n");
    }
  }
}

// A report is made under a private unique name and put in place: a new report gets what a
// plain create gives under the umask, one written over keeps the old file's permissions.
TEST_F(TemplateToolTest, ReportsGetThePermissionsOfAFileMadeInPlace) {
  Copy(Source("orders.xlsx"), "orders.xlsx");
  Copy(Source("orders.txt"), "orders.txt");
  Copy(Source("orders.rtf"), "orders.rtf");
  Write("form.pdf", MakeForm());
  Write("form.txt", "<field name='NAME'><value>v</value></field>\r\n");
  const std::vector<std::vector<std::string>> tools = {
      {"xls-template", "orders.txt", "orders.xlsx", "out.xlsx"},
      {"rtf-template", "orders.txt", "orders.rtf", "out.rtf"},
      {"pdf-template", "form.txt", "form.pdf", "out.pdf"},
  };
  // A new file gets 0666 without the umask bits: 022 leaves 0644, 027 leaves 0640 and 077 leaves
  // 0600. In the last case a fresh file would be 0644, so 0660 can only come from the old report.
  const struct {
    mode_t umask;
    int existing;  // -1: no report there yet
    int expected;
  } cases[] = {{022, -1, 0644}, {027, -1, 0640}, {077, -1, 0600}, {022, 0660, 0660}};
  for (const auto& tool : tools) {
    for (const auto& c : cases) {
      // The trace prints decimal numbers, so umask 022 appears as 18.
      SCOPED_TRACE(tool[0] + " umask " + std::to_string(c.umask) + " existing " +
                   std::to_string(c.existing));
      const std::string out = folder_ + "/" + tool[3];
      // Removes the previous case's report, whose permissions would otherwise carry over to the
      // cases that expect none.
      platform::GetEnv().DeleteFile(out);
      if (c.existing >= 0) {
        Write(tool[3], "old");
        // Set explicitly, since the mode Write gives depends on the umask of the test run.
        ASSERT_EQ(::chmod(out.c_str(), mode_t(c.existing)), 0);
      }
      // Set only after the old report is in place. The tool inherits this umask when it starts,
      // and the scope ends with the case.
      platform::testing::ScopedUmask mask(c.umask);
      int code = -1;
      EXPECT_EQ(Run("printtool", tool, &code), "");
      EXPECT_EQ(code, 0);
      // Proves that the report was really replaced, so the permissions checked next belong to the
      // new one.
      EXPECT_NE(Read(tool[3]), "old");
      EXPECT_EQ(platform::testing::PermissionsOf(out), c.expected);
    }
  }
}

}  // namespace
}  // namespace print
