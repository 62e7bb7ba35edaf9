// formtool run PROGRAM --db DB.ZST [--entry N]: a program run over a database that the tool
// opens first, as an application has its database open when it starts a report program; the
// program's own opening of that description finds it open. Its lines go to "OUTPUT.$$$".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core.h"
#include "dblayer/dblayer.h"
#include "forms/forms.h"
#include "requests/requests.h"
#include "tools/formtool/commands.h"
#include "tools/program_start/program_start.h"

namespace formtool {

namespace {

void ShowError(const std::string& text) {
  std::string s = core::OemToUtf8(text);
  for (char& c : s) {
    if (c == '\r') c = '\n';
  }
  std::fprintf(stderr, "%s\n", s.c_str());
}

}  // namespace

int RunOverDatabase(int argc, char** argv) {
  std::string program, db_file;
  uint16_t entry = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--db") == 0 && i + 1 < argc) {
      db_file = core::Utf8ToOem(argv[++i]);
    } else if (std::strcmp(argv[i], "--entry") == 0 && i + 1 < argc) {
      entry = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (program.empty() && argv[i][0] != '-') {
      program = core::Utf8ToOem(argv[i]);
    } else {
      std::fputs("usage: formtool run PROGRAM --db DB.ZST [--entry N]\n", stderr);
      return 1;
    }
  }
  if (program.empty() || db_file.empty()) {
    std::fputs("usage: formtool run PROGRAM --db DB.ZST [--entry N]\n", stderr);
    return 1;
  }
  program_start::StartProgram(program_start::ToolVersionInfo("FORMTOOL", "", 0, __DATE__), {});
  requests::InitRequests();
  forms::InitForms();
  int status = 0;
  try {
    program_start::tEngineLeave leave;
    dblayer::znInstallEx(db_file, 1, 1);
    dblayer::TSubd* db = dblayer::DataBaseOpen(db_file, true);
    if (db == nullptr) throw std::runtime_error("База данных не открыта.");
    {
      forms::TAppProc p(forms::pfOwnTerminal);
      try {
        p.LoadProgram(program);
        p.ExecProgram(entry);
      } catch (const forms::EProcException& e) {
        ShowError(p.ErrorMessage(e) + "\r" + e.what());
        status = 2;
      } catch (const core::EError& e) {
        ShowError(e.what());
        status = 2;
      }
    }
    core::DisposeObject(db);
  } catch (const std::exception& e) {
    ShowError(std::string("formtool run: ") + e.what());
    status = 1;
  }
  forms::DoneForms();
  requests::DoneRequests();
  program_start::EndProgram(true);
  return status;
}

}  // namespace formtool
