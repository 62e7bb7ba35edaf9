// Dialogs, progress windows, the program's own window, files and outside programs of report
// programs. A program's file names are checked as names before anything is opened; counts
// never pass the variable they read from or write into; an outside program starts from its
// argument vector (never through a shell) and every command line run is logged.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log_hook.h"
#include "core/progress.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "forms/app_proc.h"
#include "forms/reals.h"
#include "forms/routine_args.h"
#include "requests/requests.h"

namespace forms {

namespace {

using M = TProcLang;
using namespace args;

constexpr uint16_t kDialogError = 224;
constexpr uint16_t kProgressError = 14;
constexpr const char* kNoDialog = "Не удалось создать диалог";
constexpr const char* kBadDialog = "Неверный параметр (диалог)";
constexpr const char* kBadProgress = "Неверный параметр (визуализатор процесса)";
constexpr const char* kStopAsk = "Прервать работу?";
constexpr uint16_t kHaltBoxOptions = 1026;
constexpr uint16_t kStopAskOptions = 772;
constexpr uint16_t kAnswerYes = 12;
constexpr uint16_t kAnswerOK = 10;
constexpr uint8_t kCodeField = 21;
constexpr uint32_t kDialogFieldAttr = 0x2001;
constexpr uint32_t kDialogCodeAttr = 0x2041;
constexpr size_t kLabelWidth = 30;
constexpr uint16_t kProgressCancel = 2;

// A dialog over the program's variables (or over a record) and what it gives back.
class tDCB : public core::tSObject {
 public:
  // Ties one dialog field to the program variable it came from: `offset` and `size` locate the
  // variable's bytes, `field` is the record's field number counted from 1. ProcNewDialog fills
  // these in and FuncExecDialog follows them to copy accepted values back.
  struct tVar {
    uint16_t offset = 0;
    size_t size = 0;
    int field = 0;
    bool code = false;  // a "*" field: the characters after the length byte
  };
  // The body runs before the members are destroyed, so the dialog goes first and the record after
  // it. The order matters because the inputs hold pointers into the record's field memory.
  ~tDCB() override {
    if (dialog != nullptr) cellui::DestroyView(dialog);
  }
  core::TObject* database = nullptr;
  // Owned, and set only for dialogs over variables. It stays null for a dialog over a program's
  // own record, which is how FuncExecDialog knows there is nothing to copy back.
  std::unique_ptr<dblayer::tMemRecord> record;
  cellui::tDialog* dialog = nullptr;
  std::vector<tVar> vars;
};

// Decides whether an item carries two more values on the stack, its bounds. ProcNewDialog pops by
// this answer, so a type added or removed here changes the stack layout that programs must push.
bool IsRangeType(uint8_t ft) { return ft == dblayer::ftDate || (ft >= 9 && ft <= 15) || ft == 17 || ft == 18; }

// The bounds of an item, as numbers of the variable's type; none for other items.
struct tBounds {
  bool set = false;
  long double low = 0, high = 0;
};

// An input that refuses values outside the item's bounds (the typed inputs' own check and
// message); other fields get the standard input of their type.
cellui::tView* BoundedInput(const cellui::tRect& r, dblayer::tIARecord& rec, int f, const tBounds& b) {
  // The address of the field inside the record: typed inputs edit that memory directly, so the
  // record must be allocated before the dialog is built and must outlive it.
  uint8_t* data = rec.GetFieldAddr(f);
  // The top bit of the field type is masked off, leaving the bare type code; the width is kept at
  // one column or more.
  const int width = std::max<int>(dblayer::DefaultDisplayWidth(rec.FieldType(f) & 0x7F), 1);
  if (b.set && data != nullptr) {
    // The integer inputs take whole bounds, so a fraction is cut toward zero; the real inputs
    // below get the bounds unrounded.
    const auto lo = static_cast<int64_t>(b.low), hi = static_cast<int64_t>(b.high);
    switch (rec.FieldType(f) & 0x7F) {
      case dblayer::ftByte: return new dialogs::TInputByte(data, r, width, lo, hi);
      case dblayer::ftShortInt: return new dialogs::TInputShortInt(data, r, width, lo, hi);
      case dblayer::ftInteger: return new dialogs::TInputInteger(data, r, width, lo, hi);
      case dblayer::ftWord: return new dialogs::TInputWord(data, r, width, lo, hi);
      case dblayer::ftLongInt: return new dialogs::TInputLongInt(data, r, width, lo, hi);
      case dblayer::ftSingle: return new dialogs::TInputSingle(data, r, width, 2, b.low, b.high);
      case dblayer::ftReal: return new dialogs::TInputReal(data, r, width, 2, b.low, b.high);
      case dblayer::ftDouble: return new dialogs::TInputDouble(data, r, width, 2, b.low, b.high);
      case dblayer::ftExtended: return new dialogs::TInputExtended(data, r, width, 2, b.low, b.high);
      // A bounded type without a case here, a date for one, leaves the switch and gets the
      // standard input below.
      default: break;
    }
  }
  return dialogs::CreateIntInptLine(r, &rec, f);
}

// Every field in a line of its own, captions on the left.
cellui::tDialog* BuildDialog(dblayer::tIARecord& r, std::string_view title, const std::vector<tBounds>& bounds) {
  using cellui::tRect;
  const int n = r.FieldNum();
  size_t label_w = 0;
  for (int f = 1; f <= n; ++f) label_w = std::max(label_w, r.FullFieldName(f).size());
  // The longest caption sets the label column, up to 30. With a longest caption of 12 the dialog
  // is 52 wide and the inputs run from column 16 up to, not including, 49.
  label_w = std::min(label_w, kLabelWidth);
  // The height is the fields plus six rows. For three fields they stand on rows 2 to 4, row 5 is
  // blank, the buttons take rows 6 and 7, and row 8 closes the dialog.
  auto* d = new dialogs::tDialogCont(tRect{{0, 0}, {int16_t(label_w + 40), int16_t(n + 6)}}, title);
  d->Options |= (cellui::ofCenterX | cellui::ofCenterY);
  int16_t row = 2;
  cellui::tView* first = nullptr;
  for (int f = 1; f <= n; ++f) {
    cellui::tView* input = BoundedInput(tRect{{int16_t(label_w + 4), row}, {int16_t(label_w + 37), int16_t(row + 1)}}, r, f,
                                        bounds[static_cast<size_t>(f - 1)]);
    // The input is made before its label, since the label is given a pointer to the input it
    // belongs to.
    d->Insert(input);
    if (first == nullptr) first = input;
    d->Insert(new cellui::tLabel(tRect{{2, row}, {int16_t(label_w + 3), int16_t(row + 1)}},
                                 r.FullFieldName(f).substr(0, kLabelWidth), input));
    ++row;
  }
  ++row;
  d->Insert(new cellui::tButton(tRect{{2, row}, {14, int16_t(row + 2)}}, "Принять", cellui::cmOK, cellui::bfDefault));
  d->Insert(new cellui::tButton(tRect{{15, row}, {27, int16_t(row + 2)}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  // The dialog starts on its first field; a dialog of no fields has only the buttons.
  if (first != nullptr) first->Select();
  return d;
}

// 100: items from the last pushed to the first; each is offset, caption, bounds for range
// types, the initial value, the type code.
void ProcNewDialog(M& m) {
  // The count is on top of the stack, one byte, so a dialog has at most 255 items. Title and
  // database lie beneath all the items and are popped last.
  const unsigned n = m.PopByte();
  struct tItem {
    uint16_t offset;
    std::string caption;
    std::vector<uint8_t> low, high, initial;
    uint8_t type;
  };
  std::vector<tItem> items(n);
  // Filling from the back restores the pushed order: for n = 3 the indexes are 2, 1, 0, and for n
  // = 0 the loop does not run.
  for (unsigned k = n; k-- > 0;) {
    tItem& it = items[k];
    // The type code must come first, because it tells how many bytes the values beneath it take.
    it.type = m.PopByte();
    const size_t size = ValueSize(it.type);
    // Types without a known size, codes 13 to 21, sets and PChar cannot be edited in a field. The
    // pops below rely on SetError not returning.
    if (size == 0 || (it.type >= 13 && it.type <= 21) || it.type == vtSet || it.type == vtPChar)
      m.SetError(peBadParameters, kBadParameter);
    const uint8_t* p = m.Pop(size);
    it.initial.assign(p, p + size);
    if (IsRangeType(FieldTypeOf(it.type))) {
      // The program pushes low, then high, so high comes off first.
      p = m.Pop(size);
      it.high.assign(p, p + size);
      p = m.Pop(size);
      it.low.assign(p, p + size);
    }
    it.caption = m.PopString();
    it.offset = m.PopWord();
  }
  const std::string title = m.PopString();
  const uint32_t db = PopRef(m);
  // The block holds the record and later the dialog, so leaving early by an exception frees both.
  auto block = std::make_unique<tDCB>();
  block->database = m.Objects().Find(db);
  block->record = std::make_unique<dblayer::tMemRecord>(static_cast<int>(n), title, title);
  for (const tItem& it : items) {
    // The initial value goes into the program's variable at once, so after a refused dialog the
    // variable holds that value and not its former one.
    std::memcpy(m.DataAt(it.offset, it.initial.size()), it.initial.data(), it.initial.size());
    // A caption "SUM|Total" gives the name "SUM" and the full name "Total". Without a bar the
    // whole caption is the full name and the name stays a single zero character.
    std::string name(1, '\0'), full = it.caption;
    if (const size_t bar = it.caption.find('|'); bar != std::string::npos) {
      name = it.caption.substr(0, bar);
      full = it.caption.substr(bar + 1);
    }
    uint8_t ft = FieldTypeOf(it.type);
    // The star counts only in the part before the bar: "*CODE|Client" makes a code field named
    // "CODE", while "*CODE" alone is an ordinary field with that caption.
    const bool code = !name.empty() && name[0] == '*';
    if (code) {
      name.erase(0, 1);
      ft = kCodeField;
    }
    const uint16_t size = ft == dblayer::ftDate                        ? 10
                          : ft == dblayer::ftString || ft == kCodeField ? 255
                                                                          : dblayer::DefaultDisplayWidth(ft);
    block->record->AddField(ft, size, name, full);
  }
  // The fields must all be added before the record gets its memory; ranges and values are set in a
  // second pass, once that memory exists.
  block->record->AllocateRecord();
  std::vector<tBounds> bounds(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    const tItem& it = items[k];
    const int f = static_cast<int>(k + 1);
    const uint8_t ft = block->record->FieldType(f) & 0x7F;
    const bool code = ft == kCodeField;
    if (!it.low.empty()) {
      block->record->SetRange(f, it.low.data(), it.high.data());
      // Bounds take effect in the input only when both ends convert to numbers; if either fails,
      // the field gets the standard input.
      bounds[k].set = GetNumber(it.type, it.low.data(), bounds[k].low) && GetNumber(it.type, it.high.data(), bounds[k].high);
    }
    block->record->SetSpecific(f, code ? kDialogCodeAttr : kDialogFieldAttr);
    // The field starts from the variable's value.
    std::vector<uint8_t> value(std::max<size_t>(block->record->FieldLen(f), it.initial.size()) + 1, 0);
    if (code) {
      // The variable keeps a length byte and then characters, the field zero-ended text: the bytes
      // 3, 'A', 'B', 'C' become "ABC", ended by the zeros the buffer was filled with.
      std::memcpy(value.data(), it.initial.data() + 1, it.initial[0]);
    } else {
      std::memcpy(value.data(), it.initial.data(), it.initial.size());
    }
    block->record->SetField(f, value.data());
    block->vars.push_back({it.offset, it.initial.size(), f, code});
  }
  block->dialog = BuildDialog(*block->record, title, bounds);
  if (block->dialog == nullptr) m.SetError(kDialogError, kNoDialog);
  const uint32_t id = m.Objects().Add(block.release(), kObjectRef, true);
  if (id == 0) m.SetError(kDialogError, kNoDialog);
  PushRef(m, id);
}

// 149
void ProcNewRecDialog(M& m) {
  m.PopWord();  // the dialog's kind: the record's own inputs decide here
  const std::string title = m.PopString();
  const uint32_t db = PopRef(m);
  auto* record = ObjectAs<dblayer::tIARecord>(m, PopRef(m));
  if (record == nullptr) m.SetError(kDialogError, kNoDialog);
  auto block = std::make_unique<tDCB>();
  block->database = m.Objects().Find(db);
  // The block gets neither a record nor variables here: the record remains the program's own
  // object, and FuncExecDialog only reports whether the dialog was accepted.
  block->dialog = requests::CreateIntInptDialog(record, title);
  if (block->dialog == nullptr) m.SetError(kDialogError, kNoDialog);
  const uint32_t id = m.Objects().Add(block.release(), kObjectRef, true);
  if (id == 0) m.SetError(kDialogError, kNoDialog);
  PushRef(m, id);
}

// 95: an accepted dialog gives its values back to the program's variables.
void FuncExecDialog(M& m) {
  auto* block = ObjectAs<tDCB>(m, PopRef(m));
  if (block == nullptr || block->dialog == nullptr) m.SetError(kDialogError, kBadDialog);
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr) m.SetError(kDialogError, kBadDialog);
  // Runs the dialog until the user closes it. It is not destroyed here but stays with its block,
  // whose destructor takes it down.
  const bool accepted = desk->ExecView(block->dialog) == kAnswerOK;
  if (accepted && block->record) {
    for (const tDCB::tVar& v : block->vars) {
      // Sized for the larger of field and variable, plus a zero byte, so GetField has room, the
      // copy of `v.size` bytes stays inside, and text is ended for strlen.
      std::vector<uint8_t> value(std::max<size_t>(block->record->FieldLen(v.field), v.size) + 1, 0);
      block->record->GetField(v.field, value.data());
      uint8_t* var = m.DataAt(v.offset, v.size);
      if (v.code) {
        // One byte of the variable is its length, so a 256-byte string takes at most 255
        // characters and longer text is cut.
        const size_t len = std::min<size_t>(std::strlen(reinterpret_cast<const char*>(value.data())), v.size - 1);
        var[0] = static_cast<uint8_t>(len);
        std::memcpy(var + 1, value.data(), len);
      } else {
        std::memcpy(var, value.data(), v.size);
      }
    }
  }
  PushBool(m, accepted);
}

// 98, 64
void FuncMessageBox(M& m) {
  // Arguments come off in reverse, the last pushed first; every routine here pops this way. The
  // box's answer code goes back to the program unchanged.
  const uint16_t options = m.PopWord();
  const std::string text = m.PopString();
  m.PushWord(cellui::MessageBoxSt(text, options));
}

// Shows the text with its code, as in "Нет данных (ошибка 5)", then stops the program. The stop
// carries an empty message because the user has just read the reason.
void ProcHaltMessage(M& m) {
  const uint16_t code = m.PopWord();
  const std::string text = m.PopString();
  cellui::MessageBoxSt(text + core::Format(" (ошибка %d)", code), kHaltBoxOptions);
  m.SetError(peUserStopFirst, "");
}

// 96, 97, 99, 159
void ProcCreateProcView(M& m) {
  // Two strings are popped and dropped: they lie above the text and the title, which could not be
  // reached otherwise.
  m.PopString();
  m.PopString();
  const std::string text = m.PopString();
  const std::string title = m.PopString();
  const tVarRef v = PopVarRef(m);
  uint8_t* var = m.DataAt(v.offset, 4);
  core::tProgress* p = core::CreateProgressWindowDef(title, text);
  if (p == nullptr) m.SetError(kProgressError, kBadProgress);
  const uint32_t id = m.Objects().Add(p, kObjectRef, true);
  if (id == 0) m.SetError(kProgressError, kBadProgress);
  // The window's number is returned through the program's four-byte variable, not on the stack as
  // the dialogs' numbers are.
  core::PutU32(var, id);
}

// Returns a reference, so callers need no null check; this holds because SetError does not return.
core::tProgress& PopProgress(M& m) {
  auto* p = ObjectAs<core::tProgress>(m, PopRef(m));
  if (p == nullptr) m.SetError(kProgressError, kBadProgress);
  return *p;
}

// False when the user asked to stop.
bool Update(M& m) {
  // The ratio is a ten-byte extended value above the window's reference, so it must be popped
  // before PopProgress is called.
  const long double ratio = GetExtended(m.Pop(10));
  return PopProgress(m).UpdateRatio(static_cast<float>(ratio));
}

// Hands the answer to the program without asking anything; FuncReDrawProcView is the variant that
// asks the user itself.
void FuncpvUpDate(M& m) { PushBool(m, Update(m)); }

void FuncReDrawProcView(M& m) {
  // The question appears only when Update reports a wish to stop. With any answer but yes the
  // program goes on, and nothing is pushed in either case.
  if (!Update(m) && cellui::MessageBoxSt(kStopAsk, kStopAskOptions) == kAnswerYes) m.SetError(peUserStopFirst, "");
}

void ProcpvSetButton(M& m) {
  const uint8_t on = m.PopByte();
  PopProgress(m).SetSwitch(kProgressCancel, on != 0);
}

// 62, 63
void FuncBindWindow(M& m) {
  const uint16_t options = m.PopWord();
  const uint16_t height = m.PopWord();
  const uint16_t width = m.PopWord();
  const std::string file = m.PopString();
  const std::string title = m.PopString();
  // Only a TAppProc has a terminal to bind; any other interpreter gets a parameter error.
  auto* runner = dynamic_cast<TAppProc*>(&m);
  if (runner == nullptr) m.SetError(peBadParameters, kBadParameter);
  // Checked before the present terminal is let go, so a refused name leaves it in place.
  core::CheckValidFileName(file);
  runner->SetTerminal(nullptr);
  auto terminal = std::make_unique<TTerminal>(
      cellui::tRect{{0, 0}, {static_cast<int16_t>(width), static_cast<int16_t>(height)}}, title);
  // Bit 0 of the options belongs to the file, the other bits to the window. With 0x0301, SetFile
  // gets true and 0x0300 is added to the window's options below.
  terminal->SetFile(file, (options & 1) != 0);
  terminal->OnVisible();
  // The window is asked for only after OnVisible and may still be null; then the option bits have
  // nowhere to go and are dropped.
  if (terminal->Window() != nullptr) terminal->Window()->Options |= static_cast<uint16_t>(options & ~1u);
  runner->SetTerminal(std::move(terminal));
  PushBool(m, true);
}

void ProcUnBindWindow(M& m) {
  auto* runner = dynamic_cast<TAppProc*>(&m);
  // Does nothing for a program flagged pfOwnTerminal or for another kind of interpreter; unlike
  // binding, that is not an error.
  if (runner != nullptr && (m.Flags() & pfOwnTerminal) == 0) runner->SetTerminal(nullptr);
}

// Files ------------------------------------------------------------------------------------------

core::tStream* PopStream(M& m) { return ObjectAs<core::tStream>(m, PopRef(m)); }

void FuncOpenFile(M& m) {
  const uint16_t mode = m.PopWord();
  const std::string name = m.PopString();
  // The name check comes before the stream is constructed, since constructing it opens the file.
  core::CheckValidFileName(name);
  auto s = std::make_unique<core::tDosStream>(name, mode);
  const uint32_t id = m.Objects().Add(s.release(), kObjectRef, true);
  if (id == 0) m.SetError(peBadParameters, kBadParameter);
  PushRef(m, id);
}

void FuncGetSize(M& m) {
  core::tStream* s = PopStream(m);
  // A reference that leads to no stream answers 0, so the program always finds a result on the
  // stack.
  m.PushLong(s != nullptr ? s->GetSize() : 0);
}
void FuncGetPos(M& m) {
  core::tStream* s = PopStream(m);
  m.PushLong(s != nullptr ? s->GetPos() : 0);
}
void ProcSeek(M& m) {
  // The position is popped whether or not the stream exists, which keeps the stack in step.
  const int32_t pos = m.PopLong();
  if (core::tStream* s = PopStream(m)) s->Seek(pos);
}

// The bytes a count may move for a variable: its own size, never beyond. Object variables
// hold references, not memory a file could be read into.
uint8_t* CountedVar(M& m, const tVarRef& v, unsigned count) {
  // A four-byte variable accepts a count of 4 and refuses 5. Codes 13 to vtPChar are refused as
  // well, except sets, whose bytes are plain data.
  const size_t size = ValueSize(v.type);
  if (size == 0 || count > size || (v.type >= 13 && v.type <= vtPChar && v.type != vtSet))
    m.SetError(peBadParameters, kBadParameter);
  return m.DataAt(v.offset, count);
}

void ProcWrite(M& m) {
  const tVarRef v = PopVarRef(m);
  const uint16_t count = m.PopWord();
  core::tStream* s = PopStream(m);
  if (s == nullptr) return;
  // A count of 0 is a command, not an empty write: a string variable is written as a text line,
  // and a variable of another type makes the stream truncate.
  if (count == 0) {
    if (v.type == vtString) {
      s->WriteLine(ShortOf(m.DataAt(v.offset, 256)));
    } else {
      s->Truncate();
    }
    return;
  }
  // With a count the variable's raw bytes are written, a string's length byte included: count 4 on
  // "ABC" writes 3, 'A', 'B', 'C'.
  s->WriteRaw(CountedVar(m, v, count), count);
}

void ProcRead(M& m) {
  const tVarRef v = PopVarRef(m);
  const uint16_t count = m.PopWord();
  core::tStream* s = PopStream(m);
  if (s == nullptr) return;
  if (count == 0 && v.type == vtString) {
    std::string line;
    s->ReadLine(line);
    // A string variable takes 256 bytes, the length and up to 255 characters; the rest of a longer
    // line is dropped.
    PutShort(m.DataAt(v.offset, 256), line.substr(0, 255));
    return;
  }
  // Unlike ProcWrite, a zero count on a variable that is not a string does nothing.
  if (count == 0) return;
  uint8_t* var = CountedVar(m, v, count);
  s->ReadRaw(var, count);
}

void ProcStrWrite(M& m) {
  // Takes a string value from the stack, not a variable reference, so there is no count to check.
  const std::string text = m.PopString();
  if (core::tStream* s = PopStream(m)) s->WriteString(text);
}

// 178: split into an argument vector by the command-line rules, the program looked up on the
// absolute PATH entries, never a shell.
void FuncExecDos(M& m) {
  const std::string command = m.PopString();
  // Logged before the start, so the log also holds commands that then fail to run.
  core::LogPrintLn(core::Format("Внешняя программа: \"%s\"", command.c_str()));
  PushBool(m, core::ExecProgram(command, "", false, true));
}

void FuncNewFileName(M& m) {
  // The program pushes folder, then extension; GetNewFileName takes them in that same order.
  const std::string ext = m.PopString();
  const std::string folder = m.PopString();
  m.PushString(core::GetNewFileName(folder, ext));
}

void FuncFileExists(M& m) { PushBool(m, core::FileExists(m.PopString())); }

}  // namespace

// Programs call routines by their index in this table, so an entry must keep its number, and its
// routine must keep its order of pops. The table needs room for at least 182 entries.
void AddDialogRoutines(tRoutine* t) {
  t[62] = FuncBindWindow;
  t[63] = ProcUnBindWindow;
  t[64] = ProcHaltMessage;
  t[95] = FuncExecDialog;
  t[96] = ProcCreateProcView;
  t[97] = FuncReDrawProcView;
  t[98] = FuncMessageBox;
  t[99] = FuncpvUpDate;
  t[100] = ProcNewDialog;
  t[149] = ProcNewRecDialog;
  t[159] = ProcpvSetButton;
  t[168] = FuncOpenFile;
  t[169] = FuncGetSize;
  t[170] = FuncGetPos;
  t[171] = ProcSeek;
  t[172] = ProcWrite;
  t[173] = ProcRead;
  t[178] = FuncExecDos;
  t[179] = FuncNewFileName;
  t[180] = FuncFileExists;
  t[181] = ProcStrWrite;
}

}  // namespace forms
