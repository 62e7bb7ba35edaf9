// The report writer's tests: MORVINA's description as the main database, the report writer
// started, a node tree over it (root, DEPT as an alternative node, PERS by КодОтдела, PCMDS by
// КодЛица), the texts "HG3YIXN50" brings, and a writer of stored bytes as the format draws them.
#ifndef TESTS_REPORTWRITER_REPORTWRITER_FIXTURE_H_
#define TESTS_REPORTWRITER_REPORTWRITER_FIXTURE_H_

#include <cstring>
#include <string>
#include <vector>

#include "reportwriter/old_forms.h"
#include "reportwriter/reportwriter.h"
#include "tests/requests/morvina_schema_fixture.h"

namespace reportwriter::testing {

using Bytes = std::vector<uint8_t>;

// Stored bytes, little-endian, written item by item.
class B {
 public:
  B& u8(uint32_t v) { return put(v, 1); }
  B& u16(uint32_t v) { return put(v, 2); }
  B& u32(uint32_t v) { return put(v, 4); }
  // A long string: 32-bit length and the characters.
  B& str(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // A short string.
  B& ss(const std::string& s) {
    u8(static_cast<uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // A short string in a fixed room.
  B& fixed(const std::string& s, size_t room) {
    ss(s);
    bytes.insert(bytes.end(), room - 1 - s.size(), 0);
    return *this;
  }
  B& raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  // A Put tag with the class name.
  B& named(const std::string& name) { return u16(0xFFFF).ss(name); }
  // A versioned block around what `body` writes.
  template <class F>
  B& block(uint8_t version, F body) {
    B inner;
    body(inner);
    u8(0xFA).u8(version).u16(static_cast<uint32_t>(inner.bytes.size() + 5)).u8(0xFB);
    return raw(inner.bytes);
  }
  Bytes bytes;

 private:
  B& put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// 1.5 as a 10-byte real.
inline Bytes OneAndAHalf() { return {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}; }

class ReportWriterTest : public requests::testing::MorvinaSchemaTest {
 protected:
  void SetUp() override {
    MorvinaSchemaTest::SetUp();
    InitReportWriter();
  }
  void TearDown() override {
    DoneReportWriter();
    MorvinaSchemaTest::TearDown();
  }

  // Root, DEPT (alternative), PERS (DEPT.КодОтдела = PERS.КодОтдела), PCMDS (PERS.КодЛица =
  // PCMDS.КодЛица), in a new form.
  core::Owned<tFSCol> TreeForm() {
    core::Owned<tFSCol> form(new tFSCol(nullptr));
    tFDCollection& nodes = *form->Nodes();
    dept_node_ = AddNode(nodes.Node(0), requests::testing::Path1(dept_), kLinkAlternative);
    pers_node_ = AddNode(dept_node_, requests::testing::Path2(dept_, 1, pers_, 3), kLinkEqual);
    pcmds_node_ = AddNode(pers_node_, requests::testing::Path2(pers_, 1, pcmds_, 3), kLinkEqual);
    return form;
  }
  static tFDItem* AddNode(tFDItem* parent, dblayer::PTransInfo path, uint8_t link) {
    auto* node = new tFDItem(parent, std::move(path));
    node->LinkKind = link;
    parent->Collection()->InsertNode(node);
    return node;
  }
  static tFFStr* AddLine(tFSCol& form, uint8_t kind = kStrBody) {
    auto* line = new tFFStr();
    line->StrKind = kind;
    form.Insert(line);
    return line;
  }
  template <class T>
  static T* Add(tFFStr* line, const std::string& name) {
    auto* f = new T();
    f->Name = name;
    line->AddField(f);
    return f;
  }
  // The stored bytes of Put, the graph's 8-byte head left out.
  static Bytes Stored(core::tSObject* object) {
    Bytes all = requests::testing::RequestsTest::Stored(object);
    return Bytes(all.begin() + 8, all.end());
  }
  // Reads the bytes (behind a graph head without references) as the object of class T.
  template <class T>
  core::Owned<T> Read(const Bytes& bytes) {
    return Loaded<T>(B().u32(0x499602D4).u32(0).raw(bytes).bytes);
  }

  tFDItem* dept_node_ = nullptr;
  tFDItem* pers_node_ = nullptr;
  tFDItem* pcmds_node_ = nullptr;
};

}  // namespace reportwriter::testing

#endif  // TESTS_REPORTWRITER_REPORTWRITER_FIXTURE_H_
