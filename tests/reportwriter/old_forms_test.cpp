// Old report forms: formulas in the former syntax turned into Python text, and a form body of
// version 1 with old nodes and tFFEl elements read into today's fields.
#include <gtest/gtest.h>

#include <array>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/memory_stream.h"
#include "tests/reportwriter/reportwriter_fixture.h"

namespace reportwriter::testing {
namespace {

// Converts formulas of the old syntax to Python text, then reads a whole form body of version 1
// and checks the fields and nodes that come out. The first two tests call CvtCalcStr directly; the
// others build the body from bytes, with Element, Line and Node as the parts that OldBody puts
// together. That one body is read from a stream, read from a resource file and compared with a
// stored file, so a change to it affects all three tests. Its closing lists refer to nodes by
// position, so they must follow the order in which nodes and elements were added.
TEST(CvtCalcStrTest, OldFormulasBecomePythonText) {
  // Latin names become lower case, and a dividend is wrapped in float because Python 2 divides
  // whole numbers without a fraction. The arguments of sdiv are passed as quoted Python text, so
  // an inner sdiv has its quotes escaped once more at each level. "order" shows that a name
  // beginning with "or" is not taken for the operator.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"A+B", "param(\"a\")+ param(\"b\")"},
      {"A/2", "float(param(\"a\"))/2"},
      {"x=1", "param(\"x\") ==1"},
      {"x<>1", "param(\"x\") <>1"},
      {"x>=10", "param(\"x\") >=10"},
      {"trunc(a)", "int( param(\"a\"))"},
      {"a mod 2", "param(\"a\") mod2"},
      {"max(a, b)", "max( param(\"a\"), param(\"b\"))"},
      {"sdiv(a,b)", "sdiv(\"param(\\\"a\\\")\",\"param(\\\"b\\\")\")"},
      {"sdiv(a,sdiv(b,c))",
       "sdiv(\"param(\\\"a\\\")\",\"sdiv(\\\"param(\\\\\\\"b\\\\\\\")\\\",\\\"param(\\\\\\\"c\\\\\\\")\\\")\")"},
      {"not a and b or c", "not param(\"a\") and param(\"b\") or param(\"c\")"},
      {"order*2", "param(\"order\")*2"},
      {"Сумма*1.5", "param(\"Сумма\")*1.5"},
      {"case", "case"},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CvtCalcStr(c.in), c.out) << c.in;
}

TEST(CvtCalcStrTest, ModIsNoticedOnceAndAnSdivWithoutItsArgumentsIsKeptAsWritten) {
  core::Owned<core::tSObject> target(new core::tSObject());
  std::vector<std::string> notices;
  struct Catch : core::tSObject {
    std::vector<std::string>* out = nullptr;
    // The cast holds only because this handler is installed for kEvNotifyInvalid alone, whose data
    // is read as this type.
    void Take(core::tEventCall& call) { out->push_back(static_cast<dblayer::tEvent_NotifyInvalid*>(call.Data)->Reason); }
  };
  core::Owned<Catch> listener(new Catch());
  // The listener keeps a bare pointer, so the vector must outlive it; being declared earlier, it
  // is destroyed later.
  listener->out = &notices;
  core::InstallEventHandler(target.get(), dblayer::kEvNotifyInvalid, core::tEventHandler::Of<&Catch::Take>(listener.get()));
  // The same context goes to all four calls, which is how the second formula with mod can stay
  // silent after the first was noticed.
  tCvtContext context{target.get(), false};
  EXPECT_EQ(CvtCalcStr("a mod b", 0, &context), "param(\"a\") mod param(\"b\")");
  EXPECT_EQ(CvtCalcStr("c mod 3", 0, &context), "param(\"c\") mod3");
  // A single argument leaves the formula wholly unconverted: even the name inside stays a bare a
  // and does not become a param call.
  EXPECT_EQ(CvtCalcStr("sdiv(a)", 0, &context), "sdiv(a)");
  EXPECT_EQ(CvtCalcStr("1+sdiv(a", 0, &context), "1+sdiv(a");
  // One notice for the two formulas with mod, and one for each of the two incomplete uses of sdiv:
  // 1 + 2 = 3.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0],
            "В отчете необходимо преобразовать использование операции mod, заменив выражения вида a mod b в "
            "выражения вида\rmod(a, b)");
  EXPECT_EQ(notices[1], "Формула \"sdiv(a)\" оставлена без преобразования: функции sdiv нужны два аргумента через запятую.");
}

class OldFormTest : public ReportWriterTest {
 protected:
  // An element in a block of version 1 (or without one: print flags of 16 bits).
  static Bytes Element(bool block, uint16_t extra, uint8_t kind, uint8_t width, uint8_t decimals, uint32_t flags,
                       const std::string& text, const std::string& table, const std::string& field,
                       const std::string& name = "", const std::string& condition = "") {
    B b;
    // The first number decides the tail of the element: from 1 on a name is written at the end,
    // from 2 on a condition after it. A name or condition passed with a smaller number is dropped
    // without notice.
    b.u16(extra).u8(kind).u8(width).u8(decimals);
    if (block)
      b.u32(flags);
    else
      b.u16(flags);
    // Only these kinds carry a text; for others, such as 4 or 25, the text argument is not
    // written.
    if (kind == 5 || kind == 11 || kind == 12 || (kind >= 15 && kind <= 19)) b.ss(text);
    b.fixed(table.empty() ? "" : "MORVINA", 9);
    if (!table.empty()) b.fixed(table, 9).fixed(field, 11);
    if (extra >= 1) b.ss(name);
    if (extra >= 2) b.ss(condition);
    B all;
    all.u16(25862);
    if (block)
      all.block(1, [&](B& inner) { inner.raw(b.bytes); });
    else
      all.raw(b.bytes);
    return all.bytes;
  }
  static Bytes Line(const std::vector<Bytes>& elements) {
    return B().named("tFFStr").block(1, [&](B& b) {
      // The element count is taken from the list itself, so it agrees with the elements written
      // after it.
      b.u16(0).u16(static_cast<uint32_t>(elements.size())).u16(8).u16(8);
      for (const Bytes& e : elements) b.raw(e);
      b.u8(kStrBody).u8(0);
    }).bytes;
  }
  // A node of version 0, 1 or 2 over the steps (table, field to the next, field from the last).
  static Bytes Node(uint16_t version, const std::string& name, uint8_t link,
                    const std::vector<std::array<std::string, 3>>& steps, const std::vector<std::string>& sorts = {}) {
    B b;
    b.u16(25860).u16(version);
    // Version 0 has neither name nor link kind, version 1 has only the name, and version 2 has
    // both; an argument the version has no place for is ignored.
    if (version >= 1) b.ss(name);
    if (version == 2) b.u8(link);
    b.u16(0).fixed("MORVINA", 9).u16(static_cast<uint32_t>(steps.size()));
    for (const auto& s : steps) b.fixed(s[0], 9).fixed(s[1], 11).fixed(s[2], 11);
    b.u16(0);  // no request
    b.u16(static_cast<uint32_t>(sorts.size()));
    for (const std::string& s : sorts) b.fixed(s, 11).u8(1);
    return b.bytes;
  }
  // Two lines with seven elements, four nodes, the parents of the nodes, then the nodes of the
  // elements. That last list has no count of its own: elements with a text take two numbers, node
  // and group, and the rest take one, so a new element in a line needs its numbers at the same
  // place there.
  static Bytes OldBody() {
    B body;
    body.named("tFSCol").u16(1).u16(0);
    body.u16(2).u16(4).u16(4);
    body.raw(Line({Element(true, 0, 4, 5, 0, 0, "", "PERS", "Фамилия"),
                   Element(true, 2, 15, 8, 2, 0x4000, "A/2", "", "", "Расчёт", "x=1")}));
    body.raw(Line({Element(true, 0, 4, 5, 0, 0, "", "PERS", "Фамилия"), Element(false, 0, 17, 6, 0, 0x8001, "Отдел:", "", ""),
                   Element(true, 0, 25, 7, 0, 0, "", "", ""), Element(true, 0, 15, 4, 0, 0, "a mod b mod c", "", ""),
                   Element(true, 0, 15, 4, 0, 0, "sdiv(a)", "", "")}));
    body.named("tFDCollection").u16(1).u16(4).u16(8).u16(8);
    body.raw(Node(0, "", 0, {}));
    body.raw(Node(1, "Отделы", 0, {{"DEPT", "", ""}}));
    body.raw(Node(2, "", 2, {{"DEPT", "КодОтдела", ""}, {"PERS", "", "КодОтдела"}}, {"Фамилия"}));
    // NOSUCH is a table the fixture does not know, so this node has a path that cannot be
    // resolved.
    body.raw(Node(2, "", 2, {{"DEPT", "КодОтдела", ""}, {"NOSUCH", "", ""}}));
    // The node count, then one parent for each node by its position, with 0xFFFF for none: node 1
    // hangs under node 0, and nodes 2 and 3 both under node 1.
    body.u16(4).u16(0xFFFF).u16(0).u16(1).u16(1);
    // The elements' nodes: line 1: PERS; none and no group; line 2: PERS; DEPT and group DEPT;
    // none; none and no group, twice.
    body.u16(2).u16(0xFFFF).u16(0xFFFF).u16(2).u16(1).u16(1).u16(0xFFFF).u16(0xFFFF).u16(0xFFFF).u16(0xFFFF).u16(0xFFFF);
    return body.bytes;
  }
};

TEST_F(OldFormTest, AnOldBodyReadsIntoTodaysFieldsAndNodes) {
  core::Owned<core::tStream> s = MemoryStream(B().u32(0x499602D4).u32(0).raw(OldBody()).bytes);
  // Notices are raised while the body is being read, so listening has to begin before Get.
  Listen(s.get());
  core::Owned<tFSCol> form(dynamic_cast<tFSCol*>(s->Get()));
  ASSERT_NE(form, nullptr);
  tFDCollection& nodes = *form->Nodes();
  // Reading from a bare stream keeps the node whose table is unknown and only marks it; ReadRForm,
  // in the next test, removes it.
  ASSERT_EQ(nodes.Count(), 4);
  EXPECT_EQ(nodes.Node(1)->Name, "Отделы");
  EXPECT_EQ(nodes.Node(1)->LinkKind, kLinkAlternative);  // one table, no link fields
  EXPECT_EQ(nodes.Node(1)->Table(), dept_);
  EXPECT_EQ(nodes.Node(1)->Owner(), nodes.Node(0));
  EXPECT_EQ(nodes.Node(2)->Table(), pers_);
  EXPECT_EQ(nodes.Node(2)->Owner(), nodes.Node(1));
  // Link fields are stored by name and read into numbers: КодОтдела is field 1 in DEPT but field 3
  // in PERS.
  EXPECT_EQ(nodes.Node(2)->TransInfo()->steps[0].outgoing, 1);
  EXPECT_EQ(nodes.Node(2)->TransInfo()->steps[1].incoming, 3);
  // Фамилия is field 2 of PERS, and the 1 written after its name comes back as the minus sign.
  EXPECT_EQ(nodes.Node(2)->SortFields()->fields, (std::vector<int16_t>{-2}));
  EXPECT_EQ(nodes.Node(2)->Flags & kNodeMismatch, 0);
  EXPECT_NE(nodes.Node(3)->Flags & kNodeMismatch, 0);

  tFFStr& first = *form->Line(0);
  tFFStr& second = *form->Line(1);
  auto* value = dynamic_cast<tRFValue*>(first.Item(0));
  ASSERT_NE(value, nullptr);
  // An element stored without a name gets one made from its line and place, both counted from 0
  // here, unlike the notices, which count from 1.
  EXPECT_EQ(value->Name, "Поле0_0");
  EXPECT_EQ(value->SrcNode(), nodes.Node(2));
  EXPECT_EQ(value->DBField, "Фамилия");
  // The next line has an element for the same field of the same node, so this value becomes one
  // that wraps, and the lower element becomes a part that points back to it.
  EXPECT_EQ(value->WordWrap, 1);
  EXPECT_EQ(value->PrintFlags, kPfNoCutBottom);
  EXPECT_EQ(value->ManNode(), nodes.Node(2));
  EXPECT_EQ(value->ManKind, kManOnRecChange);
  EXPECT_EQ(value->Font.Flags, kFontKeep);
  auto* calc = dynamic_cast<tRFCalc*>(first.Item(1));
  ASSERT_NE(calc, nullptr);
  EXPECT_EQ(calc->Name, "Расчёт");
  EXPECT_EQ(calc->Text, "float(param(\"a\"))/2");
  EXPECT_EQ(calc->Condition, "param(\"x\") ==1");
  EXPECT_EQ(calc->CondMode, 1);
  // Written with 0x4000, the formula comes back with no print flags at all, while the value above,
  // written with 0, gained kPfNoCutBottom.
  EXPECT_EQ(calc->PrintFlags, 0u);
  // A formula without a node, 0xFFFF in the list, is managed by the root.
  EXPECT_EQ(calc->ManNode(), nodes.Node(0));
  auto* part = dynamic_cast<tRFPartValue*>(second.Item(0));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->SrcField(), value);
  EXPECT_EQ(part->WordWrap, 1);
  EXPECT_EQ(part->ManNode(), nodes.Node(2));
  auto* text = dynamic_cast<tRFStr*>(second.Item(1));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Text, "Отдел:");
  // The 16-bit flags 0x8001 are widened by repeating the top bit at bit 31, which gives
  // 0x80008001; plain sign extension would give 0xFFFF8001.
  EXPECT_EQ(text->PrintFlags, 0x80008001u | kPfNoCutBottom);
  EXPECT_EQ(text->ManNode(), nodes.Node(1));
  // This text has a group, DEPT, and follows a change of set, whereas the value with only a node
  // follows a change of record.
  EXPECT_EQ(text->ManKind, kManOnSetChange);
  EXPECT_EQ(text->CENode(), nodes.Node(1));
  EXPECT_EQ(text->CEField, "");
  // An element of unknown kind keeps its place and its width of 7, so the fields after it do not
  // move.
  auto* unknown = dynamic_cast<tRFNull*>(second.Item(2));
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->Width, 7);
  EXPECT_EQ(dynamic_cast<tRFCalc*>(second.Item(3))->Text, "param(\"a\") mod param(\"b\") mod param(\"c\")");
  EXPECT_EQ(dynamic_cast<tRFCalc*>(second.Item(4))->Text, "sdiv(a)");
  // The order matters: the table's notice comes first although the nodes follow the lines in the
  // body, because elements turn into fields only after the nodes are read.
  EXPECT_EQ(Notices(), (std::vector<std::string>{
                           "Не найден описатель таблицы \"NOSUCH\".",
                           "Элемент неизвестного вида 25 заменён пустым полем: строка 2, поле 3.",
                           "В отчете необходимо преобразовать использование операции mod, заменив выражения вида a "
                           "mod b в выражения вида\rmod(a, b)",
                           "Формула \"sdiv(a)\" оставлена без преобразования: функции sdiv нужны два аргумента через "
                           "запятую.",
                       }));
  // Saved, it is written in today's format and reads back the same.
  core::Owned<core::tStream> again = MemoryStream();
  again->Put(form.get());
  // Put leaves the stream at its end, so it must be rewound before reading.
  again->Seek(0);
  core::Owned<tFSCol> back(dynamic_cast<tFSCol*>(again->Get()));
  ASSERT_NE(back, nullptr);
  // The part must point to the first line's field in the new form, not to the one in the form that
  // was saved.
  EXPECT_EQ(dynamic_cast<tRFPartValue*>(back->Line(1)->Item(0))->SrcField(), back->Line(0)->Item(0));
  EXPECT_EQ(dynamic_cast<tRFCalc*>(back->Line(0)->Item(1))->Text, "float(param(\"a\"))/2");
}

TEST_F(OldFormTest, ReadFromAFileTheNodeThatLostItsTableIsRemovedAndTheTreeKeptWhole) {
  core::Owned<core::tResourceFile> file(CreateRF(new core::tRamStream(1, 4096)));
  core::Owned<core::tStream> body = MemoryStream(B().u32(0x499602D4).u32(0).raw(OldBody()).bytes);
  file->IntPut("STRCOL", body.get(), false);
  tReadResult result;
  core::Owned<tFSCol> form = ReadRForm(*file, result);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(result.Mismatch);
  EXPECT_EQ(form->Nodes()->Count(), 3);
  // Messages are joined by a carriage return, so only the text before the first one is compared.
  EXPECT_EQ(result.Messages.substr(0, result.Messages.find('\r')), "Не найден описатель таблицы \"NOSUCH\".");
  // A parent list that does not count the nodes is passed over.
  Bytes bytes = OldBody();
  const Bytes parents = B().u16(4).u16(0xFFFF).u16(0).u16(1).u16(1).bytes;
  // The list is found by its bytes, so the pattern must repeat the one in OldBody exactly.
  auto at = std::search(bytes.begin(), bytes.end(), parents.begin(), parents.end());
  ASSERT_NE(at, bytes.end());
  at[0] = 3;
  // The count takes bytes 0 and 1 and three parents take bytes 2 to 7, so bytes 8 and 9 are the
  // fourth parent. Removing them together with the lowered count keeps the numbers after the list
  // in step.
  bytes.erase(at + 8, at + 10);
  core::Owned<core::tStream> s = MemoryStream(B().u32(0x499602D4).u32(0).raw(bytes).bytes);
  core::Owned<tFSCol> loose(dynamic_cast<tFSCol*>(s->Get()));
  ASSERT_NE(loose, nullptr);
  // Three parents for four nodes void the whole list: even nodes whose own entry was still there
  // are left without an owner.
  for (int i = 0; i < loose->Nodes()->Count(); ++i) EXPECT_EQ(loose->Nodes()->Node(i)->Owner(), nullptr);
}

// The old body in a form file, kept beside the sources for rwftool's run (`dump --formulas`).
TEST_F(OldFormTest, TheOldFormFileHoldsTheOldBodyAsWritten) {
  core::Owned<core::tResourceFile> file(CreateRF(new core::tRamStream(1, 4096)));
  core::Owned<core::tStream> body = MemoryStream(B().u32(0x499602D4).u32(0).raw(OldBody()).bytes);
  file->IntPut("STRCOL", body.get(), false);
  file->Flush();
  const Bytes bytes = Contents(*file->Stream());
  const std::string golden = VT_SOURCE_DIR "/tests/reportwriter/golden/old_v1.rwf";
  // With the variable set, the file is rewritten first and the comparison below then reads what
  // was just written. The temporary stream closes at the end of this statement, before the file is
  // opened again.
  if (std::getenv("VT_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << std::string(bytes.begin(), bytes.end());
  std::ifstream in(golden, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so its absence fails the comparison.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace
}  // namespace reportwriter::testing
