// The report-form model: the repair made when a form is read, links between nodes and fields,
// part fields following their source, the technical parameters, use counters and the names of
// files a form refers to.
#include <gtest/gtest.h>

#include "tests/reportwriter/reportwriter_fixture.h"

namespace reportwriter::testing {
namespace {

// Builds report forms over the fixture's tables, changes them in memory or sends them through a
// file, and checks the node tree, the links and the texts that come out. SavedAndRead passes a
// form through SaveRWF and OpenRForm, so repairs made on reading show in the returned copy and in
// tReadResult, while OpenRWF turns a mismatch into an exception. Several tests start from
// TreeForm, a root with DEPT, PERS below DEPT and PCMDS below PERS, and reach those nodes through
// dept_node_, pers_node_ and pcmds_node_. Links must be set before SetNFlags counts them, and
// RelinkFields must run before a replaced field is disposed of.
class RwfModelTest : public ReportWriterTest {
 protected:
  // The form saved to a file and read back, with what the read found.
  core::Owned<tFSCol> SavedAndRead(tFSCol& form, tReadResult& result) {
    // The resource file is a local and is released on return, so the form handed back has to stand
    // on its own without the file it was read from.
    const std::string name = dir_ / "FORM.RWF";
    SaveRWF(form, name);
    core::Owned<core::tResourceFile> file;
    return OpenRForm(name, true, file, result);
  }
};

TEST_F(RwfModelTest, ReadingPutsATablelessRootAboveATableNodeAndIntoAnEmptyTree) {
  tReadResult result;
  {
    core::Owned<tFSCol> form(new tFSCol(pers_));
    ASSERT_EQ(form->Nodes()->Node(0)->Table(), pers_);
    core::Owned<tFSCol> back = SavedAndRead(*form, result);
    // One node was saved and two come back: the reader put a new root without a table at index 0
    // and moved the PERS node below it.
    ASSERT_EQ(back->Nodes()->Count(), 2);
    EXPECT_EQ(back->Nodes()->Node(0)->Table(), nullptr);
    EXPECT_EQ(back->Nodes()->Node(1)->Table(), pers_);
    EXPECT_EQ(back->Nodes()->Node(1)->Owner(), back->Nodes()->Node(0));
    EXPECT_FALSE(result.Mismatch);
  }
  {
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    tFDItem* root = form->Nodes()->Node(0);
    // Removing the sole node leaves a tree that saves as empty. Reading it back has to make the
    // root itself, since later code asks for Node(0).
    core::DisposeObject(root);
    ASSERT_EQ(form->Nodes()->Count(), 0);
    core::Owned<tFSCol> back = SavedAndRead(*form, result);
    ASSERT_EQ(back->Nodes()->Count(), 1);
    EXPECT_EQ(back->Nodes()->Node(0)->Table(), nullptr);
    EXPECT_EQ(back->Nodes()->Node(0)->GetVName(), "База данных");
  }
}

TEST_F(RwfModelTest, ANodeWhoseSortFieldIsGoneIsRemovedWithItsSubtreeAndReportedOnce) {
  core::Owned<tFSCol> form = TreeForm();
  dblayer::PFieldList sorts = dblayer::NewFieldList(pers_, 0);
  // Both entries name field 4, once in each direction, so the missing name is met twice on reading
  // and must still give a single message.
  sorts->fields = {4, -4};
  pers_node_->SetSortFields(std::move(sorts));
  Add<tRFValue>(AddLine(*form), "Команда")->SetSrcNode(pcmds_node_);
  std::string image = FormFileImage(*form);
  // The sort field's name as a later description would lack it.
  const std::string old_name = "ДатаРожд", new_name = "ДатаРозд";
  // Both names have the same length, so the length prefixes and the positions in the image stay
  // valid. The loop ends because the new name does not contain the old one.
  for (size_t at; (at = image.find(old_name)) != std::string::npos;) image.replace(at, old_name.size(), new_name);
  const std::string name = dir_ / "OLD.RWF";
  PutFile(name, image);
  core::Owned<core::tResourceFile> file;
  tReadResult result;
  // OpenRForm does not throw on a mismatch. It returns the repaired form and leaves the finding in
  // result, which the caller must look at.
  core::Owned<tFSCol> back = OpenRForm(name, true, file, result);
  EXPECT_TRUE(result.Mismatch);
  EXPECT_EQ(result.Messages, "Не найдено поле \"ДатаРозд\" в описателе таблицы \"PERS\".");
  EXPECT_EQ(back->Nodes()->Count(), 2);  // the root and DEPT
  EXPECT_EQ(back->Line(0)->Count(), 0);  // the field of PCMDS went with its node
  // Releases the file held since the first opening before OpenRWF opens the same name again.
  file.reset();
  try {
    OpenRWF(name);
    // Reached when no exception came. The failure is recorded without throwing a core::Exception,
    // so the handler below cannot swallow it.
    ADD_FAILURE() << "opened";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Отчет не соответствует структуре БД!\rОбратитесь к администратору.\r"
                           "Не найдено поле \"ДатаРозд\" в описателе таблицы \"PERS\".");
  }
  try {
    OpenRWF(dir_ / "NONE.RWF");
    ADD_FAILURE() << "opened";
  } catch (const core::Exception& e) {
    EXPECT_EQ(e.Message(), "Не найден файл формы! \"" + (dir_ / "NONE.RWF") + "\"\rОбратитесь к администратору");
  }
}

// Disposing of PERS takes the value that reads from it, the total grouped by it and the part cut
// from that value. The managed field and the number, whose source is DEPT, stay in their old
// order.
TEST_F(RwfModelTest, DeletingANodeDeletesTheFieldsThatTakeDataFromItAndKeepsThoseItOnlyManaged) {
  core::Owned<tFSCol> form = TreeForm();
  tFFStr* line = AddLine(*form);
  auto* value = Add<tRFValue>(line, "Значение");
  value->SetSrcNode(pers_node_);
  auto* total = Add<tRFGroupTotal>(line, "Итог");
  total->SetSrcNode(dept_node_);
  // The group node alone is enough to tie the total to PERS: its source DEPT survives the
  // deletion, yet the total goes.
  total->SetGrpNode(pers_node_);
  auto* managed = Add<tRFStr>(line, "Управляемое");
  managed->SetManNode(pers_node_);
  managed->ManKind = kManOnRecChange;
  auto* number = Add<tRFNumber>(line, "Номер");
  number->SetSrcNode(dept_node_);
  auto* part = Add<tRFPartValue>(AddLine(*form), "Часть");
  part->SetSrcField(value);
  // The use counters are worked out here from the links as they now stand, so the call has to
  // follow the setters above.
  form->SetNFlags();
  EXPECT_EQ(pers_node_->RecUses, 2);  // the value and the managed field
  EXPECT_EQ(pers_node_->SetUses, 1);  // the total's group
  EXPECT_EQ(dept_node_->TotalUses, 1);
  EXPECT_EQ(dept_node_->RecUses, 2);  // the number and PERS below it

  tFDItem* pers = pers_node_;
  core::DisposeObject(pers);
  EXPECT_EQ(form->Nodes()->Count(), 2);  // PCMDS went with PERS
  ASSERT_EQ(line->Count(), 2);
  EXPECT_EQ(line->Item(0), managed);
  EXPECT_EQ(line->Item(1), number);
  EXPECT_EQ(form->Line(1)->Count(), 0);  // the part went with its source
  EXPECT_EQ(managed->ManNode(), nullptr);
  EXPECT_EQ(managed->StoredManKind(), 0);
  // Written with the managing kind 0 and no reference: the font, then 0 and the empty CENode.
  const Bytes bytes = Stored(managed);
  // After the font come the managing kind 0 and then 0xFFFF for the empty CENode. With kind 0 no
  // managing node number is written between them, so the reader must not expect one.
  const Bytes tail = B().u16(0x1000).raw(Bytes(10, 0)).u32(0).u8(0).u16(0xFFFF).bytes;
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), tail.begin(), tail.end()), bytes.end());
}

// A part holds a link to another field, so the order of steps matters: relinking before disposal
// moves the link, while disposal without a relink removes the part as well.
TEST_F(RwfModelTest, APartFollowsAReplacementOfItsSourceAndGoesWithADeletedOne) {
  core::Owned<tFSCol> form = TreeForm();
  tFFStr* first = AddLine(*form);
  auto* source = Add<tRFValue>(first, "Текст");
  source->SetSrcNode(pers_node_);
  tFFStr* second = AddLine(*form);
  auto* part = Add<tRFPartValue>(second, "Часть");
  part->SetSrcField(source);
  // A copied line keeps its part's source.
  tFFStr* copy = tFFStr::CopyInstance(*second);
  form->Insert(copy);
  EXPECT_EQ(dynamic_cast<tRFPartValue*>(copy->Item(0))->SrcField(), source);
  // The field dialog takes the old field out and puts a new one of the same name in its place.
  first->AtDelete(0);
  source->SetOwnStr(nullptr);
  auto* replacement = new tRFValue();
  // The name differs from the old one in case, and the parts are still moved to this field, so
  // matching in RelinkFields must not depend on case.
  replacement->Name = "ТЕКСТ";
  replacement->SetSrcNode(pers_node_);
  replacement->DBField = "Фамилия";
  first->AtInsert(0, replacement);
  replacement->SetOwnStr(first);
  // Must come before the old field is disposed of. Otherwise both parts would go with their
  // source, as happens at the end of this test.
  form->RelinkFields();
  tARField* old = source;
  core::DisposeObject(old);
  ASSERT_EQ(second->Count(), 1);
  EXPECT_EQ(part->SrcField(), replacement);
  EXPECT_EQ(dynamic_cast<tRFPartValue*>(copy->Item(0))->SrcField(), replacement);
  EXPECT_EQ(part->GetAsStr(), "Фрагмент (Значение (Фамилия))");
  // A part that is its own source names itself.
  auto* self = Add<tRFPartValue>(second, "Сам");
  // A source that is the part itself would make the text nest without end, so GetAsStr gives the
  // field's own name here.
  self->SetSrcField(self);
  EXPECT_EQ(self->GetAsStr(), "Фрагмент (Сам)");
  tARField* gone = replacement;
  core::DisposeObject(gone);
  // The one field left is the part that is its own source; the other part on this line and the
  // copied one went with the replacement.
  EXPECT_EQ(second->Count(), 1);
  EXPECT_EQ(copy->Count(), 0);
}

TEST_F(RwfModelTest, TheTechnicalParametersAreAddedOnceKeepingTheValuesThere) {
  auto* params = new dblayer::tMemRecord(1, "", "");
  params->AddField(13, 11, "Год", "Год отчёта");
  params->AllocateRecord();
  params->SetAsIntegerByNumber(1, 2024);
  core::Owned<tFDCollection> nodes(new tFDCollection(nullptr));
  nodes->SetParams(params);
  // The second round shows that repeating the call adds nothing: the count stays at 3, the user's
  // own field plus the two technical ones, and 2024 is kept.
  for (int round = 0; round < 2; ++round) {
    nodes->InsertTechFields();
    dblayer::tMemRecord* p = nodes->Params();
    ASSERT_EQ(p->FieldNum(), 3);
    EXPECT_EQ(p->GetAsIntegerByNumber(1), 2024);
    EXPECT_EQ(p->FieldName(2), kParFirstPage);
    EXPECT_EQ(p->FieldName(3), kParCurrentPage);
    EXPECT_EQ(p->FieldSpecific(2), 0x2000028u);
    EXPECT_EQ(p->FieldSpecific(3), 0x2000008u);
    EXPECT_EQ(p->GetAsIntegerByNumber(2), 1);
    EXPECT_EQ(p->GetAsIntegerByNumber(3), 1);
  }
  EXPECT_TRUE(TechnicalField("номтекстр"));
  // This name is present in the parameter record above, yet being a parameter does not make it a
  // technical one.
  EXPECT_FALSE(TechnicalField("Год"));
}

TEST_F(RwfModelTest, AFormFileMadeAndSavedInPlaceHoldsTheLabelTheBodyAndTheParameters) {
  const std::string name = dir_ / "MADE.RWF";
  core::Owned<tFSCol> form = TreeForm();
  Add<tRFStr>(AddLine(*form), "Подпись")->Text = "Итого";
  {
    core::Owned<core::tResourceFile> file(CreateRForm(name));
    SaveRForm(file.get(), form.get());
    // The body written just before must survive this call; the reading below would fail if a null
    // form replaced it.
    SaveRForm(file.get(), nullptr);  // nothing without a form
  }
  const Bytes bytes = FileBytes(name);
  const Bytes label = B().u32(2).u32(2).ss("VETLAN").ss("Отчетная форма").ss("2.0.0.0").ss("").ss("").bytes;
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), label.begin(), label.end()), bytes.end());
  core::Owned<tFSCol> back = OpenRWF(name);
  EXPECT_EQ(dynamic_cast<tRFStr*>(back->Line(0)->Item(0))->Text, "Итого");
  EXPECT_EQ(back->Nodes()->Params()->FieldNum(), 2);
  // The saved tree already had a root without a table, so the repair on reading adds no fifth
  // node.
  EXPECT_EQ(back->Nodes()->Count(), 4);
  // A form file without a body is a form that does not match.
  core::Owned<core::tResourceFile> empty(CreateTempRForm());
  tReadResult result;
  // An absent body is told by a null form together with the flag, not by an exception, so a caller
  // of ReadRForm has to test for both.
  EXPECT_EQ(ReadRForm(*empty, result), nullptr);
  EXPECT_TRUE(result.Mismatch);
}

// A name with a drive or a leading double backslash is kept as it is. Others are appended to the
// folder of FileName with its closing backslash, so "C:\REP\" plus "\SUB.RWF" keeps both
// backslashes. Without a form there is no folder and the name comes back unchanged.
TEST_F(RwfModelTest, NamesOfFilesAFormRefersToAreTakenBehindItsFolder) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  form->FileName = "C:\\REP\\MAIN.RWF";
  const struct {
    const char* name;
    const char* full;
  } cases[] = {
      {"SUB.RWF", "C:\\REP\\SUB.RWF"},
      {"D:\\SUB.RWF", "D:\\SUB.RWF"},
      {"\\\\SRV\\R\\SUB.RWF", "\\\\SRV\\R\\SUB.RWF"},
      {"\\SUB.RWF", "C:\\REP\\\\SUB.RWF"},
      {"SUBS\\SUB.RWF", "C:\\REP\\SUBS\\SUB.RWF"},
  };
  for (const auto& c : cases) EXPECT_EQ(SubRWFFileName(form.get(), c.name), c.full) << c.name;
  EXPECT_EQ(SubRWFFileName(nullptr, "SUB.RWF"), "SUB.RWF");
}

// The fields have empty names, so the texts must come from their contents. A count shows its node
// and a sum its DBField, hence "Количество(Команды)" beside "Сумма(Код)".
TEST_F(RwfModelTest, EveryFieldClassShowsItsTextAndTypeName) {
  core::Owned<tFSCol> form = TreeForm();
  pcmds_node_->Name = "Команды";
  tFFStr* line = AddLine(*form);
  auto* value = Add<tRFValue>(line, "");
  value->SetSrcNode(pers_node_);
  value->DBField = "Фамилия";
  auto* total = Add<tRFGroupTotal>(line, "");
  total->SetSrcNode(pcmds_node_);
  total->TotalKind = kTotCount;
  auto* sum = Add<tRFGroupTotal>(line, "");
  sum->SetSrcNode(pcmds_node_);
  sum->TotalKind = kTotSum;
  sum->DBField = "Код";
  auto* number = Add<tRFNumber>(line, "");
  number->SetSrcNode(pers_node_);
  auto* report = Add<tRFReport>(line, "");
  report->ReportName = "SUB.RWF";
  auto* exception = Add<tRFException>(line, "");
  exception->Text = "стоп";
  const struct {
    tARField* field;
    const char* text;
    const char* type;
  } cases[] = {
      {value, "Значение (Фамилия)", "Значение"},
      {total, "Количество(Команды)", "Итог"},
      {sum, "Сумма(Код)", "Итог"},
      {number, "№(Лица)", "Номер записи"},
      {report, "Отчет(SUB.RWF)", "Отчет"},
      {exception, "Исключение(стоп)", "Исключение"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.field->GetAsStr(), c.text);
    EXPECT_EQ(c.field->FieldTypeName(), c.type);
  }
  // Without a name of its own the node shows the link field and the table's text. PCMDS was named
  // above, so its name and a colon come first, and DEPT shows no link field.
  EXPECT_EQ(pers_node_->GetVName(), "КодОтдела-Лица");
  EXPECT_EQ(pcmds_node_->GetVName(), "Команды : КодЛица-Команды принтеров");
  EXPECT_EQ(dept_node_->GetVName(), "Отделы");
}

}  // namespace
}  // namespace reportwriter::testing
