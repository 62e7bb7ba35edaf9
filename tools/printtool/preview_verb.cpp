// printtool preview: a markup file in the graphic preview, its answer printed; or what the
// export log stored under a content code, previewed and printed as the user answers.
#include "tools/printtool/preview_verb.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/core.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "platform/env.h"
#include "platform/std_streams.h"
#include "platform/whole_files.h"
#include "print/print.h"
#include "project/project.h"
#include "tools/headless_script/headless_script.h"
#include "tools/program_start/program_start.h"

namespace printtool {
namespace {

// Filled by ParseOptions before anything is started and only read afterwards. The names stay as
// typed, in UTF-8, and are converted to CP866 where they are used; the queue names are the
// exception, converted while the list is split.
struct tPreviewOptions {
  int console = 0;  // 0 as standard input and output allow, 1 terminal, 2 headless
  std::string file;
  std::string database;
  int32_t code = 0;
  std::string script;
  std::string dump_dir;
  std::string pdf;                   // printing goes to this file ("file:" queue)
  std::vector<std::string> queues;   // a spooler of these queues that prints nothing
  std::string rtf;                   // the RTF button's file, asked of nobody
  bool edit = false;
};
// MakeApp creates the application object without arguments, so Show and the handlers take the
// options from here.
tPreviewOptions g_opt;
// Preview fills it just before the run and reads its status last, when nothing else has decided
// the exit code.
headless_script::tScriptRun g_run;

void Say(const std::string& utf8) { platform::WriteStdErr(utf8 + "\n"); }
void Out(const std::string& cp866) { platform::WriteStdOut(core::OemToUtf8(cp866) + "\n"); }

// Queues of given names, each with the job options a spooler keeps for it; jobs go nowhere.
class tListedBackEnd : public print::tPrinterBackEnd {
 public:
  explicit tListedBackEnd(std::vector<std::string> queues) : queues_(std::move(queues)) {}
  bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) override {
    *queues = queues_;
    *default_queue = queues_.empty() ? "" : queues_[0];
    return true;
  }
  // Options go by name: with "--printers A,B", A answers A4 one-sided and B answers Letter.
  // front() needs a non-empty list, which holds because Preview makes this back end only when
  // there are queues.
  bool QueueOptions(const std::string& queue, std::string* options) override {
    *options = "media=A4 sides=one-sided";
    if (queue != queues_.front()) *options = "media=Letter";
    return true;
  }
  // Every step of a job reports success, so the printing code runs through the whole job while its
  // data is dropped.
  bool StartJob(const std::string&, const std::string&, bool) override { return true; }
  bool StartPage(uint8_t) override { return true; }
  bool EndPage() override { return true; }
  bool WriteRaw(std::string_view) override { return true; }
  bool EndJob() override { return true; }
  bool CancelJob() override { return true; }

 private:
  std::vector<std::string> queues_;
};

// The printer as the preview left it.
void SayPrinter(print::TPrinter& printer) {
  // The line is put together completely before Out is called, so a printer that raises EPrinter
  // leaves no half line; the answer printed earlier still stands.
  try {
    std::string device, driver, port, settings;
    printer.GetPrinter(&device, &driver, &port, &settings);
    Out("принтер " + device + (printer.GetOrientation() == print::kLandscape ? ", альбомная" : ", книжная") +
        (settings.empty() ? "" : ", параметры " + settings));
  } catch (const print::EPrinter&) {
  }
}

// Runs inside the application's Run, which reports the core exceptions raised here. A database
// name selects the logged report; otherwise the markup file is shown.
void Show() {
  if (!g_opt.database.empty()) {
    // What the log stored, printed on the default printer as the user answers.
    // On the program's thread, the one its engine works for.
    program_start::tToolDatabase db;
    // db is declared before the release guard, so on leaving the block the logger is unlocked
    // first and the database closes after it.
    db.Open(g_opt.database);
    dblayer::BinData_PrepareSUBD(dblayer::GetMainSUBD());
    auto* logger = new print::tExportProtocoler;
    core::tSObject* hold = logger;
    // The guard unlocks the logger on every way out, also when the preview raises.
    struct tRelease {
      core::tSObject*& hold;
      ~tRelease() { cellui::UnlockExportProtocoler(hold); }
    } release{hold};
    logger->ContentCode = g_opt.code;
    // The user's refusal arrives as EUserInterrupt and counts as a normal result: it is printed
    // and the exit code is not made 1. Other core exceptions go on to Run, which marks the run as
    // failed.
    try {
      print::OpenPreviewWindowDB(logger);
      Out("напечатано");
    } catch (const core::EUserInterrupt&) {
      Out("отказ");
    }
    return;
  }
  std::string text;
  if (const uint32_t error = platform::ReadWholeFile(platform::GetEnv(), g_opt.file, &text))
    core::RaiseLogged(core::Format("Не удалось прочитать файл \"%s\" (ошибка %u)", core::Utf8ToOem(g_opt.file).c_str(),
                                   unsigned(error)));
  // Markup written on this system is UTF-8; the printing side reads the program's own code page.
  if (core::IsUtf8Text(text)) text = core::Utf8ToOem(text);
  // The preview reads its document from a stream, so the converted text is handed over in memory
  // and the file is not opened again.
  core::tRamStream stream(1, 0x4000);
  stream.WriteString(text);
  // It stands outside the preview's parameters because they only point to it: SayPrinter reads
  // from the same object what the user changed in the window.
  print::TPrinter printer;
  try {
    printer.SetToDefaultPrinter();
  } catch (const print::EPrinter&) {
    // A station without printers still previews.
  }
  print::tPreviewParams params;
  params.Title = core::Utf8ToOem(g_opt.file);
  params.AllowEdit = g_opt.edit;
  params.Printer = &printer;
  // Nothing here sets RtfFileName, so a name found in it after this call comes from the preview
  // itself.
  const uint16_t answer = print::PreviewDocStm(stream, params);
  Out(core::Format("ответ %u", unsigned(answer)));
  if (!params.RtfFileName.empty()) Out("RTF " + params.RtfFileName);
  SayPrinter(printer);
}

class tPreviewAppObject : public cellui::tAppObject {
 public:
  // Errors of Show end here as a printed message and the failed flag, so the caller sees an
  // ordinary end of the run. Init stands before the try block, so what it raises passes on to the
  // caller.
  void Run() override {
    cellui::tApplicationRun run;
    auto* app = new cellui::TApplication();
    // Handed over before Init, so that run already has the application if Init raises.
    run.Keep(app);
    app->Init();
    try {
      Show();
    } catch (const core::Exception& e) {
      Out(e.Message());
      failed = true;
    }
  }
  // Static because Preview holds no pointer to the object MakeApp creates; it reads the flag after
  // the screen and the runtime have ended.
  static inline bool failed = false;
};

// The tool's user may print and export, as with printtool export.
void AllowExports(core::tEventCall& call) { *static_cast<uint8_t*>(call.Data) = 1; }

// Data points to the asker's pointer, which receives the new object; the object is not kept here.
void MakeApp(core::tEventCall& call) {
  *static_cast<cellui::tAppObject**>(call.Data) = new tPreviewAppObject();
  call.Handled = true;
}

// -1: asked for the usage; 0: wrong.
int ParseOptions(int argc, char** argv) {
  // argv[0] is the program and argv[1] the verb, so the options begin at 2.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const std::string up = core::UpperCase(a);
    // An option that lacks its value matches none of the branches below and ends as unknown:
    // "preview a.mrk --pdf" complains about --pdf and returns 0.
    const bool has_value = i + 1 < argc;
    if (a == "--help" || a == "-h") return -1;
    // Only the first operand becomes the file; a second one falls through to the options and is
    // refused there. IsOperand is asked because an absolute path starts with "/" just as the
    // window options do.
    if (g_opt.file.empty() && a[0] != '-' && program_start::IsOperand(a, {})) {
      g_opt.file = a;
      continue;
    }
    // Names are compared in upper case but values are cut from the argument as typed, so
    // "/script:Run.txt" matches and gives "Run.txt", its letter case kept.
    if (up == "/CONSOLE:TERM") g_opt.console = 1;
    else if (up == "/CONSOLE:HEADLESS" || a == "--headless") g_opt.console = 2;
    else if (up.rfind("/SCRIPT:", 0) == 0) g_opt.script = a.substr(8);
    else if (up.rfind("/DUMP:", 0) == 0) g_opt.dump_dir = a.substr(6);
    else if (a == "--edit") g_opt.edit = true;
    else if (a == "--db" && has_value) g_opt.database = argv[++i];
    else if (a == "--code" && has_value) g_opt.code = int32_t(std::strtol(argv[++i], nullptr, 10));
    else if (a == "--pdf" && has_value) g_opt.pdf = argv[++i];
    else if (a == "--rtf" && has_value) g_opt.rtf = argv[++i];
    else if (a == "--printers" && has_value) {
      const std::string list = core::Utf8ToOem(argv[++i]);
      // Empty names are skipped: "A,,B" gives A at 0, nothing at 2 and B at 3, then at becomes 5
      // and the loop ends. The min turns "no more commas" into the list's length; without it npos
      // + 1 would wrap to 0 and the loop would start again.
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) g_opt.queues.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else {
      Say("printtool preview: unknown option " + a + "; see printtool preview --help");
      return 0;
    }
  }
  // The equality is true when both or neither of the file and the database are given, so exactly
  // one is required. A code that is not a number reads as 0 and is refused with --db. --pdf and
  // --printers each choose the back end and so exclude each other.
  if (g_opt.file.empty() == g_opt.database.empty() || (!g_opt.database.empty() && g_opt.code <= 0) ||
      (!g_opt.pdf.empty() && !g_opt.queues.empty())) {
    Say("printtool preview: a markup file, or --db and --code, are needed; see printtool preview --help");
    return 0;
  }
  return 1;
}

constexpr const char* kPreviewUsage =
    "printtool preview - the graphic preview of a markup file or of a logged report\n"
    "\n"
    "Usage: printtool preview FILE.MRK [--edit] [--rtf OUT.RTF] [printer] [window]\n"
    "       printtool preview --db DB.ZST --code N [printer] [window]\n"
    "\n"
    "  FILE.MRK            the markup shown; the window's answer is printed (1 print or\n"
    "                      RTF, 2 cancel, 4 edit), then the printer as it was left\n"
    "  --edit              the window has the \"Редактировать\" button\n"
    "  --rtf OUT.RTF       the file the RTF button takes, without asking\n"
    "  --db, --code        what the export log stored under the content code; printed\n"
    "                      graphically when the user answers print\n"
    "Printer:\n"
    "  --pdf FILE          printing goes to the file (one queue, \"file:\")\n"
    "  --printers A,B      queues A and B that print nothing (A the default; its spooler\n"
    "                      options \"media=A4 sides=one-sided\", the others \"media=Letter\")\n"
    "                      otherwise the system's spooler\n"
    "Window:\n"
    "  /CONSOLE:TERM       draws on the terminal (the default when there is one)\n"
    "  /CONSOLE:HEADLESS   draws into an in-memory screen of 80x25 (also --headless)\n"
    "  /SCRIPT:file        headless, driven by the keys and checks of the script file\n"
    "  /DUMP:dir           where the script's \"dump\" lines write the screen\n";

}  // namespace

// Exit codes: 0 for the usage, 2 for wrong options or no screen, otherwise what the run gives. The
// early returns all come before the runtime starts; from there on the function runs through to its
// closing steps, which undo the start.
int Preview(int argc, char** argv) {
  switch (ParseOptions(argc, argv)) {
    case -1:
      program_start::WriteUsage(program_start::WithScriptUsage(kPreviewUsage));
      return 0;
    case 0:
      return 2;
  }
  headless_script::tProgramScreen screen;
  // A script forces the headless screen even beside /CONSOLE:TERM.
  screen.headless = !g_opt.script.empty() || g_opt.console == 2;
  if (!headless_script::OpenProgramScreen(screen)) {
    Say("printtool preview: standard input and output are not a terminal; use /SCRIPT:file");
    return 2;
  }
  // The back end outlives the layers, whose printers work on it.
  std::unique_ptr<print::tPrinterBackEnd> back_end;
  // A list without a single name, such as "--printers ,", leaves queues empty and so ends at the
  // system's spooler.
  if (!g_opt.pdf.empty()) back_end = std::make_unique<print::tFileBackEnd>(g_opt.pdf);
  else if (!g_opt.queues.empty()) back_end = std::make_unique<tListedBackEnd>(g_opt.queues);
  else back_end = std::make_unique<print::tCupsBackEnd>();
  print::tScopedPrinterBackEnd scoped_back_end(back_end.get());
  core::InitRuntime();
  core::TFileVersionInfo info;
  info.internal_name = info.project_name = "PRINTTOOL";
  info.stored_file_name = "PRINTTOOL.EXE";
  info.build_date = program_start::BuildDateText(__DATE__);
  program_start::tProgramUnits units;
  // The screen unit also brings up the project services. EndProgram covers neither, so both are
  // ended separately below.
  units.screen = true;
  units.before_project = dialogs::InitDialogs;
  program_start::StartProgram(info, units);
  print::InitPrintOutput();
  cellui::SetExportMaster(new print::tExpMaster);
  print::tRtfFileChooser saved_rtf;
  // The chooser is replaced only for --rtf, and put back under the same condition; saved_rtf is
  // otherwise empty and must not be installed. Returning true tells the preview that a name was
  // chosen.
  if (!g_opt.rtf.empty())
    saved_rtf = print::SetRtfFileChooser([](std::string& name) {
      name = core::Utf8ToOem(g_opt.rtf);
      return true;
    });
  // The preview prints on the printer the user left it with.
  print::tPrinterSelector saved_selector = print::SetPrinterSelector([](print::TPrinter&) { return true; });
  int status = 0;
  try {
    // The run asks for its application through this event, so the handler must be in place before
    // ExecuteOnScreen.
    core::InstallAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
    core::InstallAppEventHandler(print::kEvExportAllowed, core::Proc2EventHandler(AllowExports));
    g_run.program = "printtool";
    g_run.script = g_opt.script;
    g_run.dump_dir = g_opt.dump_dir;
    status = headless_script::ExecuteOnScreen(screen, g_run);
    core::RemoveAppEventHandler(print::kEvExportAllowed, core::Proc2EventHandler(AllowExports));
    core::RemoveAppEventHandler(cellui::kEvMakeApplication, core::Proc2EventHandler(MakeApp));
  } catch (const core::Exception& e) {
    Out(e.Message());
    status = 1;
  }
  // Reached also after a caught exception. The steps go roughly backwards through the start:
  // hooks, printing, project services, screen, then the units below them.
  print::SetPrinterSelector(saved_selector);
  if (!g_opt.rtf.empty()) print::SetRtfFileChooser(saved_rtf);
  cellui::SetExportMaster(nullptr);
  print::DonePrintOutput();
  print::ReleaseDrawingCaches();  // what graphic printing loaded of the fonts
  project::DoneProject();
  cellui::DoneCellUi();
  program_start::EndProgram(true);
  // Read while the runtime is still up. The program's own code wins over the run's status: 3 and 1
  // give 3, 0 and 1 give 1. Only when both are 0 does a failed preview give 1, and after that the
  // script's status counts.
  const int code = core::ProgramExitCode() != 0 ? core::ProgramExitCode() : status;
  core::DoneRuntime();
  if (code != 0) return code;
  return tPreviewAppObject::failed ? 1 : g_run.status;
}

}  // namespace printtool
