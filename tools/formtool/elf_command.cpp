// formtool elf: an electronic form made, saved and played from commands, over a database.
//   formtool elf DB.ZST FORM.ELF < commands
// One command a line (UTF-8; %20 in a word stands for a blank):
//   new                                   the form opened for editing (created when missing)
//   open                                  the form opened for computing (read-only)
//   title TEXT | size ROWS COLUMNS WIDTH
//   set ROW COL text WIDTH TEXT
//   set ROW COL count WIDTH TABLE
//   set ROW COL sum|average|max|min WIDTH TABLE FIELD [DECIMALS]
//   set ROW COL formula WIDTH FORMULA [DECIMALS]
//   save                                  written back when changed
//   play                                  the text on the standard output (CR LF as LF)
// Messages the form shows go to the standard error; a failure ends with 1.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "dblayer/dblayer.h"
#include "forms/forms.h"
#include "requests/requests.h"
#include "tools/formtool/commands.h"
#include "tools/program_start/program_start.h"

namespace formtool {

namespace {

std::string Word(const std::string& utf8) {
  std::string text = utf8;
  for (size_t at; (at = text.find("%20")) != std::string::npos;) text.replace(at, 3, " ");
  return core::Utf8ToOem(text);
}

int ShownBox(const std::string& text, uint16_t) {
  std::fprintf(stderr, "%s\n", core::OemToUtf8(text).c_str());
  return 10;  // OK
}

class Session {
 public:
  Session(dblayer::TSubd* db, std::string file) : db_(db), file_(std::move(file)) {}

  void Run(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    if (verb == "new" || verb == "open") {
      form_ = forms::LoadElForm(file_, verb == "new" ? 1 : 0);
      if (!form_) throw std::runtime_error("no form");
      return;
    }
    if (!form_) throw std::runtime_error("new or open first");
    if (verb == "title" && w.size() == 2) {
      form_->title = w[1].substr(0, 30);
      form_->SetModified();
    } else if (verb == "size" && w.size() == 4) {
      form_->rows = static_cast<uint16_t>(std::atoi(w[1].c_str()));
      form_->columns = static_cast<uint16_t>(std::atoi(w[2].c_str()));
      form_->default_width = static_cast<uint8_t>(std::atoi(w[3].c_str()));
      form_->SetModified();
    } else if (verb == "set" && w.size() >= 6) {
      Set(w);
    } else if (verb == "save" && w.size() == 1) {
      form_->CopyToOriginal();
    } else if (verb == "play" && w.size() == 1) {
      core::tRamStream out(4, 4096);
      form_->PlayForm(out);
      std::string text(static_cast<size_t>(out.GetSize()), '\0');
      out.Seek(0);
      if (!text.empty()) out.ReadRaw(text.data(), text.size());
      std::string shown;
      for (char c : core::OemToUtf8(text)) {
        if (c != '\r') shown += c;
      }
      std::fputs(shown.c_str(), stdout);
      std::fflush(stdout);
    } else {
      throw std::runtime_error("bad command: " + core::OemToUtf8(verb));
    }
  }

 private:
  void Set(const std::vector<std::string>& w) {
    static const char* const kKinds[] = {"text", "count", "sum", "average", "max", "min", "formula"};
    int kind = -1;
    for (int k = 0; k < 7; ++k) {
      if (w[3] == kKinds[k]) kind = k;
    }
    if (kind < 0) throw std::runtime_error("bad cell kind");
    const auto row = static_cast<uint16_t>(std::atoi(w[1].c_str()));
    const auto col = static_cast<uint16_t>(std::atoi(w[2].c_str()));
    forms::tAElField cell(row, static_cast<uint16_t>(std::atoi(w[4].c_str())), static_cast<uint8_t>(kind), col);
    cell.name = forms::FieldNameFromIndex(col, row);
    size_t next = 6;
    if (kind == forms::fkText || kind == forms::fkFormula) {
      cell.text = w[5];
    } else {
      dblayer::TSubSchema* table = db_->Schema()->FindSubSchemaAddr(w[5]);
      if (table == nullptr) throw std::runtime_error("no table " + core::OemToUtf8(w[5]));
      cell.SetRequest(requests::NewRootReq(table, requests::kCodeAnd));
      if (kind != forms::fkCount) {
        if (w.size() < 7) throw std::runtime_error("the aggregate needs a field");
        cell.field = w[6];
        next = 7;
      }
    }
    if (w.size() > next) cell.decimals = static_cast<uint8_t>(std::atoi(w[next].c_str()));
    form_->PutFld(row, col, cell);
  }

  dblayer::TSubd* db_;
  std::string file_;
  std::unique_ptr<forms::tElForm> form_;
};

}  // namespace

int Elf(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: formtool elf DB.ZST FORM.ELF < commands\n", stderr);
    return 1;
  }
  program_start::StartProgram(program_start::ToolVersionInfo("FORMTOOL", "", 0, __DATE__), {});
  requests::InitRequests();
  forms::InitForms();
  core::ScopedHook<&core::SetMessageBoxHook> boxes(ShownBox);
  int status = 0;
  try {
    const std::string db_file = Word(argv[2]);
    program_start::tEngineLeave leave;
    dblayer::znInstallEx(db_file, 1, 1);
    dblayer::TSubd* db = dblayer::DataBaseOpen(db_file, true);
    if (db == nullptr) throw std::runtime_error("База данных не открыта.");
    {
      Session session(db, Word(argv[3]));
      std::string line;
      while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(Word(word));
        if (!w.empty()) session.Run(w);
      }
    }
    core::DisposeObject(db);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "formtool elf: %s\n", core::OemToUtf8(e.what()).c_str());
    status = 1;
  }
  forms::DoneForms();
  requests::DoneRequests();
  program_start::EndProgram(true);
  return status;
}

}  // namespace formtool
