// dbltool open: the verbs of codifiers (code-add, code-move, code-list, code-defrag) and of the
// record change controller (changer), so that tests can drive them from another program.
#include <cstdlib>

#include "core/byte_codes.h"
#include "core/format.h"
#include "dblayer/dblayer.h"
#include "tools/dbltool/commands.h"
#include "tools/dbltool/session.h"

namespace dbltool {

using namespace dblayer;

namespace {

// A null table fails the cast just as a table of another type does, so callers always get a usable
// reference or an exception.
tCode& Codifier(tTable* t, const std::string& name) {
  auto* code = dynamic_cast<tCode*>(t);
  if (code == nullptr) throw std::runtime_error("not a codifier: " + name);
  return *code;
}

// The text "0" skips parsing and leaves the buffer all zeros, the root's code; other text must
// parse or the command ends with an exception.
std::vector<uint8_t> CodeArg(tCode& t, const std::string& text) {
  std::vector<uint8_t> code(t.CodeLength(), 0);
  if (text != "0" && !core::StrToCode(text, t.CodeLength(), code.data()))
    throw std::runtime_error("bad code " + text);
  return code;
}

// Reads the code from the table's current record, so ItemGet has to come first. Only the bytes up
// to the code's level are printed, and level 0 gives "0", the same spelling CodeArg accepts.
std::string CodeText(tCode& t) {
  const std::vector<uint8_t> code = t.BufferCode();
  const int level = CodeLevel(code.data(), t.CodeLength());
  return level == 0 ? "0" : core::CodeToStr(code.data(), static_cast<size_t>(level), 1);
}

}  // namespace

bool Session::CodeAdd(const std::string& name, const Args& rest) {
  tCode& t = Codifier(Table(name), name);
  tSimTable* change = t.CreateChangeTab(0);
  // Takes ownership at once, so a bad code or field text that throws below doesn't leak the change
  // table.
  core::Owned<tSimTable> free(change);
  change->Rec()->SetField(t.CodeNumber(), CodeArg(t, rest[0]).data());
  for (size_t i = 1; i < rest.size(); ++i) SetFieldText(*change->Rec(), rest[i]);
  Print("added " + std::to_string(t.AddSimDomain(change)));
  return true;
}

bool Session::CodeMove(const std::string& name, const Args& rest) {
  tCode& t = Codifier(Table(name), name);
  t.KeyRecovery();
  // Positions count from 1, so zero or less means that no record has this code.
  const int32_t position = t.GetKeySel(t.CodeNumber(), CodeArg(t, rest[0]).data());
  if (position <= 0) throw std::runtime_error("no code " + rest[0]);
  tSimTable* change = t.CreateChangeTab(position);
  core::Owned<tSimTable> free(change);
  // The new code goes into the change table only; the codifier itself is altered by EditSimDomain.
  change->Rec()->SetField(t.CodeNumber(), CodeArg(t, rest[1]).data());
  t.EditSimDomain(change, position);
  Print("moved " + rest[0] + " " + rest[1]);
  return true;
}

// Every record in code order: the code (0 for the root), the service byte, the fields named.
bool Session::CodeList(const std::string& name, const Args& rest) {
  tCode& t = Codifier(Table(name), name);
  t.KeyRecovery();
  t.UnSort();
  t.SetSortFieldByNum(t.CodeNumber(), false);
  t.Sort();
  // One reference serves the whole loop, because ItemGet loads each record into this same buffer.
  tIARecord& r = *t.OwnPIRec();
  for (int32_t i = 1; i <= t.tItemNum(); ++i) {
    t.ItemGet(i);
    uint8_t service = 0;
    r.GetField(t.ServiceNumber(), &service);
    std::string text = CodeText(t) + " " + std::to_string(service);
    for (const std::string& f : rest) text += " " + Arg(f) + "=" + FieldText(r, r.FieldFromNameE(Arg(f)));
    Print(text);
  }
  Print("end");
  return true;
}

bool Session::CodeDefrag(const std::string& name, const Args&) {
  DefragCodes(db_, name);
  // Keys are recovered after the codes have changed, and only for a TAZnTable; for other tables
  // the cast gives null and the step is skipped.
  if (auto* z = dynamic_cast<TAZnTable*>(Table(name))) z->KeyRecovery();
  Print("defragmented " + name);
  return true;
}

// changer T OP [POS] [F=V ...]: one operation through a controller; POS is the record's
// position (none for an add).
bool Session::Changer(const std::string& name, const Args& rest) {
  tTable* t = Table(name);
  const int op = std::atoi(rest[0].c_str());
  size_t next = 1;
  int32_t position = 0;
  // An argument without '=' is the position. With "1 5 F=V" the operation is 1, the position 5 and
  // the fields start at index 2; with "1 F=V" the position stays 0 and the fields start at index
  // 1.
  if (next < rest.size() && rest[next].find('=') == std::string::npos) position = std::atoi(rest[next++].c_str());
  core::Owned<tData_Changer> changer(CreateDataChangerHook(t));
  changer->SetParams(position);
  changer->start_Change_Rec(op);
  // Fields are set between start and finish, as the work record is asked for only once the
  // operation has begun. If there is none, the field arguments are ignored and the operation is
  // still finished.
  for (; next < rest.size(); ++next)
    if (changer->WorkRecord() != nullptr) SetFieldText(*changer->WorkRecord(), rest[next]);
  changer->finish_Change_Rec(op);
  Print(core::Format("state 0x%04X number %d", changer->State(), changer->Number()));
  return true;
}

}  // namespace dbltool
