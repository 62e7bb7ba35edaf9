// formtool sdf: diagram files made, edited from commands, dumped and computed into display
// files, over a database or none.
//   formtool sdf new FILE [--db DB.ZST]
//   formtool sdf edit FILE [--db DB.ZST] < commands
//   formtool sdf dump FILE [--db DB.ZST]
//   formtool sdf calc FILE --db DB.ZST --shw OUT.SHW
// Commands of edit, one a line (UTF-8; %20 in a word stands for a blank; S a series, P a
// position, both from 1):
//   title TEXT | axes CATEGORY VALUE | kind 0..3 | setup SERIES POSITIONS
//   series S NAME [COMPARISON DECIMALS [hidden]]     position P LABEL
//   cell S P count TABLE [FLAGS] | cell S P sum|average|max|min TABLE FIELD [FLAGS]
//   cell S P formula TEXT
//   where series S|position P|common|cell S P  TABLE FIELD = NUMBER   (an equality condition)
//   clear S P (the questions answered Yes) | save
// Messages the diagram shows go to the standard error; a failure ends with 1.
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

// Runs one diagram job per call. Sdf checks the options, starts the engine, opens a database if
// one is named, then opens the diagram and saves, edits, prints or computes it. In edit, each
// input line is cut into words, Word makes them OEM text, and SdfSession applies them to the open
// diagram. Series and positions count from 1 in commands, but row 1 and column 1 of the grid hold
// the headings, so 1 is added to those numbers. Errors after the start are thrown to one catch,
// which prints them and sets status 1.
std::string Word(const std::string& utf8) {
  std::string text = utf8;
  for (size_t at; (at = text.find("%20")) != std::string::npos;) text.replace(at, 3, " ");
  return core::Utf8ToOem(text);
}

std::string Shown(const std::string& oem) { return core::OemToUtf8(oem); }

// Takes the place of the message box so that nobody has to answer: the text goes to standard
// error, and the options alone decide the result, 12 with bit 0x0100 set and 10 without it.
int ShownBox(const std::string& text, uint16_t options) {
  std::fprintf(stderr, "%s\n", Shown(text).c_str());
  return (options & 0x0100) != 0 ? 12 : 10;  // Yes, else OK
}

// A word that doesn't start with a number gives 0, and only the low 16 bits are kept: 65537
// becomes 1.
uint16_t Number(const std::string& word) { return static_cast<uint16_t>(std::strtoul(word.c_str(), nullptr, 10)); }

class SdfSession {
 public:
  SdfSession(dblayer::TSubd* db, forms::tDiagram& d) : db_(db), d_(d) {}

  // Needs at least one word, which Sdf ensures by skipping blank lines. Both verb and word count
  // must fit, so "title Sales total" is a bad command and "title Sales%20total" is right.
  void Run(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    if (verb == "title" && w.size() == 2) {
      d_.Data().title = w[1];
      // The title is written straight into Data(), past the diagram's own methods, so the change
      // has to be flagged here.
      d_.SetModified();
    } else if (verb == "axes" && w.size() == 3) {
      d_.Data().category_axis = w[1];
      d_.Data().value_axis = w[2];
      d_.SetModified();
    } else if (verb == "kind" && w.size() == 2) {
      d_.Data().kind = static_cast<uint8_t>(Number(w[1]));
      d_.SetModified();
    } else if (verb == "setup" && w.size() == 3) {
      d_.Setup(static_cast<uint16_t>(Number(w[1]) + 1), static_cast<uint16_t>(Number(w[2]) + 1));
    } else if ((verb == "series" || verb == "position") && w.size() >= 3) {
      Heading(w);
    } else if (verb == "cell" && w.size() >= 5) {
      Cell(w);
    } else if (verb == "where" && w.size() >= 6) {
      Where(w);
    } else if (verb == "clear" && w.size() == 3) {
      d_.DeleteFld(static_cast<uint16_t>(Number(w[1]) + 1), static_cast<uint16_t>(Number(w[2]) + 1));
    } else if (verb == "save" && w.size() == 1) {
      d_.Save();
    } else {
      throw std::runtime_error("bad command: " + Shown(verb));
    }
  }

 private:
  // Without --db the pointer is null, so count and aggregate cells and where lines fail here,
  // while headings and formulas still work.
  dblayer::TSubSchema* Table(const std::string& name) {
    dblayer::TSubSchema* table = db_ != nullptr ? db_->Schema()->FindSubSchemaAddr(name) : nullptr;
    if (table == nullptr) throw std::runtime_error("no table " + Shown(name));
    return table;
  }

  // Series 2 is row 3, column 1; position 2 is row 1, column 3. An existing heading is fetched and
  // changed, not rebuilt, so its request survives a new name.
  void Heading(const std::vector<std::string>& w) {
    const bool series = w[0] == "series";
    const uint16_t at = static_cast<uint16_t>(Number(w[1]) + 1);
    const uint16_t row = series ? at : 1, column = series ? 1 : at;
    std::unique_ptr<forms::tAElField> cell = d_.PresFld(row, column) ? d_.GetFld(row, column) : nullptr;
    if (!cell) {
      cell = std::make_unique<forms::tAElField>(row, d_.default_width, forms::fkCount, column);
      cell->SetRequest(forms::MakeNilReq(forms::FirstTable(), &d_));
    }
    cell->text = w[2];
    // Comparison and decimals share one byte as tens and units: 3 and 2 become 32. Each is cut to
    // its last digit. If the line lacks them, the old value stays.
    if (series && w.size() >= 5) cell->decimals = static_cast<uint8_t>(Number(w[3]) % 10 * 10 + Number(w[4]) % 10);
    // Set afresh by each series line, so the hidden flag is lost unless the word is repeated.
    if (series) cell->flags = w.size() >= 6 && w[5] == "hidden" ? forms::kSeriesHidden : 0;
    d_.PutFld(row, column, *cell);
  }

  // The cell is built new, not fetched, so a condition from an earlier where line isn't carried
  // over. Where lines belong after the cell line.
  void Cell(const std::vector<std::string>& w) {
    // A name's index is the kind number stored in the cell, so the order must agree with the
    // forms::fk constants.
    static const char* const kKinds[] = {"", "count", "sum", "average", "max", "min", "formula"};
    int kind = -1;
    for (int k = 1; k < 7; ++k) {
      if (w[3] == kKinds[k]) kind = k;
    }
    if (kind < 0) throw std::runtime_error("bad cell kind");
    const uint16_t row = static_cast<uint16_t>(Number(w[1]) + 1), column = static_cast<uint16_t>(Number(w[2]) + 1);
    forms::tAElField cell(row, d_.default_width, static_cast<uint8_t>(kind), column);
    cell.flags = forms::kUseSeries | forms::kUseColumn | forms::kUseCommon | forms::kUseOutside;
    // Index of the optional FLAGS word: 5 after a count's table, 6 after an aggregate's field.
    size_t next = 5;
    if (kind == forms::fkFormula) {
      cell.text = w[4];
    } else {
      cell.SetRequest(forms::MakeNilReq(Table(w[4]), &d_));
      if (kind != forms::fkCount) {
        if (w.size() < 6) throw std::runtime_error("the aggregate needs a field");
        cell.field = w[5];
        next = 6;
      }
      // Given flags replace the four defaults. Base 0 accepts decimal, 0x for hex, and a leading 0
      // for octal, so 010 is 8.
      if (w.size() > next) cell.flags = static_cast<uint16_t>(std::strtoul(w[next].c_str(), nullptr, 0));
    }
    d_.PutFld(row, column, cell);
  }

  // where <place> TABLE FIELD = NUMBER: the place's request becomes one on the table with the
  // equality condition added.
  void Where(const std::vector<std::string>& w) {
    // The index stops on the last word of the place, then steps to TABLE. For "where cell 2 3 T F
    // = 5" it goes 1, 3, 4, and the 8 words equal at + 4. Run has already required six words, so
    // the reads before that test stay in range.
    size_t at = 1;
    uint16_t row = 0, column = 0;
    bool common = false;
    if (w[at] == "series") row = static_cast<uint16_t>(Number(w[++at]) + 1), column = 1;
    else if (w[at] == "position") row = 1, column = static_cast<uint16_t>(Number(w[++at]) + 1);
    else if (w[at] == "cell") row = static_cast<uint16_t>(Number(w[at + 1]) + 1), column = static_cast<uint16_t>(Number(w[at + 2]) + 1), at += 2;
    else if (w[at] == "common") common = true;
    else throw std::runtime_error("bad place");
    ++at;
    if (w.size() != at + 4 || w[at + 2] != "=") throw std::runtime_error("where PLACE TABLE FIELD = NUMBER");
    dblayer::TSubSchema* table = Table(w[at]);
    requests::tRootReq* request = forms::MakeNilReq(table, &d_);
    // The request is fresh, so a second where on the same place replaces the first condition
    // instead of joining it.
    requests::nNewRequest(request, requests::kOpEqual, w[at],
                          {requests::tReqValue::Of(requests::kArgInteger, std::atoi(w[at + 3].c_str()))}, w[at + 1]);
    if (common) {
      d_.Data().SetRequest(request);
      d_.SetModified();
      return;
    }
    std::unique_ptr<forms::tAElField> cell = d_.PresFld(row, column) ? d_.GetFld(row, column) : nullptr;
    if (!cell) {
      // Neither a cell nor the diagram has taken the request yet, so it is freed before the throw.
      requests::tRequest* drop = request;
      requests::FreeReqHandle(drop);
      throw std::runtime_error("no cell there");
    }
    cell->SetRequest(request);
    d_.PutFld(row, column, *cell);
  }

  // Null without --db. The session owns neither the database nor the diagram, so both must outlive
  // it.
  dblayer::TSubd* db_;
  forms::tDiagram& d_;
};

void Dump(forms::tDiagram& d) {
  forms::tDiagramData& data = d.Data();
  std::printf("database \"%s\", kind %u %s, version %u\n", Shown(data.database).c_str(), data.kind,
              Shown(forms::ChartKindName(data.kind)).c_str(), data.version);
  std::printf("title \"%s\" category \"%s\" value \"%s\"\n", Shown(data.title).c_str(), Shown(data.category_axis).c_str(),
              Shown(data.value_axis).c_str());
  // The heading row and column aren't counted; the tests for 0 keep an empty diagram from going
  // below zero.
  const int series = d.rows > 0 ? d.rows - 1 : 0, positions = d.columns > 0 ? d.columns - 1 : 0;
  std::printf("%d series, %d positions, width %u\n", series, positions, d.default_width);
  if (data.Request() != nullptr)
    std::printf("common restriction on %s\n", Shown(dblayer::GetName(data.Request()->GetTable())).c_str());
  for (int i = 0; i < d.Definitions().Count(); ++i) {
    const forms::tFldDef& def = d.Definitions().At(i);
    std::unique_ptr<forms::tAElField> cell = d.GetFld(def.row, def.column);
    std::printf("%-4s |%s|", forms::FieldNameFromIndex(def.column, def.row).c_str(), Shown(def.display).c_str());
    if (cell) std::printf(" kind %u flags 0x%04X decimals %u", cell->kind, cell->flags, cell->decimals);
    std::printf("\n");
  }
}

}  // namespace

int Sdf(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: formtool sdf new|edit|dump|calc FILE [--db DB.ZST] [--shw OUT.SHW]\n", stderr);
    return 1;
  }
  const std::string verb = argv[2];
  const std::string file = argv[3];
  std::string db_file, shw;
  // Options come in pairs. A last word without a partner isn't reached here; the parity test below
  // answers it with the usage text.
  for (int i = 4; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--db") db_file = argv[i + 1];
    else if (std::string(argv[i]) == "--shw") shw = argv[i + 1];
    else {
      std::fprintf(stderr, "formtool sdf: unknown option %s\n", argv[i]);
      return 1;
    }
  }
  if ((argc - 4) % 2 != 0 || (verb == "calc" && (shw.empty() || db_file.empty()))) {
    std::fputs("usage: formtool sdf calc FILE --db DB.ZST --shw OUT.SHW\n", stderr);
    return 1;
  }
  // The argument checks above can return directly because nothing has been started yet. From here
  // on, every path has to reach the Done calls.
  program_start::StartProgram(program_start::ToolVersionInfo("FORMTOOL", "", 0, __DATE__), {});
  requests::InitRequests();
  forms::InitForms();
  core::ScopedHook<&core::SetMessageBoxHook> boxes(ShownBox);
  int status = 0;
  try {
    // Declared before the diagram, so it is destroyed after it, on a throw too.
    program_start::tEngineLeave leave(false);
    dblayer::TSubd* db = nullptr;
    if (!db_file.empty()) {
      const std::string name = Word(db_file);
      dblayer::znInstallEx(name, 1, 1);
      leave.Arm();
      db = dblayer::DataBaseOpen(name, true);
      if (db == nullptr) throw std::runtime_error("База данных не открыта.");
    }
    {
      const bool editing = verb == "new" || verb == "edit";
      if (!editing && verb != "dump" && verb != "calc") throw std::runtime_error("unknown verb " + verb);
      // Tested before OpenDiagram, because new saves at once and would otherwise write over the
      // existing diagram.
      if (verb == "new" && core::FileExists(Word(file))) throw std::runtime_error("the file exists already");
      int code = -1;
      std::unique_ptr<forms::tDiagram> d = forms::OpenDiagram(Word(file), editing, forms::GetFileID(), code);
      if (!d) {
        // Indexed by the code from OpenDiagram. A code without a text, or outside 0 to 4, is told
        // by its number alone.
        static const char* const kCodes[] = {"", "no such file", "", "made for another database", "not a diagram file of this project"};
        throw std::runtime_error(std::string(code >= 0 && code <= 4 ? kCodes[code] : "") + " (code " + std::to_string(code) + ")");
      }
      if (verb == "new") {
        d->Save();
      } else if (verb == "edit") {
        SdfSession session(db, *d);
        std::string line;
        // A failing command throws out of the loop, so the lines after it aren't run.
        while (std::getline(std::cin, line)) {
          std::istringstream words(line);
          std::vector<std::string> w;
          // Splitting comes before Word turns %20 into blanks, which keeps such a blank inside its
          // word.
          for (std::string word; words >> word;) w.push_back(Word(word));
          if (!w.empty()) session.Run(w);
        }
      } else if (verb == "dump") {
        Dump(*d);
      } else {
        std::unique_ptr<forms::tShowRes> result = forms::CalcForm(*d, nullptr);
        if (!result) throw std::runtime_error("nothing computed");
        result->file_name = Word(file);
        forms::OpenShowFile(Word(shw), 15360, result);
      }
    }
    // The inner block has ended, so the diagram is gone before its database is disposed.
    if (db != nullptr) core::DisposeObject(db);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "formtool sdf: %s\n", Shown(e.what()).c_str());
    status = 1;
  }
  // Reached after success and after a caught error alike; the modules close in the reverse order
  // of their start.
  forms::DoneForms();
  requests::DoneRequests();
  program_start::EndProgram(true);
  return status;
}

}  // namespace formtool
