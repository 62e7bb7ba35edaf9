/*
 * Follows CreateTemplateReport from the template's file name to the finished report. Real fixtures
 * are copied into an in-memory folder, and a recording opener replaces the real one, so no
 * document is opened on the desktop. For each case the returned name, the name passed to the
 * opener and the existing file must agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "print/print.h"

namespace print {
namespace {

std::string Fixture(const std::string& name) {
  std::string bytes;
  // The Posix environment is named explicitly because the test has already installed an in-memory
  // one as current.
  EXPECT_EQ(platform::ReadWholeFile(platform::PosixEnvInstance(),
                                    std::string(VT_SOURCE_DIR) + "/tests/print/templates/" + name,
                                    &bytes),
            0u);
  return bytes;
}

TEST(TemplateReportTest, TheTemplatesKindChoosesTheFillAndTheResultsName) {
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  env.MakeDirectories("/w");
  for (const char* name : {"orders.xlsx", "orders.txt", "orders.rtf", "orders_rtf.txt", "letter.txt"})
    ASSERT_EQ(platform::WriteWholeFile(env, std::string("/w/") + name, Fixture(name)), 0u);
  std::vector<std::string> opened;
  // The recorder holds a reference to the local vector, so the previous opener has to be put back
  // before the test returns.
  const tDocumentOpener previous =
      SetDocumentOpener([&](const std::string& file) { return opened.push_back(file), true; });
  struct Case {
    std::string data;
    std::vector<std::string> templates;
    std::string result;
  } cases[] = {
      {"/w/orders.txt", {"/w/orders.xlsx"}, "/w/ORDERS.XLSX"},
      {"/w/orders_rtf.txt", {"/w/orders.rtf"}, "/w/ORDERS.RTF"},
      {"/w/orders_rtf.txt", {"/w/letter.txt"}, "/w/ORDERS.RTF"},
  };
  for (const Case& c : cases) {
    opened.clear();
    // The requested .RWF ending gives way to one chosen by the template. A .txt template yields
    // .RTF, just as an .rtf one does.
    EXPECT_EQ(CreateTemplateReport(c.data, c.templates, "/w/ORDERS.RWF"), c.result);
    EXPECT_EQ(opened, std::vector<std::string>{c.result});
    platform::FileInfo info;
    EXPECT_EQ(env.GetFileInfo(c.result, &info), 0u);
  }
  // A dot in a folder name is no ending: /w.d/REPORT gains .PDF, and /w.xlsx/letter below counts
  // as text.
  EXPECT_EQ(TemplateResultName("/w.d/REPORT", tTemplateKind::kPdf), "/w.d/REPORT.PDF");
  EXPECT_EQ(TemplateKindOf("/w/Form.pdf"), tTemplateKind::kPdf);
  EXPECT_EQ(TemplateKindOf("/w/old.XLS"), tTemplateKind::kSpreadsheet);
  EXPECT_EQ(TemplateKindOf("/w/macros.xlsm"), tTemplateKind::kSpreadsheet);
  EXPECT_EQ(TemplateKindOf("/w.xlsx/letter"), tTemplateKind::kText);
  opened.clear();
  try {
    // By its name an .XLS file is a spreadsheet, but filling it is refused, and the opener must
    // not be called.
    CreateTemplateReport("/w/orders.txt", {"/w/old.XLS"}, "/w/ORDERS.RWF");
    ADD_FAILURE();
  } catch (const EReportXLS& e) {
    EXPECT_EQ(e.Message(),
              "Шаблон \"/w/old.XLS\" записан в старом формате .XLS: сохраните его в формате .XLSX.");
  }
  EXPECT_TRUE(opened.empty());
  SetDocumentOpener(previous);
}

}  // namespace
}  // namespace print
