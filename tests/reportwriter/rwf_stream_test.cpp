// The stored form of report forms against fixed bytes, the golden form file, damaged files and
// a save that fails at any step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/testing/fault_env.h"
#include "tests/reportwriter/reportwriter_fixture.h"

namespace reportwriter::testing {
namespace {

// Pins the stored bytes of forms and checks how the reader treats old, unknown and damaged data.
// Expected bytes are drawn with the builder B and compared with what Stored gives for an object;
// Read turns bytes back into an object, so many checks run in both directions. Where a whole
// object would be too long to spell out, Contains looks for one unbroken run of bytes. The golden
// tests share one Fixture form and go through real files, down to saves made to fail inside a
// replaced platform environment.
bool Contains(const Bytes& all, const Bytes& part) {
  return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
}

// The folder is joined to VT_SOURCE_DIR at compile time, so the macro has to be a string literal.
std::string GoldenPath(const char* name) { return std::string(VT_SOURCE_DIR "/tests/reportwriter/golden/") + name; }
// Binary mode keeps the bytes unchanged for an exact comparison. A file that cannot be opened
// gives an empty string, so a missing golden file shows up as a difference and not as an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RwfStreamTest : public ReportWriterTest {};

TEST_F(RwfStreamTest, AFieldIsWrittenAsTheFormatDrawsItAndReadsBackWhole) {
  tRFStr f;
  f.Name = "Поле";
  f.Width = 10;
  f.Decimals = 2;
  // The highest and the lowest bit are both set, so a loss at either end of the 32 bits would
  // show.
  f.PrintFlags = 0x80000001;
  f.WordWrap = 1;
  // Bit 0x2000 is what lets the font name be written. The second half of the test sets 0x0010
  // without it, and "Arial" disappears from the bytes though the field still holds it.
  f.Font.Flags = 0x2010;
  f.Font.Name = "Arial";
  // 1.5 has an exact binary form, so the value read back can be compared for equality.
  f.Font.Interval = 1.5L;
  f.Font.Color = "RED";
  f.Condition = "x>1";
  f.CondMode = 1;
  f.PosKind = 3;
  f.OffsetX = -5;
  f.OffsetY = 250;
  f.KeepPos = 1;
  f.PicWidth = 1000;
  f.PicHeight = 2000;
  f.Text = "Итого";
  const Bytes expected = B().named("tRFStr").block(4, [](B& b) {
    b.str("Поле").u8(10).u8(2).u32(0x80000001).u8(1).u16(0x2010).str("Arial").raw(OneAndAHalf()).str("RED");
    b.u8(0).u16(0xFFFF).str("x>1").u8(1);
    // The negative offset is stored as its 32-bit two's complement: -5 becomes 0xFFFFFFFB and must
    // read back as -5.
    b.u8(3).u32(static_cast<uint32_t>(-5)).u32(250).u8(1).u32(1000).u32(2000);
    b.str("Итого");
  }).bytes;
  EXPECT_EQ(Stored(&f), expected);

  core::Owned<tRFStr> back = Read<tRFStr>(expected);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Name, "Поле");
  EXPECT_EQ(back->PrintFlags, 0x80000001u);
  EXPECT_EQ(back->Font.Name, "Arial");
  EXPECT_EQ(back->Font.Interval, 1.5L);
  EXPECT_EQ(back->Font.Color, "RED");
  EXPECT_EQ(back->Condition, "x>1");
  EXPECT_EQ(back->CondMode, 1);
  EXPECT_EQ(back->OffsetX, -5);
  EXPECT_EQ(back->PicHeight, 2000);
  EXPECT_EQ(back->Text, "Итого");
  EXPECT_EQ(Stored(back.get()), expected);

  // A font name is written only with its flag; an empty colour is an empty string.
  f.Font.Flags = 0x0010;
  f.Font.Color.clear();
  f.Condition.clear();
  const Bytes plain = Stored(&f);
  EXPECT_FALSE(Contains(plain, B().str("Arial").bytes));
  // The condition mode depends on the condition. CondMode is still 1 here, but after the empty
  // condition's zero length the next byte is already PosKind 3, so a reader must not look for a
  // mode there.
  EXPECT_TRUE(Contains(plain, B().u16(0x0010).raw(OneAndAHalf()).u32(0).u8(0).u16(0xFFFF).u32(0).u8(3).bytes));
}

TEST_F(RwfStreamTest, AFieldWithoutABlockReadsThroughItsConditionModeAndKeepsTheRestAtDefaults) {
  // This layout has no word wrap byte after the print flags, no interval or colour after the font
  // name, and no position or picture size after the condition mode. Those members must keep the
  // values of a new object.
  const Bytes blockless = B().named("tRFCalc")
                              .str("Сумма").u8(12).u8(2).u32(0x4)
                              .u16(0x2000).str("Courier")
                              .u8(0).u16(0xFFFF).str("a>0").u8(0)
                              .str("a+b")
                              .bytes;
  core::Owned<tRFCalc> f = Read<tRFCalc>(blockless);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Name, "Сумма");
  EXPECT_EQ(f->Width, 12);
  EXPECT_EQ(f->Font.Name, "Courier");
  EXPECT_EQ(f->Condition, "a>0");
  EXPECT_EQ(f->CondMode, 0);
  EXPECT_EQ(f->Text, "a+b");
  EXPECT_EQ(f->WordWrap, 0);
  EXPECT_EQ(f->Font.Interval, 0.0L);
  EXPECT_EQ(f->Font.Color, "");
  EXPECT_EQ(f->PosKind, 0);
  EXPECT_EQ(f->PicWidth, 0);
  // A block of a version no reader knows is skipped whole.
  const Bytes unknown = B().named("tRFStr").block(9, [](B& b) { b.str("Поле").u8(10); }).raw(B().u16(0).bytes).bytes;
  core::Owned<tRFStr> skipped = Read<tRFStr>(unknown);
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ(skipped->Name, "");
}

TEST_F(RwfStreamTest, ANodeWritesItsSortFieldsByNameWithTheirDirection) {
  core::Owned<tFSCol> form = TreeForm();
  dblayer::PFieldList sorts = dblayer::NewFieldList(pers_, 0);
  // The sign carries the direction: 2 is written as "Фамилия" with 0, and -4 as "ДатаРожд" with 1.
  // Names in place of numbers let the reader find the fields again in the table description, as
  // the check of the vector below shows.
  sorts->fields = {2, -4};
  pers_node_->SetSortFields(std::move(sorts));
  pers_node_->Name = "Лица";
  const Bytes bytes = Stored(form->Nodes());
  EXPECT_TRUE(Contains(bytes, B().u16(2).str("Фамилия").u8(0).str("ДатаРожд").u8(1).bytes));
  // The node's head: version 3, its owner's number, name, link kind, flags, the path by names.
  EXPECT_TRUE(Contains(bytes, B().named("tFDItem").u16(3).bytes));
  EXPECT_TRUE(Contains(bytes, B().str("Лица").u8(2).u16(0).u16(2).ss("DEPT").ss("КодОтдела").ss("КодОтдела").ss("PERS").ss("").bytes));

  core::Owned<core::tStream> s = MemoryStream();
  s->Put(form.get());
  // Writing leaves the position behind the object, so the stream has to be wound back before Get.
  s->Seek(0);
  core::Owned<tFSCol> back(dynamic_cast<tFSCol*>(s->Get()));
  ASSERT_NE(back, nullptr);
  tFDItem* pers = back->Nodes()->Node(2);
  EXPECT_EQ(pers->Name, "Лица");
  EXPECT_EQ(pers->Owner(), back->Nodes()->Node(1));
  EXPECT_EQ(pers->Table(), pers_);
  ASSERT_NE(pers->SortFields(), nullptr);
  EXPECT_EQ(pers->SortFields()->fields, (std::vector<int16_t>{2, -4}));
  EXPECT_EQ(pers->Flags & kNodeMismatch, 0);
}

TEST_F(RwfStreamTest, AManagingNodeTheStoredGraphDoesNotHoldReadsAsNone) {
  core::Owned<tFSCol> form = TreeForm();
  auto* managed = Add<tRFStr>(AddLine(*form), "Управляемое");
  managed->SetManNode(pers_node_);
  managed->ManKind = kManAfterAll;
  Bytes bytes = Stored(form.get());
  // The font (flags, interval, no colour), the managing kind, then the node's number.
  const Bytes before = B().u16(kFontKeep).raw(Bytes(10, 0)).u32(0).u8(kManAfterAll).bytes;
  // The run just before the number is searched for because the number has no fixed offset in the
  // stream. The managing kind at its end sets this field apart from one without a managing node.
  auto at = std::search(bytes.begin(), bytes.end(), before.begin(), before.end());
  ASSERT_NE(at, bytes.end());
  // Both bytes of the 16-bit number become 0x77, giving 0x7777, a node number that this form of
  // four nodes does not hold.
  at[static_cast<long>(before.size())] = 0x77;
  at[static_cast<long>(before.size()) + 1] = 0x77;
  core::Owned<tFSCol> back = Read<tFSCol>(bytes);
  ASSERT_NE(back, nullptr);
  tARField* f = back->Line(0)->Field(0);
  EXPECT_EQ(f->ManNode(), nullptr);
  // Losing the node also resets the kind, so no field is left waiting for a node that it does not
  // have.
  EXPECT_EQ(f->ManKind, kManOnPrint);
}

TEST_F(RwfStreamTest, FormsOfVersionsTwoAndThreeWrapWholeWordsOfFieldsThatHoldNoNumber) {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  tFFStr* line = AddLine(*form);
  // On reading versions 2 and 3, this bit becomes WordWrap 1 for a text field. The count below has
  // the same bit and stays at 0, and the last field lacks the bit.
  Add<tRFStr>(line, "Текст")->PrintFlags = 0x40;
  auto* number = Add<tRFGroupTotal>(line, "Количество");
  number->TotalKind = kTotCount;
  number->PrintFlags = 0x40;
  Add<tRFStr>(line, "Без")->PrintFlags = 0;
  Bytes today = Stored(form.get());
  // Version 3 has the common functions but no page size.
  const Bytes head = B().named("tFSCol").u16(5).bytes;
  // Guards the edit below, which relies on the version being the last two bytes of this head.
  ASSERT_TRUE(std::equal(head.begin(), head.end(), today.begin()));
  for (uint16_t version : {3, 2, 4}) {
    SCOPED_TRACE(version);
    Bytes bytes = today;
    // Numbers are stored low byte first, so this changes the low half of the version; the high
    // half is already 0.
    bytes[head.size() - 2] = static_cast<uint8_t>(version);
    bytes.pop_back();
    // The form ends with the common functions and one byte for the page size. An empty text is a
    // 4-byte length, so version 2 loses five bytes in all and version 3 just one.
    if (version == 2) bytes.resize(bytes.size() - 4);  // nor common functions (empty)
    if (version == 4) bytes.push_back(0);  // pads the place of the missing byte
    core::Owned<tFSCol> back = Read<tFSCol>(bytes);
    ASSERT_NE(back, nullptr);
    const uint8_t wrap = version == 4 ? 0 : 1;
    EXPECT_EQ(back->Line(0)->Field(0)->WordWrap, wrap);
    EXPECT_EQ(back->Line(0)->Field(1)->WordWrap, 0);  // a count
    EXPECT_EQ(back->Line(0)->Field(2)->WordWrap, 0);
  }
}

// Each test builds its own copy of the same form. Any change to Fixture that alters the stored
// bytes also needs a new golden file, and the class list and node numbers checked below follow its
// order.
class GoldenFormTest : public ReportWriterTest {
 protected:
  // A form holding every field class, fonts with and without a name, an interval, a colour, a
  // condition, common functions and nodes with names.
  core::Owned<tFSCol> Fixture() {
    core::Owned<tFSCol> form = TreeForm();
    form->Options = kOptPagingByForm | kOptGraphicPreview;
    form->PageSize = 60;
    form->CommonFuncs = "def twice(x):\r\n  return 2*x\r\n";
    pcmds_node_->Name = "Команды";
    // PCMDS's request compares with a field of the grandparent's current record (a field of the
    // parent would be a reference a total grouped by the parent cannot follow).
    requests::tRootReq* request = requests::NewRootReq(pcmds_, requests::kCodeAnd);
    requests::NewRequest(request, requests::kOpEqual, nullptr, nullptr, requests::NewGPLimit(0, "КодОтдела(2)"), 3);
    pcmds_node_->SetRequest(request);
    // The request has to be complete and set on the node by now, since both are passed on here.
    InstallChiefNodesParamsSupport(pcmds_node_, request);
    tFFStr* head = AddLine(*form, kStrPageHeader);
    head->StrFlags = 2;
    auto* title = Add<tRFStr>(head, "Заголовок");
    title->Text = "Отчёт по отделам";
    title->Width = 40;
    // Without kFontNamed the name set on the next line would not be written, and the golden file
    // would not cover it.
    title->Font.Flags = kFontNamed | 0x10;
    title->Font.Name = "Times New Roman";
    title->Font.Interval = 1.5L;
    title->Font.Color = "clRed";
    Add<tRFPageBreak>(head, "Разрыв");
    Add<tRFNull>(head, "");
    tFFStr* body = AddLine(*form);
    auto* value = Add<tRFValue>(body, "Фамилия");
    value->SetSrcNode(pers_node_);
    value->DBField = "Фамилия";
    value->SetManNode(pers_node_);
    value->ManKind = kManOnRecChange;
    value->Width = 20;
    auto* part = Add<tRFPartValue>(body, "Хвост");
    part->SetSrcField(value);
    Add<tRFShName>(body, "Кор")->SetSrcNode(pers_node_);
    auto* full = Add<tRFFlName>(body, "Полн");
    full->SetSrcNode(pers_node_);
    full->DBField = "ДатаРожд";
    Add<tRFNumber>(body, "Ном")->SetSrcNode(pcmds_node_);
    auto* total = Add<tRFGroupTotal>(body, "Всего");
    total->SetSrcNode(pcmds_node_);
    total->SetGrpNode(pers_node_);
    total->TotalKind = kTotCount;
    total->SetCENode(pers_node_);
    total->CEField = "Фамилия";
    auto* param = Add<tRFParam>(body, "Стр");
    param->Text = kParFirstPage;
    auto* calc = Add<tRFCalc>(body, "Расчёт");
    // The expression uses twice from CommonFuncs and "Стр", the name given to the tRFParam field
    // above, so these three have to be renamed together.
    calc->Text = "twice(param(\"Стр\"))";
    calc->Condition = "param(\"Стр\") > 1";
    calc->CondMode = 1;
    auto* report = Add<tRFReport>(body, "Вложенный");
    report->SetSrcNode(dept_node_);
    report->ReportName = "SUB.RWF";
    report->PerList = 1;
    Add<tRFException>(body, "Стоп")->Text = "Нет данных";
    auto* picture = Add<tRFPicture>(body, "Фото");
    picture->Text = "LOGO.BMP";
    picture->PosKind = 3;
    picture->PicWidth = 2500;
    picture->PicHeight = 1200;
    return form;
  }
};

TEST_F(GoldenFormTest, TheFixtureFormEqualsItsGoldenFileAndComesBackTheSame) {
  core::Owned<tFSCol> form = Fixture();
  const std::string name = dir_ / "FIXTURE.RWF";
  SaveRWF(*form, name);
  const Bytes bytes = FileBytes(name);
  // With the variable set, the golden file is rewritten first and the comparison below then passes
  // by construction, so a normal run must leave it unset. The temporary stream closes at the end
  // of the statement, before ReadAll opens the file.
  if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) std::ofstream(GoldenPath("fixture.rwf"), std::ios::binary) << std::string(bytes.begin(), bytes.end());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ReadAll(GoldenPath("fixture.rwf")));
  // The label of a form file.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "FBPR");
  EXPECT_TRUE(Contains(bytes, B().ss("VETLAN").ss("Отчетная форма").ss("2.0.0.0").bytes));

  core::Owned<tFSCol> back = OpenRWF(name);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->FileName, name);
  EXPECT_EQ(back->Count(), 2);
  EXPECT_EQ(back->Line(1)->Count(), 11);
  const char* classes[] = {"tRFValue", "tRFPartValue", "tRFShName", "tRFFlName", "tRFNumber", "tRFGroupTotal",
                           "tRFParam", "tRFCalc", "tRFReport", "tRFException", "tRFPicture"};
  for (int j = 0; j < 11; ++j) EXPECT_STREQ(back->Line(1)->Item(j)->ClassName(), classes[j]);
  auto* part = dynamic_cast<tRFPartValue*>(back->Line(1)->Item(1));
  EXPECT_EQ(part->SrcField(), back->Line(1)->Item(0));
  auto* total = dynamic_cast<tRFGroupTotal*>(back->Line(1)->Item(5));
  // Node 2 is PERS in the tree that was read. The links must lead to the new nodes and not to
  // those of the form that was saved.
  EXPECT_EQ(total->GrpNode(), back->Nodes()->Node(2));
  EXPECT_EQ(total->CENode(), back->Nodes()->Node(2));
  EXPECT_EQ(total->CEField, "Фамилия");
  EXPECT_EQ(back->Line(0)->Field(0)->Font.Color, "clRed");
  ASSERT_NE(back->Nodes()->Node(3)->Request(), nullptr);
  // The two requests are separate objects, so they are compared by their drawn text.
  EXPECT_EQ(requests::DrawReq(back->Nodes()->Node(3)->Request()->Children().at(0)),
            requests::DrawReq(form->Nodes()->Node(3)->Request()->Children().at(0)));
  const std::string again = dir_ / "AGAIN.RWF";
  SaveRWF(*back, again);
  // Reading and saving again must change nothing, and the bytes must not depend on the file name,
  // which differs here.
  EXPECT_EQ(FileBytes(again), bytes);
}

TEST_F(GoldenFormTest, DamagedFilesGiveTheStreamErrorOrTheMissingFieldAndNeverMore) {
  core::Owned<tFSCol> form = Fixture();
  const std::string image = FormFileImage(*form);
  int errors = 0, forms = 0;
  // Counts how each reading ends. Any return counts as a form, even one with a mismatch in result;
  // an exception of another type is not caught here and fails the test. The form and the file are
  // released with the try block, before the next image is written under the same name.
  const auto read = [&](const std::string& bytes) {
    const std::string name = dir_ / "DAMAGED.RWF";
    PutFile(name, bytes);
    try {
      core::Owned<core::tResourceFile> file;
      tReadResult result;
      core::Owned<tFSCol> f = OpenRForm(name, true, file, result);
      ++forms;
    } catch (const core::Exception&) {
      ++errors;
    }
  };
  // Every byte of the body turned over, then the file cut at every tenth byte.
  for (size_t i = 12; i < image.size(); ++i) {
    std::string bytes = image;
    // XOR with 0xFF turns over all eight bits, so the byte is sure to differ from the original.
    bytes[i] = static_cast<char>(bytes[i] ^ 0xFF);
    read(bytes);
  }
  // Starts with length 0, so an empty file is among the cases.
  for (size_t n = 0; n < image.size(); n += 10) read(image.substr(0, n));
  // Both counts must be above zero; otherwise the loops would have exercised just one of the two
  // outcomes.
  EXPECT_GT(errors, 0);
  EXPECT_GT(forms, 0);
}

TEST_F(GoldenFormTest, ACountOrALengthBeyondTheStreamIsTheStreamsReadError) {
  core::Owned<tFSCol> form = Fixture();
  const Bytes good = Stored(form.get());
  // The lines' count, the first field's name length and a sort count, each made huge.
  const B lines = B().named("tFSCol").u16(5).u16(form->Options).u16(2).u16(4);
  const struct {
    const char* what;
    Bytes find, put;
  } cases[] = {
      {"line count", lines.bytes, B().named("tFSCol").u16(5).u16(form->Options).u16(16000).u16(16000).bytes},
      {"name length", B().str("Заголовок").bytes, B().u32(0x7FFFFFFF).bytes},
      {"field block", B().named("tRFPageBreak").u8(0xFA).u8(4).bytes, B().named("tRFPageBreak").u8(0xFA).u8(4).u16(0xFFF0).bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    auto at = std::search(bad.begin(), bad.end(), c.find.begin(), c.find.end());
    ASSERT_NE(at, bad.end());
    // Overwrites in place and leaves the total size as it was, so the fault lies in the number and
    // not in a shortened stream.
    std::copy(c.put.begin(), c.put.end(), at);
    core::Owned<core::tStream> s = MemoryStream(B().u32(0x499602D4).u32(0).raw(bad).bytes);
    try {
      core::Owned<core::tSObject> object(s->Get());
      ADD_FAILURE() << "read";
    } catch (const core::EStreamException& e) {
      // The status matters as much as the type: a huge count has to end as a plain read error of
      // the stream, not as a failed allocation.
      EXPECT_EQ(e.Status(), core::stReadError);
    }
  }
}

TEST_F(GoldenFormTest, ASaveThatFailsAnywhereLeavesTheFileAsItWas) {
  using Op = platform::FaultEnv::Op;
  const std::string name = dir_ / "SAFE.RWF";
  core::Owned<tFSCol> form = Fixture();
  SaveRWF(*form, name);
  const Bytes saved = FileBytes(name);
  // Makes the form differ from the file. Without this, a failed save that had still replaced the
  // file would leave the same bytes and go unnoticed.
  form->Line(0)->Field(0)->Name = "Другое";
  const struct {
    const char* what;
    Op op;
  } faults[] = {{"disk full", Op::kCount}, {"write", Op::kWrite}, {"sync", Op::kSync}, {"replace", Op::kRename}, {"create", Op::kCreate}};
  // Op::kCount stands for the full disk in this table, because that fault is set through
  // DiskFullAfter and not through FailNth.
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    {
      platform::FaultEnv env;
      // The faults last until the end of this block, so the file is read back below in the
      // ordinary environment. Declared after env, the scope ends before env is destroyed.
      platform::ScopedEnv scoped(&env);
      if (fault.op == Op::kCount)
        env.DiskFullAfter(100);
      else
        env.FailNth(fault.op, 1, 5);
      EXPECT_THROW(SaveRWF(*form, name), core::EStreamException);
    }
    EXPECT_EQ(FileBytes(name), saved);
  }
  // After five failed attempts a save without faults must still work and bring the new name into
  // the file.
  SaveRWF(*form, name);
  EXPECT_NE(FileBytes(name), saved);
  EXPECT_EQ(OpenRWF(name)->Line(0)->Field(0)->Name, "Другое");
}

}  // namespace
}  // namespace reportwriter::testing
