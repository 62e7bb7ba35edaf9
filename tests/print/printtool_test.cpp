/*
 * Runs printtool as a separate process and checks what a user of the command line sees: standard
 * output, the exit code and the files it leaves. RunPrinttool collects the output as a string,
 * while RunPrinttoolInto hands the process already opened files, so that a device which refuses
 * writes can take their place. Expected results are literals, a stored event list beside the
 * markup sample, or text and page sizes read back from the PDF by poppler's programs. Tests
 * needing poppler are skipped where it is not installed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/code_pages.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "tests/tools/tool_process.h"

namespace print {
namespace {

// The whole standard output of one run, and its exit code.
std::string RunPrinttool(const std::vector<std::string>& args, int* code) {
  tools::testing::ToolOptions options;
  // Keeps error messages out of the returned text, so callers can compare it exactly.
  options.errors_apart = true;
  tools::testing::ToolProcess tool("printtool", args, options);
  std::string out = tool.Rest();
  *code = tool.Wait();
  return out;
}

TEST(PrinttoolTest, FitsAPictureIntoAFrame) {
  struct tCase {
    std::vector<std::string> args;
    const char* expected;
  };
  // The picture keeps its proportions and is centred. 400x100 in 100x50 is scaled by 0.25 to
  // 100x25, and the 25 spare rows put its top at 12. 10x40 grows by 1.25 to 12.5x50, the width
  // becoming 13, from 43 to 56. With --no-enlarge 20x10 keeps its size. An empty frame with an
  // empty picture still gives a 1x1 rectangle.
  const std::vector<tCase> cases = {
      {{"--frame", "0,0,100,50", "--pic", "400,100"}, "0,12,100,37\n"},
      {{"--frame", "0,0,100,50", "--pic", "10,40"}, "43,0,56,50\n"},
      {{"--frame", "0,0,100,50", "--pic", "20,10", "--no-enlarge"}, "40,20,60,30\n"},
      {{"--frame", "10,10,10,10", "--pic", "0,0"}, "10,10,11,11\n"},
  };
  for (const tCase& c : cases) {
    std::vector<std::string> args = {"fit"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Starts at a value that is not success, so a code that was never set cannot pass the check.
    int code = -1;
    EXPECT_EQ(RunPrinttool(args, &code), c.expected) << c.args[3];
    EXPECT_EQ(code, 0);
  }
}

std::string Source(const std::string& name) { return std::string(VT_SOURCE_DIR) + "/" + name; }

TEST(PrinttoolTest, LayoutListsTheRenderersCallsPageByPage) {
  int code = -1;
  const std::string out =
      RunPrinttool({"layout", "--recording", Source("tests/print/markup_sample.mrk")}, &code);
  std::string golden;
  ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), Source("tests/print/markup_sample.events"),
                                    &golden),
            0u);
  // Compared byte for byte, so a change in the order or the wording of the renderer's calls needs
  // the stored events changed with it.
  EXPECT_EQ(out, golden);
  EXPECT_EQ(code, 0);
}

// The exit code of a run whose standard output goes into the file `out` (opened to write),
// its errors into `errors`.
uint32_t RunPrinttoolInto(const std::vector<std::string>& args, const std::string& out,
                          const std::string& errors) {
  platform::Env& env = platform::GetEnv();
  platform::OpenMode mode;
  mode.read = false;
  mode.write = true;
  mode.share_read = mode.share_write = true;
  // Opens what is already there, which a device such as /dev/full needs. An ordinary file may keep
  // old bytes past the new output, which does no harm because only the exit code and the errors
  // are examined.
  mode.creation = platform::Creation::kOpenAlways;
  platform::FileHandle output = platform::kInvalidHandle, error = platform::kInvalidHandle;
  EXPECT_EQ(env.OpenFile(out, mode, &output), 0u) << out;
  // The errors file starts empty on each run, because its whole content is compared and the same
  // name serves every run.
  mode.creation = platform::Creation::kCreateAlways;
  EXPECT_EQ(env.OpenFile(errors, mode, &error), 0u) << errors;
  platform::ProcessStart start;
  start.argv = {tools::testing::BuildProgram("printtool")};
  start.argv.insert(start.argv.end(), args.begin(), args.end());
  start.null_input = true;
  start.output = output;
  start.error = error;
  platform::ProcessId pid = -1;
  // Preset to a failure value, so a process that did not start is not taken for one that ended
  // with 0.
  uint32_t code = 255;
  EXPECT_EQ(env.StartProcess(start, &pid), 0u);
  // These are the test's own handles, needed only until the process has been started with them.
  env.CloseFile(output);
  env.CloseFile(error);
  EXPECT_EQ(env.WaitProcess(pid, &code), 0u);
  return code;
}

TEST(PrinttoolTest, AnOutputThatCannotBeWrittenFailsTheRun) {
  const std::string errors = ::testing::TempDir() + "printtool_errors.txt";
  const std::string written = ::testing::TempDir() + "printtool_out.txt";
  const std::vector<std::vector<std::string>> runs = {
      {"rtf", Source("tests/print/rtf_sample.mrk")},
      {"layout", "--recording", Source("tests/print/markup_sample.mrk")},
      {"paginate", "--page", "66", Source("tests/print/lines_130.txt")},
  };
  // Each command first runs into an ordinary file, which shows that its arguments are good and
  // that it reports nothing. The same arguments then run into /dev/full, where Linux fails each
  // write for lack of space, so the exit code 1 can only come from the output.
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(RunPrinttoolInto(args, written, errors), 0u);
    std::string text;
    ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), errors, &text), 0u);
    EXPECT_EQ(text, "");
    // A full disk.
    EXPECT_EQ(RunPrinttoolInto(args, "/dev/full", errors), 1u);
    ASSERT_EQ(platform::ReadWholeFile(platform::GetEnv(), errors, &text), 0u);
    EXPECT_EQ(text, "printtool: cannot write the standard output\n");
  }
  platform::GetEnv().DeleteFile(errors);
  platform::GetEnv().DeleteFile(written);
}

TEST(PrinttoolTest, LayoutEndsAtAMarkupErrorWithItsMessage) {
  const std::string dir = ::testing::TempDir();
  const struct {
    const char* markup;
    const char* message;
  } cases[] = {
      {"ab\r\n#xyz#", "Неизвестная команда форматирования - XYZ.\r\nОбратитесь к администратору"},
      {"#RCP#", "Пропущена команда #SCP#."},
  };
  for (const auto& c : cases) {
    const std::string file = dir + "/bad.mrk";
    ASSERT_EQ(platform::WriteWholeFile(platform::GetEnv(), file, c.markup), 0u);
    // Run without errors_apart, so the message arrives in the same text as the events listed
    // before it. That is why it is searched for and not compared with the whole. The first case
    // also shows the command name reported in capitals: "#xyz#" becomes XYZ.
    tools::testing::ToolProcess tool("printtool", {"layout", "--recording", file});
    const std::string out = tool.Rest();
    EXPECT_EQ(tool.Wait(), 1) << c.markup;
    EXPECT_NE(out.find("printtool: " + core::OemToUtf8(c.message)), std::string::npos) << out;
    platform::GetEnv().DeleteFile(file);
  }
}

TEST(PrinttoolTest, LayoutDrawsPagesThatPopplerReadsBack) {
  std::string pdftotext;
  if (platform::GetEnv().FindProgram("pdftotext", &pdftotext) != 0) GTEST_SKIP() << "no poppler-utils";
  const std::string pdf = ::testing::TempDir() + "/layout.pdf";
  int code = -1;
  RunPrinttool({"layout", "--pdf", pdf, Source("tests/print/markup_sample.mrk")}, &code);
  ASSERT_EQ(code, 0);
  tools::testing::ToolProcess text(pdftotext, {pdf, "-"});
  const std::string pages = text.Rest();
  EXPECT_EQ(text.Wait(), 0);
  // Pages are separated by form feeds; each page's text where the markup put it.
  size_t first = pages.find('\f'), second = pages.find('\f', first + 1);
  ASSERT_NE(second, std::string::npos) << pages;
  EXPECT_NE(pages.substr(0, first).find(core::OemToUtf8("Отчёт о работе")), std::string::npos);
  EXPECT_NE(pages.substr(0, first).find(core::OemToUtf8("интервал")), std::string::npos);
  EXPECT_NE(pages.substr(first, second - first).find(core::OemToUtf8("Вторая страница")),
            std::string::npos);
  EXPECT_NE(pages.substr(second).find(core::OemToUtf8("по центру")), std::string::npos);
  platform::GetEnv().DeleteFile(pdf);
}

TEST(PrinttoolTest, LayoutThroughThePrintersGraphicJob) {
  std::string pdfinfo, pdftotext;
  if (platform::GetEnv().FindProgram("pdfinfo", &pdfinfo) != 0 ||
      platform::GetEnv().FindProgram("pdftotext", &pdftotext) != 0)
    GTEST_SKIP() << "no poppler-utils";
  const std::string device = ::testing::TempDir() + "/device.pdf";
  int code = -1;
  RunPrinttool({"layout", "--device", device, Source("tests/print/markup_sample.mrk")}, &code);
  ASSERT_EQ(code, 0);
  // The markup turns to landscape on its third page: the printer starts a landscape sheet.
  tools::testing::ToolProcess info(pdfinfo, {"-f", "1", "-l", "4", device});
  const std::string sizes = info.Rest();
  EXPECT_EQ(info.Wait(), 0);
  EXPECT_NE(sizes.find("Pages:           4"), std::string::npos) << sizes;
  EXPECT_NE(sizes.find("Page    3 size:  595.276 x 841.89"), std::string::npos) << sizes;
  EXPECT_NE(sizes.find("Page    4 size:  841.89 x 595.276"), std::string::npos) << sizes;
  // Reads the fourth sheet alone, which ties the centred text to the landscape sheet and not
  // merely to the document.
  tools::testing::ToolProcess text(pdftotext, {"-f", "4", "-l", "4", device, "-"});
  const std::string last = text.Rest();
  EXPECT_EQ(text.Wait(), 0);
  EXPECT_NE(last.find(core::OemToUtf8("по центру")), std::string::npos) << last;
  platform::GetEnv().DeleteFile(device);
}

// Two exports into one file: appended one after the other, or the second alone.
TEST(PrinttoolTest, ExportToAFileAppendsOrCreatesAsTheModeSays) {
  platform::Env& env = platform::GetEnv();
  // The process id keeps the files of test runs going on at the same time apart.
  const std::string dir = ::testing::TempDir() + "/export_mode_" + std::to_string(env.CurrentProcessId());
  const std::string first = dir + "_first.txt", second = dir + "_second.txt", out = dir + "_out.txt";
  ASSERT_EQ(platform::WriteWholeFile(env, first, "first line\r\n"), 0u);
  ASSERT_EQ(platform::WriteWholeFile(env, second, "second\r\nreport\r\n"), 0u);
  const struct {
    const char* mode;
    std::string expected;
  } cases[] = {
      {"append", "first line\r\nsecond\r\nreport\r\n"},
      {"create", "second\r\nreport\r\n"},
  };
  for (const auto& c : cases) {
    // Each mode starts without an output file, so the first export has to create it even in append
    // mode, and nothing is left over from the mode before.
    env.DeleteFile(out);
    // The order matters: append must give the first report and then the second, while create must
    // leave only the second, the later export replacing the earlier.
    for (const std::string& report : {first, second}) {
      int code = -1;
      EXPECT_EQ(RunPrinttool({"export", "--kind", "file", "--mode", c.mode, "--out", out, report},
                             &code),
                "");
      EXPECT_EQ(code, 0) << c.mode;
    }
    std::string bytes;
    ASSERT_EQ(platform::ReadWholeFile(env, out, &bytes), 0u);
    EXPECT_EQ(bytes, c.expected) << c.mode;
  }
  for (const std::string& f : {first, second, out}) env.DeleteFile(f);
}

}  // namespace
}  // namespace print
