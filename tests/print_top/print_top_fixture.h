// The print_top tests' database LISTDB, made by the test in its scratch folder as the main
// database, with the export log's tables, the printers' command sets and one table of records:
//   RPT_MAIN, RPT_OBJ, EXP_PRN  the export log (reports as binary data)
//   PCMDS   DHG "Двойная высота", ALI "Отступ" (parameter "Число"), CDH "Обычная высота"
//   PRNS    1 "Epson FX", 2 "IBM Proprinter"
//   S_TABLES КодТаблицы, Таблица: the tables' export codes (none given here)
//   CARDS   Код (main key), Имя: 1 "Альфа", 2 "Бета", 3 "Гамма"
// The project services, data entry, the report-program runner on the outside-call hook, the
// export kinds and the logger run on a headless application.
#ifndef TESTS_PRINT_TOP_PRINT_TOP_FIXTURE_H_
#define TESTS_PRINT_TOP_PRINT_TOP_FIXTURE_H_

#include <functional>
#include <string>
#include <vector>

#include "forms/forms.h"
#include "print/print.h"
#include "print_top/print_top.h"
#include "tests/dataentry/entry_fixture.h"

namespace print_top::testing {

// Builds a small database from a schema written in code and brings the services, engine and
// headless application up around it for every test. SetUp writes this schema to a file, opens the
// database from that file, creates its tables, adds the starting rows, and only then starts the
// parts that use them; TearDown goes back through those steps. The helpers below share db_ but
// open a table handle of their own per call, so a count or a field is read from the database as it
// stands at that moment. LogReport fills the log, and StoredText, Field and IntField read it back
// by record position, counted from 1. The schema returned here belongs to the caller.
inline dblayer::TSchemaDef* ListSchema() {
  using namespace dblayer;
  auto* def = new TSchemaDef();
  def->PutDataBaseName("LISTDB");
  def->PutDataBaseTitle("Ведомости");
  // The one string serves as both name and title. A field is made once for the whole schema and
  // may then be put into several tables, as the content code is in the three log tables.
  auto field = [&](const char* name, uint8_t type, uint16_t size) {
    return CreateSchemaField(def, name, name, type, size, 0, "");
  };
  tpSchemaField* content = field("КодСодерж.", ftLongInt, 10);
  tpSchemaField* menu = field("КодМеню", ftAsciz, 20);
  tpSchemaField* source = field("ИмяИсточн", ftAsciz, 40);
  tpSchemaField* file_type = field("Тип файла", ftWord, 5);
  tpSchemaField* session = field("КодСеанса", ftLongInt, 10);
  tpSchemaField* start = field("Нач.Данных", ftLongInt, 10);
  tpSchemaField* file_no = field("N файла", ftWord, 5);
  tpSchemaField* size = field("Размер", ftLongInt, 10);
  tpSchemaField* saved = field("СохрРазмер", ftLongInt, 10);
  tpSchemaField* crc = field("CRCресурса", ftLongInt, 10);
  tpSchemaField* table_code = field("КодТаблицы", ftWord, 5);
  tpSchemaField* object = field("Св.Объект", ftLongInt, 10);
  tpSchemaField* kind = field("ТипЭкспорт", ftByte, 3);
  tpSchemaField* began = field("ВремяНач", ftTime, 8);
  tpSchemaField* made = field("ВремяСозд", ftTime, 8);
  tpSchemaField* success = field("Успех", ftBoolean, 1);
  tpSchemaField* target = field("ИмяПриемн", ftAsciz, 80);
  tpSchemaField* cmd_code = field("КодКоманды", ftWord, 5);
  tpSchemaField* symbol = field("СимвКоманд", ftAsciz, 3);
  tpSchemaField* name = field("Название", ftAsciz, 40);
  tpSchemaField* params = field("Параметры", ftAsciz, 40);
  tpSchemaField* printer = field("КодПринт", ftByte, 3);
  tpSchemaField* set_name = field("ИмяНабора", ftAsciz, 30);
  tpSchemaField* code = field("Код", ftLongInt, 10);
  tpSchemaField* card_name = field("Имя", ftAsciz, 20);
  tpSchemaField* table_name = field("Таблица", ftAsciz, 8);
  // Adds the fields in the order given. The flags belong to a field's use in one table and not to
  // the field: the content code has 0xD000 in RPT_MAIN but 0x3000 in RPT_OBJ and EXP_PRN.
  auto table = [&](const char* n, const char* title, std::vector<std::pair<tpSchemaField*, uint32_t>> fields) {
    TSubSchema* t = CreateSubSchema(def, n, title, "");
    t->PutModeOpen(7);
    // The report viewer tests lower this to 3 on RPT_MAIN to make the log refuse changes, and put
    // 7 back afterwards.
    t->PutSubFlag(7);
    for (auto& [f, flags] : fields) CreateSubSchemaField(t, f, flags, "", "");
  };
  table("RPT_MAIN", "Отчеты",
        {{content, 0xD000}, {menu, 0x1000}, {source, 0x1000}, {file_type, 0x1000}, {session, 0x1000},
         {start, 0x1000}, {file_no, 0x1000}, {size, 0x1000}, {saved, 0x1000}, {crc, 0x1000}});
  table("RPT_OBJ", "Объекты отчетов", {{content, 0x3000}, {table_code, 0x1000}, {object, 0x1000}});
  table("EXP_PRN", "Экспорт",
        {{content, 0x3000}, {source, 0x1000}, {session, 0x1000}, {kind, 0x1000}, {began, 0x1000},
         {made, 0x1000}, {success, 0x1000}, {target, 0x1000}});
  table("PCMDS", "Команды", {{cmd_code, 0xD000}, {symbol, 0x1000}, {name, 0x1000}, {params, 0x1000}});
  table("PRNS", "Принтеры", {{printer, 0xD000}, {set_name, 0x1000}});
  table("S_TABLES", "Таблицы", {{table_code, 0xD000}, {table_name, 0x1000}});
  // The code has to be the main key, because LogReport names the records of a report by that key
  // and not by position.
  table("CARDS", "Карточки", {{code, kFieldMain | kFieldUnique | kFieldKey | 0x03}, {card_name, kFieldKey | 0x03}});
  return def;
}

// Holds the running program for one test. A derived fixture that overrides TearDown must call this
// one last, since it ends the database and the engine.
class PrintTopTest : public requests::testing::RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    project::InitConfigure();
    engine_.init.station_name = "ST1";
    // The scratch folder serves as both of the engine's folders, so nothing of one test is left
    // for the next.
    engine_.Start(dir_.path(), dir_.path(), engine::kZnModeTransactions);
    // Needed only until the file is written; the open database works on the schema it reads from
    // that file, reached through db_->Schema().
    core::Owned<dblayer::TSchemaDef> def(ListSchema());
    zst_ = dir_ / "LISTDB.ZST";
    dblayer::SchemaDefWrite(zst_, *def);
    db_ = dblayer::DataBaseOpen(zst_, true);
    ASSERT_NE(db_, nullptr);
    // The tables must exist before the first Add, which opens them by name. A fatal assertion here
    // ends SetUp, and the test body is then not run.
    for (int i = 0; i < db_->Schema()->GetSubSchemasNumber(); ++i)
      ASSERT_EQ(dblayer::CreateTable(true, *db_->Schema()->FindSubSchemaIndex(i)), 0);
    dblayer::BinData_PrepareSUBD(db_);
    Add("PCMDS", {{"КодКоманды", "1"}, {"СимвКоманд", "DHG"}, {"Название", "Двойная высота"}});
    // The one command with a parameter. Its title is what gives row texts such as "Отступ: Число -
    // 5"; the other two leave the field unset.
    Add("PCMDS", {{"КодКоманды", "2"}, {"СимвКоманд", "ALI"}, {"Название", "Отступ"}, {"Параметры", "Число"}});
    Add("PCMDS", {{"КодКоманды", "3"}, {"СимвКоманд", "CDH"}, {"Название", "Обычная высота"}});
    Add("PRNS", {{"КодПринт", "1"}, {"ИмяНабора", "Epson FX"}});
    Add("PRNS", {{"КодПринт", "2"}, {"ИмяНабора", "IBM Proprinter"}});
    Add("CARDS", {{"Код", "1"}, {"Имя", "Альфа"}});
    Add("CARDS", {{"Код", "2"}, {"Имя", "Бета"}});
    Add("CARDS", {{"Код", "3"}, {"Имя", "Гамма"}});
    app_ = std::make_unique<test_support::HeadlessApp>();
    // The application shows boxes on the screen; the tests read what they said.
    boxes_.emplace([](const std::string& text, uint16_t) {
      // Answering at once keeps a message from waiting for a user who is not there. A test sets
      // the answer through BoxAnswer and reads the texts in the order they came.
      project::testing::Boxes().push_back(text);
      return project::testing::BoxAnswer();
    });
    // TearDown calls the matching Done functions in the opposite order, so a new part added here
    // needs its place in both lists.
    browsers::InitBrowsers();
    dataentry::InitDataEntry();
    // The text windows the programs show reports in.
    dataentry::InitTextWindows();
    forms::InitForms();
    print::InitExportTargets();
    print::InitExportLog();
    InitPrintTop();
    project::CurrentItemRights().fill(1);
    // Drops whatever start-up itself reported, so that a test can compare the whole list with what
    // it expects.
    project::testing::Boxes().clear();
  }
  void TearDown() override {
    // The rights are shared by the whole program; a test that took one away must not pass that on
    // to the next.
    project::CurrentItemRights().fill(1);
    if (cellui::Desktop() != nullptr) {
      // The windows are gathered first and destroyed afterwards: destroying them during the walk
      // would have NextView called on a view that is gone.
      std::vector<cellui::tView*> windows;
      // Views that are not windows stay where they are and go with the application.
      for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView())
        if (dynamic_cast<cellui::tWindow*>(v) != nullptr) windows.push_back(v);
      for (cellui::tView* v : windows) cellui::DestroyView(v);
    }
    DonePrintTop();
    print::DoneExportLog();
    forms::DoneForms();
    dataentry::DoneTextWindows();
    dataentry::DoneDataEntry();
    browsers::DoneBrowsers();
    // The hook goes before the application does, the reverse of the order in which SetUp made
    // them.
    boxes_.reset();
    app_.reset();
    // db_ is a plain pointer, so it is released by hand, while the engine is still running.
    core::DisposeObject(db_);
    engine_.Stop();
    project::CloseAndExit();
    RequestsTest::TearDown();
  }

  // Adds one record. The values are set on a separate change record, which AddSimDomain then puts
  // into the table; fields not named keep what a new change record holds.
  void Add(const char* table, std::vector<std::pair<std::string, std::string>> values) {
    core::Owned<dblayer::tTable> t(db_->GetSubTable(table));
    dblayer::tSimTable* change = t->CreateChangeTab(0);
    // Digits go into number fields, the rest into text fields.
    for (auto& [f, v] : values) {
      // The choice goes by the value and not by the field's type: "2" is set as an integer, "IBM
      // Proprinter" as text. The check for empty is needed because an empty string also has no
      // character outside the digits and would reach stoi, which throws on it.
      if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos)
        change->Rec()->SetAsInteger(f, std::stoi(v));
      else
        change->Rec()->SetAsString(f, v);
    }
    t->AddSimDomain(change);
    core::DisposeObject(change);
  }
  // Logs a report as a producer does, made from the CARDS records of these keys; its content
  // code.
  int32_t LogReport(const std::string& text, const std::vector<int32_t>& cards = {}) {
    auto* logger = new print::tExportProtocoler;
    logger->SetSourceName("Ведомость");
    logger->FileType = print::kFileTypeText;
    // The export has to be started before objects are logged to it, and the data that finishes it
    // comes last.
    logger->StartExport();
    for (int32_t key : cards) logger->ProtocolObjectByKey(db_, "CARDS", key);
    core::tRamStream data(1, 1, 4096);
    data.WriteRaw(text.data(), text.size());
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(logger->FinishExportData(&data));
    // Taken before the unlock, after which the logger may no longer exist.
    const int32_t code = logger->ContentCode;
    core::tSObject* hold = logger;
    cellui::UnlockExportProtocoler(hold);
    return code;
  }
  int32_t Count(const char* table) {
    core::Owned<dblayer::tTable> t(db_->GetSubTable(table));
    return t->tItemNum();
  }
  // The stored text of the RPT_MAIN record at a position.
  std::string StoredText(int32_t position, int32_t* code = nullptr) {
    core::Owned<dblayer::tTable> t(db_->GetSubTable("RPT_MAIN"));
    // A missing record gives a marker text and leaves *code as it was, so callers set it
    // beforehand.
    if (t->ItemGet(position) < 0) return "<none>";
    if (code != nullptr) *code = t->Rec()->GetAsInteger("КодСодерж.");
    core::Owned<core::tStream> s = dblayer::GetBinDataStream(t->Rec());
    if (s == nullptr) return "<no data>";
    std::string text(size_t(s->GetSize()), '\0');
    // The size is taken first, then the stream is put at its start, so the read covers the content
    // from its first byte.
    s->Seek(0);
    if (!text.empty()) s->ReadRaw(text.data(), text.size());
    return text;
  }
  std::string Field(const char* table, int32_t position, const char* field) {
    core::Owned<dblayer::tTable> t(db_->GetSubTable(table));
    if (t->ItemGet(position) < 0) return "<none>";
    // Trimmed, so that spaces around a stored value do not matter in comparisons.
    return core::TrimSp(t->Rec()->GetAsString(field));
  }
  // Gives -1 for a missing record, so it cannot tell that from a stored -1.
  int32_t IntField(const char* table, int32_t position, const char* field) {
    core::Owned<dblayer::tTable> t(db_->GetSubTable(table));
    if (t->ItemGet(position) < 0) return -1;
    return t->Rec()->GetAsInteger(field);
  }
  // The windows on the desktop, front first.
  std::vector<cellui::tWindow*> Windows() {
    std::vector<cellui::tWindow*> windows;
    for (cellui::tView* v = cellui::Desktop()->First(); v != nullptr; v = v->NextView())
      if (auto* w = dynamic_cast<cellui::tWindow*>(v)) windows.push_back(w);
    return windows;
  }
  // The lines a text browser shows from its start.
  static std::vector<std::string> Lines(dialogs::TTextBrowser& b) {
    // Moves the browser's own reading position and leaves it at the end. The loop stops at the
    // stream's size, so a closing line break adds no empty line: "первая строка\r\nвторая\r\n"
    // gives two lines.
    std::vector<std::string> lines;
    b.SeekText(0);
    std::string line;
    while (b.TextPos() < b.StreamSize()) {
      b.ReadLine(line);
      lines.push_back(line);
    }
    return lines;
  }

  dblayer::testing::EngineRun engine_;
  // Set by SetUp, owned by the fixture and disposed in TearDown; tests only borrow it.
  dblayer::TSubd* db_ = nullptr;
  std::string zst_;
  std::unique_ptr<test_support::HeadlessApp> app_;
  // Optional so that the hook can be set once the application exists and taken off before it goes.
  std::optional<core::ScopedHook<&core::SetMessageBoxHook>> boxes_;
};

}  // namespace print_top::testing

#endif  // TESTS_PRINT_TOP_PRINT_TOP_FIXTURE_H_
