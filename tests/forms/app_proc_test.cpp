// The runner over program files: the stored layout against fixed bytes, the loader's checks,
// entries of libraries, the error entry, and the composed message with its source line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/log_hook.h"
#include "core/scoped_hook.h"
#include "forms/forms.h"
#include "platform/testing/memory_env.h"
#include "tools/formtool/assembler.h"

namespace forms {
namespace {

using Bytes = std::vector<uint8_t>;

// Assembles short listings into program files, stores them in an in-memory environment and runs
// them with TAppProc, comparing the error codes, data bytes, flags, messages and log text that
// result. Most tests go the same way: Asm() turns a listing into bytes, Put() writes them under a
// name, and RunFile() loads that name and turns a thrown error into its message. A file must
// therefore be put before it is run, and its extension matters, since the loader expects a module
// or a library by it. Layout and source line tables are also checked directly, without a runner.
class AppProcTest : public ::testing::Test {
 protected:
  AppProcTest() : scoped_(&env_) {}

  // An empty `bytes` still creates the file; only the write is skipped, as data() of an empty
  // vector may be null.
  void Put(const char* name, const Bytes& bytes) {
    core::tDosStream s(name, core::kStreamCreateMode);
    if (!bytes.empty()) s.WriteRaw(bytes.data(), bytes.size());
  }
  // The flags are in another order here than in Assemble(), which takes `library` before `debug`.
  // A listing that fails to assemble marks the test failed but does not stop it, so the caller
  // goes on with whatever file came back.
  Bytes Asm(const char* listing, bool debug = false, bool library = false) {
    const formtool::tAsmResult r = formtool::Assemble(listing, library, debug);
    EXPECT_TRUE(r.ok) << r.error;
    return r.file;
  }
  // Loads the file and runs entry `index`; answers the composed message, "" for none.
  std::string RunFile(TAppProc& p, const char* name, uint16_t index = 0) {
    // Loading stays outside the try: a file that is refused here must fail the test, not pass for
    // a message of the run.
    p.LoadProgram(name);
    try {
      p.ExecProgram(index);
    } catch (const core::EError& e) {
      return e.Message();
    }
    return {};
  }

  // Declared before scoped_, which holds its address: members are destroyed in reverse order, so
  // the environment outlives the scope that uses it.
  platform::MemoryEnv env_;
  platform::ScopedEnv scoped_;
};

Bytes Signature(std::string_view s) {
  Bytes b{static_cast<uint8_t>(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The expected bytes are literals and nothing is loaded back, so a change of format made alike in
// assembler and loader still shows here.
TEST_F(AppProcTest, ProgramFilesAreLaidOutByteForByte) {
  const Bytes module = Asm("data 16\nstart s\nerror e\ne: end\ns: pushb 7\n end\n");
  EXPECT_EQ(module, Cat({Signature("!!KLM\r\nKelvo loadable module 1994 rev.\r\n01.02"),
                         {0x10, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00},
                         {0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00, 0x00}}));
  // Signature() computes this byte from the text, so the literal 45 also catches a miscounted or
  // altered text in the expectation itself.
  EXPECT_EQ(module[0], 45);

  const Bytes library = Asm("export 3 a\nexport 7 b\na: end\nb: pushw 2\n end\n", false, true);
  EXPECT_EQ(library, Cat({Signature("BBKLL\r\nKelvo loadable library 1995 rev.\r\n01.01"),
                          {0x00, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00},
                          {0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00},
                          {0x00, 0x00, 0x0A, 0x10, 0x02, 0x00, 0x00, 0x00}}));
  EXPECT_EQ(library[0], 46);

  const Bytes debug = Asm("line \"A.PAS\" 5\npushb 1\nline \"A.PAS\" 6\nend\n", true);
  const Bytes table = {0xFA, 0x01, 0x27, 0x00, 0xFB,
                       0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 5, 'A', '.', 'P', 'A', 'S',  // names
                       0x01, 0x00, 0x00, 0x00, 0x02, 0x00,                               // one file, 2 lines
                       0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00,                   // records
                       0x00, 0x00, 0x05, 0x00, 0x02, 0x00, 0x06, 0x00};
  // Stops the test before the subtraction below could step in front of the file's first byte.
  ASSERT_GT(debug.size(), table.size());
  EXPECT_EQ(Bytes(debug.end() - static_cast<std::ptrdiff_t>(table.size()), debug.end()), table);
}

TEST_F(AppProcTest, TheLoaderRefusesWhatIsNotAProgramOfItsKind) {
  Bytes wrong_length = Asm("end\n");
  // The text stays right and only its length byte goes from 45 to 46, so the length alone must be
  // enough for a refusal.
  wrong_length[0] = 46;
  Put("WRONG.KLM", wrong_length);
  Put("MODULE.KLL", Asm("end\n"));  // a module under a library's name
  Bytes cut = Asm("pushb 1\nend\n");
  // The code is three words, 6 bytes, at the end of the file; 3 of them are left, fewer than the
  // header announces.
  cut.resize(cut.size() - 3);
  Put("CUT.KLM", cut);
  Put("SHORT.KLM", {45, '!', '!'});
  Bytes no_entries = Asm("end\n", false, true);
  // Keeps the length byte, the 46 characters of the signature, the 8 bytes of the header and a
  // single byte of the entry table, 56 bytes in all.
  no_entries.resize(1 + 46 + 8 + 1);
  Put("ENTRIES.KLL", no_entries);
  struct Row {
    const char* file;
    int error;
    const char* text;
  } rows[] = {
      {"MISSING.KLM", 10, "Файл не найден \"MISSING.KLM\""},
      {"WRONG.KLM", 10, "Неверная версия файла"},
      {"MODULE.KLL", 10, "Неверная версия файла"},
      {"SHORT.KLM", 10, "Неверная версия файла"},
      {"CUT.KLM", 24, ""},
      {"ENTRIES.KLL", 26, ""},
  };
  for (const Row& r : rows) {
    TAppProc p;
    try {
      p.LoadProgram(r.file);
      ADD_FAILURE() << r.file;
    } catch (const EProcException& e) {
      EXPECT_EQ(e.Code(), r.error) << r.file;
      const std::string m = e.Message();
      // The text proper follows the first '\r'. Without one, npos + 1 wraps to 0 and the whole
      // message is compared.
      EXPECT_EQ(m.substr(m.find('\r') + 1), r.text) << r.file;
      // The runner outlives the throw and keeps the code, so a caller can ask for it after the
      // exception is gone.
      EXPECT_EQ(p.ErrorCode(), r.error);
    }
  }
}

TEST_F(AppProcTest, LibrariesRunTheirEntriesByNumberWhateverTheExtensionsCase) {
  Put("lib.kll", Asm("start s\nexport 3 a\nexport 7 b\ns: pushb 1\n store 0 1\n end\n"
                     "a: pushb 3\n store 0 1\n end\nb: pushb 7\n store 0 1\n end\n",
                     false, true));
  struct Row {
    uint16_t index;
    uint8_t ran;
  } rows[] = {{0, 1}, {3, 3}, {7, 7}, {5, 1}};
  // Each entry stores its own value in byte 0, which tells which one ran. Number 5 is not exported
  // and falls back to the start entry, so it leaves 1 just as index 0 does.
  for (const Row& r : rows) {
    TAppProc p;
    EXPECT_EQ(RunFile(p, "lib.kll", r.index), "");
    EXPECT_NE(p.Flags() & pfLibrary, 0);
    EXPECT_EQ(*p.DataAt(0, 1), r.ran) << r.index;
    EXPECT_EQ(p.SP(), 0u);
  }
  // A module answers its start entry for any index.
  Put("M.KLM", Asm("start s\nexport 3 a\na: end\ns: pushb 9\n store 0 1\n end\n"));
  // Entry `a` only ends and stores nothing, so the 9 proves that the start entry ran although 3 is
  // exported.
  TAppProc m;
  EXPECT_EQ(RunFile(m, "M.KLM", 3), "");
  EXPECT_EQ(*m.DataAt(0, 1), 9);
}

TEST_F(AppProcTest, TheErrorEntryRunsOnceWithItsOwnErrorsIgnored) {
  // The error entry counts its runs in byte 0 and fails itself on the way.
  const char* handler = "error e\ne: incb 0\n word 0x1014 0\n incb 1\n end\n";
  // In `error`, 512 marks a stop the program asked for: the checks below then expect error code 0
  // and an empty message, though the error entry still runs.
  struct Row {
    const char* what;
    std::string main;
    int error;
    int handler_runs;
  } rows[] = {
      {"error 4", "pushb 1\npushb 1\ncall 0\nend\n", 4, 1},
      {"error 3", "flagson 2\nl: pushs \"x\"\njmp l\n", 3, 0},
      {"normal stop", "pushw 0\ncall 119\nend\n", 512, 1},
      {"no error entry asked", "flagson 8\nword 0x1014 0\nend\n", 1, 0},
  };
  for (const Row& r : rows) {
    // The handler comes first in the code and `s: ` labels the first instruction of the row's
    // program, so the run reaches the handler only through the error entry.
    Put("E.KLM", Asm((std::string("start s\n") + handler + "s: " + r.main).c_str()));
    TAppProc p;
    const std::string message = RunFile(p, "E.KLM");
    EXPECT_EQ(*p.DataAt(0, 1), r.handler_runs) << r.what;
    EXPECT_EQ(*p.DataAt(1, 1), r.handler_runs) << r.what;  // the run went on past its own error
    EXPECT_EQ(p.ErrorCode(), r.error == 512 ? 0 : r.error) << r.what;
    EXPECT_EQ(message.empty(), r.error == 512) << r.what;
    EXPECT_EQ(p.SP(), 0u);
  }
}

// Errors are ignored while the error entry runs. Were that flag left set afterwards, the second
// run of the same runner would fail without a message.
TEST_F(AppProcTest, ARunnerUsedAgainStillReportsErrorsAfterItsErrorEntryRan) {
  Put("F.KLM", Asm("start s\nerror e\ne: end\ns: pushb 1\n pushb 1\n call 0\n end\n"));
  TAppProc p;
  for (int run = 0; run < 2; ++run) {
    EXPECT_NE(RunFile(p, "F.KLM").find("Ошибка 4 по адресу"), std::string::npos) << run;
    EXPECT_EQ(p.Flags() & pfIgnoreErrors, 0) << run;
  }
  // A program that asked to ignore errors keeps asking.
  Put("I.KLM", Asm("start s\nerror e\ne: end\ns: flagson 0x80\n word 0x1014 0\n flagsoff 0x80\n"
                   " pushb 1\n pushb 1\n call 0\n end\n"));
  EXPECT_NE(RunFile(p, "I.KLM").find("Ошибка 4"), std::string::npos);
  // Set by the caller this time, the flag has to survive both the load and the run: the call that
  // gave error 4 above now passes silently.
  p.SetFlags(static_cast<uint16_t>(p.Flags() | pfIgnoreErrors));
  EXPECT_EQ(RunFile(p, "F.KLM"), "");
  EXPECT_NE(p.Flags() & pfIgnoreErrors, 0);
}

TEST_F(AppProcTest, TheMessageNamesTheFileTheErrorAndTheSourceLine) {
  Put("D.KLM", Asm("start s\ns: line \"MAIN.PAS\" 1\n pushb 1\n pushb 1\n"
                   " line \"MAIN.PAS\" 2\n pushb 2\n pushb 1\n line \"UNIT.PAS\" 9\n call 0\n end\n",
                   true));
  TAppProc p;
  EXPECT_EQ(RunFile(p, "D.KLM"),
            "Ошибка выполнения ведомости \"D.KLM\"\r\rОшибка 4 по адресу 8 \"неверные параметры\""
            "\rФайл: \"MAIN.PAS\". Строка: 2.");  // entries strictly below the failing word count

  // The program's own stop codes.
  Put("H.KLM", Asm("pushw 3\ncall 119\nend\n"));
  TAppProc h;
  EXPECT_EQ(RunFile(h, "H.KLM"), "Ошибка выполнения ведомости \"H.KLM\"\r\rОшибка программы  3 по адресу 2 \"\"");

  // A failure inside an instruction shows its own message.
  Put("Z.KLM", Asm("pushl 1\npushl 0\nop 7 5\nend\n"));
  // Each pushl takes three words, so offset 6 is the `op` that divides.
  TAppProc z;
  EXPECT_EQ(RunFile(z, "Z.KLM"),
            "Ошибка выполнения ведомости \"Z.KLM\"\r\rОшибка исполняющей системы код: 27, смещение в коде: 6."
            "\rЦелочисленное деление на ноль");
}

std::string g_logged;
void KeepLogged(void*, std::string_view text) { g_logged += text; }

// The error entry of L.KLM fails too, yet neither message nor log may show that: both must name
// the first failure, at word 11. The entry takes words 0 to 6, the main code starts at 7, and two
// pushb lead to the call at 11.
TEST_F(AppProcTest, AFailedRunIsLoggedOnceAndAStopNotAtAll) {
  Put("L.KLM", Asm("start s\nerror e\ne: pushb 1\n pushb 1\n call 0\n end\n"
                   "s: line \"L.PAS\" 4\n pushb 1\n pushb 1\n line \"L.PAS\" 5\n call 0\n end\n",
                   true));
  Put("S.KLM", Asm("pushw 0\ncall 119\nend\n"));
  g_logged.clear();
  // The former hook is put back as soon as both runs are over, ahead of the checks, so it is
  // restored whether they hold or not.
  const core::LogHook before = core::SetLogHook({KeepLogged, nullptr});
  core::ScopedHook<&core::SetPreRaiseHook> entries(core::OnRaise);
  TAppProc p;
  const std::string message = RunFile(p, "L.KLM");
  TAppProc q;
  const std::string stop = RunFile(q, "S.KLM");
  core::SetLogHook(before);
  EXPECT_EQ(stop, "");
  // Both runs wrote into the same text, so a count of one covers the two claims: the failure is
  // logged once and the stop adds no such heading.
  size_t count = 0;
  for (size_t at = g_logged.find("Ошибка выполнения ведомости"); at != std::string::npos;
       at = g_logged.find("Ошибка выполнения ведомости", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << g_logged;
  for (const char* part : {"\"L.KLM\"", "Ошибка 4 по адресу 11", "Файл: \"L.PAS\". Строка: 4."}) {
    EXPECT_NE(message.find(part), std::string::npos) << part << ": " << message;
    EXPECT_NE(g_logged.find(part), std::string::npos) << part << ": " << g_logged;
  }
}

TEST_F(AppProcTest, SourceLinesComeFromTheNearestEntryBelowTheOffset) {
  tDebugInfo info;
  info.names = {"A.PAS", "B.PAS"};
  // Each file names its entry in `names` and how many of the line records, taken in order, belong
  // to it: the first two to A.PAS, the third to B.PAS.
  info.files = {{0, 2}, {1, 1}};
  info.lines = {{0, 100}, {10, 110}, {20, 120}};
  struct Row {
    uint16_t offset;
    bool answers;
    const char* file;
    uint16_t line;
  } rows[] = {{0, true, "A.PAS", 100}, {10, true, "A.PAS", 100}, {11, true, "A.PAS", 110},
              {20, true, "A.PAS", 110}, {21, true, "B.PAS", 120}, {900, true, "B.PAS", 120}};
  for (const Row& r : rows) {
    std::string file;
    uint16_t line = 0;
    EXPECT_EQ(info.GetInfoFromOffset(r.offset, file, line), r.answers) << r.offset;
    EXPECT_EQ(file, r.file) << r.offset;
    EXPECT_EQ(line, r.line) << r.offset;
  }
  // An offset ahead of the first entry has no source line, and neither has any offset in an empty
  // table.
  tDebugInfo late;
  late.lines = {{5, 1}};
  std::string file;
  uint16_t line = 0;
  EXPECT_FALSE(late.GetInfoFromOffset(4, file, line));
  EXPECT_FALSE(tDebugInfo().GetInfoFromOffset(0, file, line));

  // Stored and read back the same.
  tDebugInfo back;
  const Bytes stored = info.Store();
  ASSERT_TRUE(back.Parse(stored.data(), stored.size()));
  EXPECT_EQ(back.Store(), stored);
  // Every cut of the stored table is refused whole.
  for (size_t n = 0; n < stored.size(); ++n) EXPECT_FALSE(tDebugInfo().Parse(stored.data(), n)) << n;
}

TEST_F(AppProcTest, AFileEndingAfterItsCodeOrWithADamagedTableRunsWithoutSourceLines) {
  Bytes plain = Asm("pushb 1\ncall 0\nend\n");
  Put("P.KLM", plain);
  // The line records close the file: 8 bytes ahead of them and 4 for the single record, so their
  // count starts 12 bytes from the end.
  Bytes damaged = Asm("line \"X\" 4\npushb 1\ncall 0\nend\n", true);
  damaged[damaged.size() - 12] = 0x7F;  // the line records' count passes their room
  Put("Q.KLM", damaged);
  for (const char* name : {"P.KLM", "Q.KLM"}) {
    TAppProc p;
    const std::string message = RunFile(p, name);
    // A bad table is dropped whole and the load still succeeds, so users of DebugInfo() must
    // expect null.
    EXPECT_EQ(p.DebugInfo(), nullptr) << name;
    EXPECT_EQ(message.find("Файл:"), std::string::npos) << name;
    EXPECT_NE(message.find("Ошибка 4 по адресу 2"), std::string::npos) << name;
  }
}

// Each runner writes its heading once and then the program's output. The blocks end the first
// runner before the second starts, and both before the file is read. Had the second started the
// file anew, only one copy of the text would be left.
TEST_F(AppProcTest, ARunnerWithItsOwnWindowWritesItsLinesToTheOutputFile) {
  Put("W.KLM", Asm("pushl 7\npushb 5\npushb 1\npushb 11\npushb 2\ncall 1\nend\n"));
  {
    TAppProc p(pfOwnTerminal);
    EXPECT_NE(p.Flags() & pfOwnTerminal, 0);
    EXPECT_EQ(RunFile(p, "W.KLM"), "");
  }
  {
    TAppProc again(pfOwnTerminal);  // appends
    EXPECT_EQ(RunFile(again, "W.KLM"), "");
  }
  const std::vector<uint8_t>* out = env_.FileData("OUTPUT.$$$");
  ASSERT_NE(out, nullptr);
  const std::string once = "!!! Запуск процессора\r\n7TRUE\r\n";
  EXPECT_EQ(std::string(out->begin(), out->end()), once + once);
}

}  // namespace
}  // namespace forms
