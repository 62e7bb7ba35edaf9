// rwftool: report-form files from the command line. Reads a form (repairing it as the report
// writer does), shows it, writes it again, or checks it; with --db a database description
// (".ZST") is opened first so that the form's tables and fields are found.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "dblayer/dblayer.h"
#include "platform/env.h"
#include "tools/program_start/program_start.h"
#include "dialogs/dialogs.h"
#include "reportwriter/reportwriter.h"
#include "requests/requests.h"
#include "tools/rwftool/edit.h"
#include "tools/rwftool/ui.h"

namespace rwftool {

namespace {

// Runs rwftool's commands on report forms. Dispatch sends "ui" and "edit" off with the raw
// arguments and wraps the other commands in the runtime's start and stop calls around Main. Main
// strips the options, checks the shape of what is left, opens the database if one is named, reads
// the form and then dumps, runs, rewrites or checks it. Helpers report failure by throwing; Main
// prints the message and returns 1. Names are converted to the OEM code page on the way in, and
// Print turns the text back into UTF-8.
void Print(const std::string& cp866) {
  const std::string text = core::OemToUtf8(cp866);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A text on one line: CR shown as "\r".
std::string OneLine(std::string text) {
  // The replacement is a backslash and the letter r and holds no CR, so the loop ends although
  // each search starts again from the front. Line feeds are left alone.
  for (size_t at; (at = text.find('\r')) != std::string::npos;) text.replace(at, 1, "\\r");
  return text;
}

const char* LineKindName(uint8_t kind) {
  static const char* const kNames[] = {"Постоянная", "Условно постоянная", "Заголовок страницы",
                                       "Нижний заголовок страницы", "Заголовок формы",
                                       "Нижний заголовок формы", "Заголовок таблицы"};
  // The kind is unsigned, so the upper bound is enough; 0 to 6 index the seven names and anything
  // above prints "?".
  return kind <= 6 ? kNames[kind] : "?";
}

// Prints the form's header, its nodes, its parameters and then each line with its fields. Formula
// and condition texts and the common functions appear only when "formulas" is set.
void Dump(reportwriter::tFSCol& form, bool formulas) {
  using namespace reportwriter;
  Print(core::Format("form options=%u page=%u lines=%d nodes=%d", form.Options, form.PageSize, form.Count(),
                     form.Nodes()->Count()));
  tFDCollection& nodes = *form.Nodes();
  for (int i = 0; i < nodes.Count(); ++i) {
    tFDItem* n = nodes.Node(i);
    std::string sorts;
    // A negative entry is shown with a minus and its name is looked up by the absolute value:
    // entries 3 and -5 print as the name of field 3, a comma, a minus and the name of field 5.
    if (n->SortFields() != nullptr)
      for (int16_t f : n->SortFields()->fields)
        sorts += (sorts.empty() ? "" : ",") + std::string(f < 0 ? "-" : "") + dblayer::FieldName(n->Table(), f < 0 ? -f : f);
    Print(core::Format("node %d parent=%d link=%u flags=0x%X name=\"%s\" view=\"%s\" sort=[%s] request=%s", i,
                       nodes.IndexOfNode(n->Owner()), n->LinkKind, n->Flags, n->Name.c_str(), n->GetVName().c_str(),
                       sorts.c_str(), n->Request() != nullptr ? "yes" : "no"));
  }
  // Parameters are fields of a record and count from 1, unlike the nodes and lines, which count
  // from 0. A form without a parameter record prints none.
  if (dblayer::tMemRecord* p = nodes.Params())
    for (int f = 1; f <= p->FieldNum(); ++f)
      Print(core::Format("param %s type=%u value=\"%s\"", p->FieldName(f).c_str(), p->FieldType(f), p->FieldToStr(f).c_str()));
  for (int i = 0; i < form.Count(); ++i) {
    tFFStr* line = form.Line(i);
    Print(core::Format("line %d kind=%s flags=%u fields=%d", i + 1, LineKindName(line->StrKind), line->StrFlags, line->Count()));
    for (int j = 0; j < line->Count(); ++j) {
      tARField* f = line->Field(j);
      // An empty slot is skipped but still counts, so the printed field numbers match the
      // positions in the line.
      if (f == nullptr) continue;
      Print(core::Format("  field %d %s \"%s\" width=%u dec=%u flags=0x%X wrap=%u man=%u/%d text=\"%s\"", j + 1,
                         f->ClassName(), f->Name.c_str(), f->Width, f->Decimals, f->PrintFlags, f->WordWrap,
                         f->StoredManKind(), nodes.IndexOfNode(f->ManNode()), OneLine(f->GetAsStr()).c_str()));
      if (!formulas) continue;
      if (auto* calc = dynamic_cast<tRFCalc*>(f)) Print("    formula: " + calc->Text);
      if (!f->Condition.empty()) Print(core::Format("    condition (%u): ", f->CondMode) + f->Condition);
    }
  }
  if (formulas && !form.CommonFuncs.empty()) Print("common: " + OneLine(form.CommonFuncs));
}

// The whole file's bytes.
std::string ReadAll(const std::string& name) {
  // The size is taken once and the bytes are read in one call; an empty file gives an empty string
  // without a read.
  core::tDosStream in(name, core::kOpenReadShareAll);
  std::string bytes(static_cast<size_t>(in.GetSize()), '\0');
  if (!bytes.empty()) in.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

// The report goes to memory first: a run that fails leaves no file behind. Without rows the
// nodes read the database's tables.
void RunForm(reportwriter::tFSCol& form, const std::string& rows_file, const std::string& out) {
  // Stays null when no rows file is named. Being declared before the executor, it also outlives
  // it.
  core::Owned<reportwriter::tMemoryDataProvider> provider;
  if (!rows_file.empty())
    provider.reset(new reportwriter::tMemoryDataProvider(reportwriter::ParseJsonRows(ReadAll(rows_file))));
  // Formulas run in the embedded Python runtime.
  reportwriter::ScopedPythonFormulas python;
  core::Owned<reportwriter::tRWFExec> exec(reportwriter::CreateRWFExec());
  if (provider) provider->Attach(exec.get());
  exec->SetForm(&form, false);
  core::Owned<core::tStream> result(new core::tRamStream(1, 0x4000));
  exec->SetResult(result.get());
  // Everything before the save works in memory, so an exception thrown up to here leaves the
  // output file untouched.
  exec->ExecuteOnce();
  std::string bytes(static_cast<size_t>(result->GetSize()), '\0');
  // The run leaves the stream at its end; without going back to the start the read would find
  // nothing.
  result->Seek(0);
  if (!bytes.empty()) result->ReadRaw(bytes.data(), bytes.size());
  // Returns an error code, 0 for success; the code is turned into an exception so that Main prints
  // it and exits with 1.
  if (const uint32_t error = dialogs::SaveFileSafely(core::OsFileName(out), bytes); error != 0)
    core::RaiseLogged(core::Format("Ошибка записи файла %s (код %u).", out.c_str(), error));
  Print(core::Format("written %zu bytes", bytes.size()));
}

// Every formula, condition and common-functions text of the forms in a folder that Python 3
// would not run as written: "FILE: строка L, поле F: finding". Answers whether any was found.
bool CheckFolder(const std::string& folder) {
  using namespace reportwriter;
  std::vector<platform::DirEntry> entries;
  // The platform layer takes UTF-8 names while the form reader takes OEM ones, so the folder is
  // kept in both and each entry is converted back.
  const std::string native = core::OemToUtf8(folder);
  if (const uint32_t error = platform::GetEnv().ListDirectory(native, &entries); error != 0)
    core::RaiseLogged(core::Format("Ошибка чтения каталога %s (код %u).", folder.c_str(), error));
  std::vector<std::string> names;
  for (const platform::DirEntry& e : entries) {
    const std::string name = core::Utf8ToOem(e.name);
    // The size test makes the substr valid and also leaves out a file named just ".RWF": five
    // characters is the least.
    if (!e.info.directory && name.size() > 4 && core::SameText(name.substr(name.size() - 4), ".RWF")) names.push_back(name);
  }
  // Makes the output independent of the order in which the system lists the folder.
  std::sort(names.begin(), names.end());
  bool found = false;
  // Prints each finding behind its place and notes that there was one. "statements" is true for
  // the common functions and false for single formulas and conditions.
  const auto report = [&](const std::string& where, const std::string& text, bool statements) {
    for (const std::string& finding : CheckFormulaText(text, statements)) {
      Print(where + ": " + finding);
      found = true;
    }
  };
  for (const std::string& name : names) {
    core::Owned<core::tResourceFile> file;
    tReadResult result;
    core::Owned<tFSCol> form;
    try {
      // Each form is opened in its own try block: one that cannot be read is printed as a finding
      // and the loop goes on, so the rest of the folder is still checked.
      form = OpenRForm(folder + "/" + name, true, file, result);
    } catch (const core::Exception& e) {
      Print(name + ": " + e.Message());
      found = true;
      continue;
    }
    if (form == nullptr) continue;
    if (!form->CommonFuncs.empty()) report(name + ": общие функции", form->CommonFuncs, true);
    for (int i = 0; i < form->Count(); ++i) {
      tFFStr* line = form->Line(i);
      for (int j = 0; j < line->Count(); ++j) {
        tARField* f = line->Field(j);
        if (f == nullptr) continue;
        // Lines and fields are shown counting from 1, the same numbers that Dump prints.
        const std::string where = core::Format("%s: строка %d, поле %d", name.c_str(), i + 1, j + 1);
        // Only calculated fields carry a formula, but any field may have a condition, so the two
        // are tested separately and one field can be reported for both.
        if (auto* calc = dynamic_cast<tRFCalc*>(f); calc != nullptr && !calc->Text.empty()) report(where, calc->Text, false);
        if (!f->Condition.empty()) report(where + " (условие)", f->Condition, false);
      }
    }
  }
  return found;
}

// Answers false for a name that cannot be looked up; Main then tries to open it as a form, and the
// failure is reported there.
bool IsFolder(const std::string& name) {
  platform::FileInfo info;
  return platform::GetEnv().GetFileInfo(core::OemToUtf8(name), &info) == 0 && info.directory;
}

int Help() {
  std::puts(
      "Usage:\n"
      "rwftool [--db DB.ZST] dump [--formulas] FILE.RWF   shows the form as it reads, repaired\n"
      "rwftool [--db DB.ZST] roundtrip IN.RWF OUT.RWF     reads the form and writes it again\n"
      "rwftool [--db DB.ZST] check FILE.RWF               the form's messages; exit 2 when it\n"
      "                                                   does not match the database\n"
      "rwftool check DIR                                  lists the formulas of the folder's forms\n"
      "                                                   that need an edit for Python 3; exit 1\n"
      "                                                   when there are any\n"
      "rwftool [--db DB.ZST] run FILE.RWF --nodes ROWS.JSON --out REPORT.RPT\n"
      "                                                   runs the form over the rows (UTF-8\n"
      "                                                   JSON) and writes the report's markup;\n"
      "                                                   nothing is written when the run fails\n"
      "rwftool --db DB.ZST run FILE.RWF --out REPORT.RPT  runs the form over the database's tables\n"
      "rwftool ui /SHOW:what ...                          a window of the report-form editor;\n"
      "                                                   see rwftool ui --help\n"
      "rwftool edit FORM.RWF ...                          the report-form editor; see\n"
      "                                                   rwftool edit --help\n"
      "A failure prints the system's message and exits with 1.");
  return 0;
}

}  // namespace

// Takes the arguments without the program's name, by value, because the options are erased from
// the list as they are recognised.
int Main(std::vector<std::string> args) {
  std::string db_file;
  if (args.size() >= 2 && args[0] == "--db") {
    db_file = core::Utf8ToOem(args[1]);
    // With the pair gone the command is at args[0] whether or not a database was named. The list
    // may now be empty, which the size tests below allow for.
    args.erase(args.begin(), args.begin() + 2);
  }
  bool formulas = false;
  // Accepted only straight after "dump". It is removed so that the command again has the two
  // arguments tested below.
  if (args.size() >= 2 && args[0] == "dump" && args[1] == "--formulas") {
    formulas = true;
    args.erase(args.begin() + 1);
  }
  // Each command is known by its exact number of arguments. "run F --nodes R --out O" has six,
  // with the values at 1, 3 and 5; the form of four, without rows, also needs a database to read
  // from.
  const bool known = (args.size() == 2 && (args[0] == "dump" || args[0] == "check")) ||
                     (args.size() == 3 && args[0] == "roundtrip") ||
                     (args.size() == 6 && args[0] == "run" && args[2] == "--nodes" && args[4] == "--out") ||
                     (args.size() == 4 && args[0] == "run" && args[2] == "--out" && !db_file.empty());
  if (!known) {
    Help();
    // A bare help request is already answered in Dispatch, so the 0 here serves one that follows
    // --db and its file.
    return args.size() == 1 && (args[0] == "--help" || args[0] == "-h") ? 0 : 1;
  }
  int status = 0;
  dblayer::TSubd* db = nullptr;
  try {
    if (!db_file.empty()) {
      // The engine has to be installed before a database can be opened, and the database has to be
      // open before the form is read.
      dblayer::znInstallEx(db_file, 1, 1);
      db = dblayer::DataBaseOpen(db_file, true);
      if (db == nullptr) core::RaiseLogged("База данных не открыта.");
    }
    const std::string in = core::Utf8ToOem(args[1]);
    // Only "check" accepts a folder. Findings there give status 1, while a single form that does
    // not match the database gives 2.
    if (args[0] == "check" && IsFolder(in)) {
      status = CheckFolder(in) ? 1 : 0;
      if (status == 0) Print("ok");
    } else {
      core::Owned<core::tResourceFile> file;
      reportwriter::tReadResult result;
      core::Owned<reportwriter::tFSCol> form = reportwriter::OpenRForm(in, true, file, result);
      // Printed before the null test, so the reader's messages are seen even when the form is
      // rejected.
      if (!result.Messages.empty()) Print(result.Messages);
      if (form == nullptr) core::RaiseLogged("Некорректный файл отчета.");
      if (args[0] == "dump") {
        Dump(*form, formulas);
      } else if (args[0] == "run") {
        form->FileName = in;
        if (args.size() == 4)
          RunForm(*form, {}, core::Utf8ToOem(args[3]));
        else
          RunForm(*form, core::Utf8ToOem(args[3]), core::Utf8ToOem(args[5]));
      } else if (args[0] == "roundtrip") {
        std::unique_ptr<core::tResourceLabel> label;
        // The label belongs to the open file, so it is copied before that file is closed. A file
        // without one passes a null label on.
        if (file->Label() != nullptr) label = std::make_unique<core::tResourceLabel>(*file->Label());
        // Closes the input before the output is written, which matters when both names mean the
        // same file.
        file.reset();
        reportwriter::SaveRWF(*form, core::Utf8ToOem(args[2]), label.get());
        Print("written");
      } else {
        Print(result.Mismatch ? "mismatch" : "ok");
        if (result.Mismatch) status = 2;
      }
    }
  } catch (const core::Exception& e) {
    Print(e.Message());
    status = 1;
  } catch (const std::exception& e) {
    Print(e.what());
    status = 1;
  }
  // The database goes before the engine that serves it is uninstalled.
  core::DisposeObject(db);
  // Runs whenever a database was named, even if opening it failed. An exception from the removal
  // is swallowed so that the command's own status is returned.
  if (!db_file.empty()) {
    try {
      dblayer::znUnInstall();
    } catch (...) {
    }
  }
  return status;
}

}  // namespace rwftool

namespace {

int Dispatch(int argc, char** argv) {
  // These two return before InitRuntime below, because RunUi and RunEdit start and stop the window
  // program themselves.
  if (argc >= 2 && std::strcmp(argv[1], "ui") == 0) return rwftool::RunUi(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "edit") == 0) return rwftool::RunEdit(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  // The comma prints the help first and then picks the status: 1 when no command was given, 0 when
  // help was asked for.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") return rwftool::Help(), args.empty() ? 1 : 0;
  core::InitRuntime();
  program_start::StartProgram(program_start::ToolVersionInfo("RWFTOOL", "", 0, __DATE__), {});
  requests::InitRequests();
  reportwriter::InitReportWriter();
  // Main turns the failures of a command into a status, so the calls below still run after one;
  // they undo the start calls in reverse order.
  const int status = rwftool::Main(std::move(args));
  reportwriter::DoneReportWriter();
  requests::DoneRequests();
  program_start::EndProgram(true);
  core::DoneRuntime();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return program_start::OutputExit("rwftool", Dispatch(argc, argv));
}
