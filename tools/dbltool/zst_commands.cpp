// dbltool's description-file commands: zst-create, zst-show, zst-copy.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

#include "core/code_pages.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/format.h"
#include "dblayer/dblayer.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "tools/dbltool/commands.h"

namespace dbltool {

using namespace dblayer;

namespace {

// Turns a line-based SPEC text into a TSchemaDef and writes it out, prints a stored definition as
// similar lines, and copies one by reading it and writing it again. For creation, ReadSpec splits
// the text into SpecLine records and Build applies them to the definition in order. A line can
// refer only to what earlier lines made: use needs its field and a table, project needs its
// tables, prop needs its project and table. Complaints about the SPEC travel as SpecError, which
// ZstCreate catches before the result is written.
struct SpecError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One line of a SPEC: the leading words, then name=value options.
struct SpecLine {
  // Counted from 1 over every line of the file, blank and comment lines included, so that messages
  // match what an editor shows.
  int number = 0;
  std::vector<std::string> words;
  // Holds one value per name: when a line repeats an option, the last one wins.
  std::map<std::string, std::string> options;

  // It cannot return, so Build may use a looked-up pointer right after the null check that calls
  // it.
  [[noreturn]] void Fail(const std::string& what) const {
    throw SpecError("SPEC line " + std::to_string(number) + ": " + what);
  }
  // Base 0 lets the prefix choose the radix: 0x1F gives 31, 010 gives 8 and 10 gives 10. The whole
  // text has to be consumed, so 12k fails; empty text is tested separately because strtol would
  // stop at its end and yield 0.
  long Number(const std::string& text) const {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') Fail("a number is expected: " + core::OemToUtf8(text));
    return v;
  }
  // Tells an option given with an empty value from one left out; Text returns an empty string for
  // both.
  bool Has(const char* key) const { return options.count(key) != 0; }
  std::string Text(const char* key) const {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  }
  // The fallback covers a missing option only. One that is present but empty, as in size=, goes to
  // Number and fails the line.
  long Num(const char* key, long fallback = 0) const {
    auto it = options.find(key);
    return it == options.end() ? fallback : Number(it->second);
  }
};

std::vector<SpecLine> ReadSpec(const std::string& file) {
  std::string whole;
  if (platform::ReadWholeFile(platform::GetEnv(), file, &whole) != 0) throw SpecError("cannot read " + file);
  std::istringstream in(whole);
  std::vector<SpecLine> lines;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    // Cut before the split into words, so a # ends the line even in the middle of a word or an
    // option value.
    size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    std::istringstream words(Arg(text));
    SpecLine line;
    line.number = number;
    for (std::string w; words >> w;) {
      // Decoded after the split, which is how a value can hold blanks: title=Raw%20stock stays one
      // word here and becomes "Raw stock".
      for (size_t at; (at = w.find("%20")) != std::string::npos;) w.replace(at, 3, " ");
      // The first = divides name from value and later ones belong to the value: title=a=b stores
      // a=b under title.
      size_t eq = w.find('=');
      if (eq != std::string::npos)
        line.options[w.substr(0, eq)] = w.substr(eq + 1);
      else
        line.words.push_back(w);
    }
    // Build reads words[0] unchecked and depends on this test. Blank lines, comment lines and
    // lines with options alone are dropped here.
    if (!line.words.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// Fills def in place without rollback: after a failure it still holds what the earlier lines put
// there, so the caller has to discard it.
void Build(TSchemaDef& def, const std::vector<SpecLine>& lines) {
  // The table of the latest table line; each use line attaches its field to this one, so the order
  // of the lines matters.
  TSubSchema* table = nullptr;
  for (const SpecLine& l : lines) {
    const std::string& kind = l.words[0];
    if (kind == "database") {
      def.PutDataBaseTitle(l.Text("title"));
      def.PutDBCryptoKey(l.Text("key"));
      def.PutFurtherValue(static_cast<uint16_t>(l.Num("further")));
      def.PutExtension(static_cast<uint32_t>(l.Num("ext")));
    } else if (kind == "field") {
      if (l.words.size() != 3) l.Fail("field NAME TYPE");
      const long type = l.Number(l.words[2]);
      // Checked before the cast to uint8_t below, which would turn 256 into type 0.
      if (type < 0 || type > 255) l.Fail("a type code is 0 to 255");
      tpSchemaField* f =
          CreateSchemaField(&def, l.words[1], l.Text("title"), static_cast<uint8_t>(type),
                            static_cast<uint16_t>(l.Num("size")),
                            static_cast<uint8_t>(l.Num("visual")), l.Text("picture"));
      // The class of the created field decides which extra options apply. The three casts are
      // tested independently, so one field may take several of them, and options its class has no
      // place for are ignored.
      if (auto* spec = dynamic_cast<TpSchemaSpecField*>(f))
        spec->PutCharacteristic(static_cast<uint8_t>(l.Num("char")));
      if (auto* diap = dynamic_cast<TpSchemaDiapField*>(f)) {
        // A bound is set only when the option is present, so low= stores an empty bound while
        // leaving it out stores none.
        if (l.Has("low")) diap->PutFieldLow(l.Text("low"));
        if (l.Has("high")) diap->PutFieldHigh(l.Text("high"));
      }
      if (auto* real = dynamic_cast<TpSchemaRealField*>(f))
        real->PutFieldDecimals(static_cast<uint8_t>(l.Num("dec")));
    } else if (kind == "table") {
      if (l.words.size() != 2) l.Fail("table NAME");
      table = CreateSubSchema(&def, l.words[1], l.Text("title"), l.Text("dir"));
      table->PutSubSchemaKind(static_cast<uint8_t>(l.Num("kind")));
      table->PutSubSchemaAccessLevel(static_cast<uint8_t>(l.Num("access")));
      table->PutProtectLevel(static_cast<uint8_t>(l.Num("protect")));
      table->PutSubSchCryptoKey(l.Text("key"));
      table->PutModeOpen(static_cast<uint16_t>(l.Num("mode")));
      table->PutMaxDataNum(static_cast<uint32_t>(l.Num("max")));
      table->PutSubFlag(static_cast<uint8_t>(l.Num("flags")));
      table->PutFurtherByte(static_cast<uint8_t>(l.Num("further")));
    } else if (kind == "use") {
      if (l.words.size() != 2) l.Fail("use FIELD");
      if (table == nullptr) l.Fail("use before any table");
      tpSchemaField* f = def.FindFieldAddr(l.words[1]);
      if (f == nullptr) l.Fail("no field " + core::OemToUtf8(l.words[1]));
      tpSubSchemaField* sub = CreateSubSchemaField(table, f, static_cast<uint32_t>(l.Num("flags")),
                                                   l.Text("alias"), l.Text("atitle"));
      sub->PutAccessLevel(static_cast<uint8_t>(l.Num("access")));
    } else if (kind == "project") {
      if (l.words.size() < 2) l.Fail("project NAME [TABLE ...]");
      auto* project = new TProject(l.words[1]);
      // Registered before its table names are resolved; the filling below goes on through the same
      // pointer.
      def.AddProject(project);
      for (size_t i = 2; i < l.words.size(); ++i) {
        TSubSchema* t = def.FindSubSchemaAddr(l.words[i]);
        if (t == nullptr) l.Fail("no table " + core::OemToUtf8(l.words[i]));
        project->Tables().push_back(t);
      }
    } else if (kind == "prop") {
      if (l.words.size() != 5) l.Fail("prop PROJECT TABLE FLAGS ACCESS");
      TProject* project = nullptr;
      // Projects() may be null, hence the test in the loop condition. The loop runs to the end, so
      // of several projects with the same name the last one is taken.
      for (int i = 0; def.Projects() && i < def.Projects()->Count(); ++i) {
        auto* p = static_cast<TProject*>(def.Projects()->At(i));
        if (p->Name() == l.words[1]) project = p;
      }
      if (project == nullptr) l.Fail("no project " + core::OemToUtf8(l.words[1]));
      TSubSchema* t = def.FindSubSchemaAddr(l.words[2]);
      // The table only has to exist in the definition; the project's own table list is not
      // consulted.
      if (t == nullptr) l.Fail("no table " + core::OemToUtf8(l.words[2]));
      project->Properties().push_back({t, static_cast<uint8_t>(l.Number(l.words[3])),
                                       static_cast<uint8_t>(l.Number(l.words[4]))});
    } else {
      l.Fail("unknown item " + core::OemToUtf8(kind));
    }
  }
  // Run after the last line, when every use line and its alias are already in def.
  def.ConstrAliases();
}

// Brings its own leading blank, so results can be chained directly: title and Stock give "
// title=Stock", and an empty value adds nothing. Blanks inside a value are printed as they are,
// not as %20.
std::string Opt(const char* name, std::string_view value) {
  return value.empty() ? std::string() : " " + std::string(name) + "=" + std::string(value);
}

}  // namespace

int ZstCreate(const Args& args) {
  TSchemaDef def;
  try {
    Build(def, ReadSpec(args[1]));
  } catch (const SpecError& e) {
    std::puts(e.what());
    return 1;
  }
  SchemaDefWrite(Arg(args[0]), def);
  Print("created");
  return 0;
}

int ZstShow(const Args& args) {
  core::Owned<TSchemaDef> def = SchemaDefRead(Arg(args[0]));
  Print("version " + std::string(SchemaVersionFor(*def)));
  // Keys are never printed. For the database, key=set depends on the key being non-empty; for a
  // table further down, on its protect level being non-zero.
  Print("database " + std::string(def->GetDataBaseName()) + Opt("title", def->GetDataBaseTitle()) +
        (def->GetDBCryptoKey().empty() ? "" : " key=set") +
        core::Format(" further=%u ext=%u", def->GetFurtherValue(), def->GetExtension()));
  for (int i = 0; i < def->GetFieldsNumber(); ++i) {
    tpSchemaField* f = def->FindFieldIndex(i);
    std::string line = "field " + std::string(f->GetFieldName()) +
                       core::Format(" type=%d size=%d class=%d visual=%d", f->GetFieldType(),
                                    f->GetFieldSize(), f->GetFieldSpec(), f->GetFieldVisual()) +
                       Opt("title", f->GetFieldTitle()) + Opt("picture", f->GetFieldPicture());
    if (auto* spec = dynamic_cast<TpSchemaSpecField*>(f))
      line += core::Format(" char=%d", spec->GetCharacteristic());
    if (auto* diap = dynamic_cast<TpSchemaDiapField*>(f)) {
      // Tests whether a bound exists, not whether it has text, so an empty bound still shows as
      // low= with nothing after it.
      if (diap->GetFieldLow()) line += " low=" + *diap->GetFieldLow();
      if (diap->GetFieldHigh()) line += " high=" + *diap->GetFieldHigh();
    }
    if (auto* real = dynamic_cast<TpSchemaRealField*>(f))
      line += core::Format(" dec=%d", real->GetFieldDecimals());
    Print(line);
  }
  for (int t = 0; t < def->GetSubSchemasNumber(); ++t) {
    TSubSchema* table = def->FindSubSchemaIndex(t);
    Print("table " + std::string(table->GetSubSchemaName()) +
          Opt("title", table->GetSubSchemaTitle()) + Opt("dir", table->GetSubSchemaPath()) +
          core::Format(" kind=%d access=%d protect=%d", table->GetSubSchemaKind(),
                       table->GetSubSchemaAccessLevel(), table->GetProtectLevel()) +
          (table->GetProtectLevel() != 0 ? " key=set" : "") +
          core::Format(" mode=%d max=%u flags=%d", table->StoredModeOpen(), table->GetMaxDataNum(),
                       table->GetSubFlag()));
    for (int f = 0; f < table->GetFieldsNumber(); ++f) {
      tpSubSchemaField* sub = table->FindFieldIndexSub(f);
      if (sub == nullptr) {
        Print("  use (none)");
        continue;
      }
      tpSchemaField* field = sub->SchemaField();
      Print("  use " + (field ? std::string(field->GetFieldName()) : std::string("(none)")) +
            core::Format(" flags=0x%X access=%d", sub->GetFieldFlag(), sub->GetAccessLevel()) +
            Opt("alias", sub->GetAliasName()) + Opt("atitle", sub->GetAliasTitle()));
    }
  }
  for (int i = 0; i < def->Aliases().Count(); ++i) {
    AliasEntry* a = def->Aliases().Entry(i);
    Print("alias " + std::string(a->name.view()) + " " +
          (a->field ? std::string(a->field->GetFieldName()) : std::string("(none)")));
  }
  // The list may be null when the definition has no projects, so it is tested before Count().
  for (int i = 0; def->Projects() && i < def->Projects()->Count(); ++i) {
    auto* p = static_cast<TProject*>(def->Projects()->At(i));
    std::string tables;
    for (TSubSchema* t : p->Tables()) tables += (tables.empty() ? "" : ",") + std::string(t->GetSubSchemaName());
    Print("project " + p->Name() + Opt("tables", tables));
    for (const ProjectProperty& prop : p->Properties())
      Print("  prop " + std::string(prop.table->GetSubSchemaName()) +
            core::Format(" flags=%d access=%d", prop.flags, prop.access));
  }
  return 0;
}

int ZstCopy(const Args& args) {
  const std::string in_name = Arg(args[0]);
  core::Owned<TSchemaDef> def;
  {
    bool exists = false;
    // Both a failed query and a negative answer lead to the read by name.
    if (!core::SFileExists(in_name, exists) || !exists) {
      SchemaDefRead(in_name);  // raises the system's message for a missing file
    }
    // The stream lives only in this block, so the input is released before SchemaDefWrite runs,
    // even if both arguments name the same file. Deny-none sharing lets other programs keep the
    // file open meanwhile.
    core::Owned<core::tStream> in(new core::tDosStream(in_name, core::kShareDenyNone));
    def = SchemaDefFromStream(*in);
  }
  SchemaDefWrite(Arg(args[1]), *def, false);
  Print("copied");
  return 0;
}


}  // namespace dbltool
