// Page output and totals of report programs: the program's paginated document in data-segment
// cell 0 and its output stream in cell 4 (both references of the handle table), line templates
// filled with variables, fields that continue over several lines, and group totals that run
// the program's own procedures.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/code_pages.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "dblayer/field_text.h"
#include "forms/routine_args.h"
#include "forms/routines.h"
#include "print/print.h"

namespace forms {

namespace {

using M = TProcLang;
using namespace args;

constexpr uint16_t kOpenReadWriteShared = 0x42;
constexpr int16_t kSwitch1251 = -1;
// Either bit makes ProcPrintStr treat a field as one that may continue; for texts, kTextContinues
// alone decides whether further lines follow.
constexpr uint16_t kMultiLineBits = 0x0100 | 0x1000;
constexpr uint16_t kTextContinues = 0x0100;
constexpr uint16_t kInvertedBit = 0x0008;
// Four bytes of offset, one of type and two of format, packed without padding.
constexpr size_t kDescriptorSize = 7;
constexpr uint16_t kDocInitError = 19;
constexpr size_t kMaxLine = 255;
// Above this the compare routine works on the value area.
constexpr uint16_t kValueAreaMark = 4096;

// Everything written goes nowhere: the document's stream until the program names a file.
class tNullStream : public core::tStream {
 public:
  // A read of zero bytes passes; a longer one raises, as nothing that was written is kept.
  void Read(void*, uint16_t count) override {
    if (count != 0) RaiseException(-3, 0);
  }
  void Write(const void*, uint16_t count) override { size_ += count, position_ += count; }
  void Truncate() override { size_ = position_; }
};

class tProgramDoc;

// The document's page events and writes: the program's header and footer procedures, and the
// stream of cell 4, converted to code page 1251 when the switch says so.
class tWritePageData : public core::tSObject {
 public:
  explicit tWritePageData(M& machine) : machine(machine) {}
  void OnPage(uint16_t event);
  void OnWrite(std::string_view text);

  // Entry points of the program's procedures; 0 means that there is none to run.
  uint16_t header = 0;
  uint16_t footer = 0;
  M& machine;
  // Either 1, which passes text through unchanged, or kSwitch1251.
  int16_t switch_value = 1;
  tProgramDoc* doc = nullptr;
  // A failure inside the program's procedures or the write, raised again when the document's
  // operation is over (the document itself never raises).
  std::exception_ptr pending;
};

class tProgramDoc : public print::grTAbsDoc {
 public:
  // The base class takes its callbacks from the bare pointer before the writer is moved into its
  // member. The move leaves the object at the same address, so the callbacks stay valid.
  explicit tProgramDoc(std::unique_ptr<tWritePageData> w)
      : grTAbsDoc(tPageEvent::Of<&tWritePageData::OnPage>(w.get()),
                  tWriteString::Of<&tWritePageData::OnWrite>(w.get())),
        writer(std::move(w)) {
    // The writer's callbacks report failures through this pointer, which is null until the base
    // class has been constructed.
    writer->doc = this;
  }
  std::unique_ptr<tWritePageData> writer;
};

void tWritePageData::OnPage(uint16_t event) {
  const uint16_t entry = event == print::kDocPageHeader ? header : event == print::kDocPageFooter ? footer : 0;
  // Once a failure is waiting, no further procedure runs, so the first exception is the one that
  // TakeStatus raises.
  if (entry == 0 || pending) return;
  try {
    machine.Run(entry);
  } catch (...) {
    pending = std::current_exception();
    // The status marks the document as failed while the exception itself waits in `pending`.
    doc->Status = print::kDocNoWriter;
  }
}

void tWritePageData::OnWrite(std::string_view text) {
  if (pending) return;
  // The stream is looked up anew for each write, so one that FuncSetFName puts into the cell
  // serves from the next write on. With a segment too short for the cell, or no live stream in it,
  // the text is dropped without an error.
  if (machine.DSSize() < kDocStreamOffset + 4) return;
  auto* stream = ObjectAs<core::tStream>(machine, core::GetU32(machine.DataAt(kDocStreamOffset, 4)));
  if (stream == nullptr) return;
  try {
    stream->WriteString(switch_value == kSwitch1251 ? core::sOemToAnsi(text) : std::string(text));
  } catch (...) {
    pending = std::current_exception();
    doc->Status = print::kDocNoWriter;
  }
}

uint32_t DocId(M& m) { return core::GetU32(m.DataAt(kDocumentOffset, 4)); }
tProgramDoc* Doc(M& m) { return ObjectAs<tProgramDoc>(m, DocId(m)); }

tProgramDoc& NeedDoc(M& m) {
  tProgramDoc* doc = Doc(m);
  // SetError has to leave by an exception here, because the next line dereferences the pointer.
  if (doc == nullptr) m.SetError(kDocInitError, "");
  return *doc;
}

// The document for an operation that may run the program's page procedures: however they
// free or replace it, it lives until the operation is over.
class tDocUse {
 public:
  // The members are initialised in the order of their declaration, so a missing document raises
  // before any pin is taken.
  explicit tDocUse(M& m) : doc(NeedDoc(m)), pin_(m.Objects(), DocId(m)) {}
  tProgramDoc& doc;

 private:
  tPinned pin_;
};

// After a document operation: a failure of the program's procedures goes on; else the
// document's status becomes the error code when none is pending.
void TakeStatus(M& m, tProgramDoc& doc) {
  if (doc.writer->pending) {
    // The stored failure is cleared before it is raised again; otherwise OnPage and OnWrite would
    // refuse all work in later operations.
    std::exception_ptr p = doc.writer->pending;
    doc.writer->pending = nullptr;
    std::rethrow_exception(p);
  }
  // An error code that is already set is kept, so the earliest one is reported.
  if (doc.Status != 0 && m.ErrorCode() == 0) m.SetErrorCode(doc.Status);
}

void SetCell(M& m, size_t offset, uint32_t id) { core::PutU32(m.DataAt(offset, 4), id); }

// 28
void ProcCreateDoc(M& m) {
  m.DataAt(kDocumentOffset, 8);
  const uint32_t stream = m.Objects().Add(new tNullStream, kObjectRef, true);
  auto* doc = new tProgramDoc(std::make_unique<tWritePageData>(m));
  const uint32_t id = m.Objects().Add(doc, kObjectRef, true);
  if (id == 0 || stream == 0) m.SetError(kDocInitError, "");
  // The cells are filled before the document's status is looked at, so ProcDonePageObj can still
  // find and free both objects after a failed start.
  SetCell(m, kDocumentOffset, id);
  SetCell(m, kDocStreamOffset, stream);
  if (doc->Status != 0) m.SetErrorCode(kDocInitError);
}

// 80
void FuncSetFName(M& m) {
  unsigned mode = m.PopWord();
  const std::string name = m.PopString();
  // Mode 2 leaves the choice to the export settings. After that, 1 appends when the file exists,
  // and everything else creates the file.
  if (mode == 2) mode = print::ExportSettings().AppendToFile ? 1 : 0;
  // A name from the program: a file name in an existing folder, or no stream.
  if (!core::IsValidFileName(name)) {
    PushBool(m, false);
    return;
  }
  std::unique_ptr<core::tDosStream> s;
  try {
    if (mode == 1 && core::FileExists(name)) {
      s = std::make_unique<core::tDosStream>(name, kOpenReadWriteShared);
      // Writing starts at the end, behind what the file already holds. Should this raise, the
      // smart pointer still frees the stream and the program gets false.
      s->Seek(s->GetSize());
    } else {
      s = std::make_unique<core::tDosStream>(name, core::kStreamCreateMode);
    }
  } catch (const core::EStreamException&) {
    PushBool(m, false);
    return;
  }
  const uint32_t old = core::GetU32(m.DataAt(kDocStreamOffset, 4));
  const uint32_t id = m.Objects().Add(s.release(), kObjectRef, true);
  // The cell names the new stream before the old one is destroyed, so it does not point at a freed
  // object in between.
  SetCell(m, kDocStreamOffset, id);
  if (old != 0 && old != id) m.Objects().Destroy(old);
  PushBool(m, id != 0);
}

// 27
void ProcInitPageObj(M& m) {
  // Arguments come off the stack in reverse, so the program pushes the header's entry first and
  // the footer's second.
  const uint16_t footer = m.PopWord();
  const uint16_t header = m.PopWord();
  tDocUse use(m);
  tProgramDoc& doc = use.doc;
  // Both entries are set before Activate, since activating may already call for the page header.
  doc.writer->header = header;
  doc.writer->footer = footer;
  doc.Activate();
  TakeStatus(m, doc);
}

// 49
void ProcDonePageObj(M& m) {
  tProgramDoc* doc = Doc(m);
  // Closing without a document is accepted silently, unlike the operations that go through
  // NeedDoc.
  if (doc == nullptr) return;
  const uint32_t doc_id = DocId(m);
  std::exception_ptr pending;
  uint16_t status = 0;
  {
    // The failure and status are copied out inside this scope, because the end of the pin may free
    // a document that a page procedure has already destroyed. After the scope the pointer must not
    // be used.
    tPinned pin(m.Objects(), doc_id);
    doc->Deactivate();
    pending = doc->writer->pending;
    status = doc->Status;
  }
  // This cell is read only after Deactivate, as the procedures run there may have put another
  // stream into it.
  const uint32_t stream_id = core::GetU32(m.DataAt(kDocStreamOffset, 4));
  // Both cells are cleared before the objects go, so the program is left with no reference to a
  // freed one. Destroy merely answers false for an id that is no longer live.
  SetCell(m, kDocumentOffset, 0);
  SetCell(m, kDocStreamOffset, 0);
  m.Objects().Destroy(doc_id);
  m.Objects().Destroy(stream_id);
  // The failure is raised last, when both objects have been released.
  if (pending) std::rethrow_exception(pending);
  if (status != 0 && m.ErrorCode() == 0) m.SetErrorCode(status);
}

// 30 to 35: the page's fields.
template <uint8_t print::grTPage::*Field>
void SetPageByte(M& m) {
  const uint8_t v = m.PopByte();
  tProgramDoc& doc = NeedDoc(m);
  // Only the FormFeed version has a range to check. A mode above kFeedAtEnd leaves the page
  // unchanged and is reported both in the document and in the machine.
  if constexpr (Field == &print::grTPage::FormFeed) {
    if (v > print::kFeedAtEnd) {
      doc.Status = print::kDocBadFeedMode;
      m.SetErrorCode(print::kDocBadFeedMode);
      return;
    }
  }
  (*doc.Page).*Field = v;
  if (doc.Page->Status != 0 && m.ErrorCode() == 0) m.SetErrorCode(doc.Page->Status);
}

template <uint8_t print::grTPage::*Field>
void GetPageByte(M& m) {
  m.PushByte((*NeedDoc(m).Page).*Field);
}

void ProcSetEmptyStr(M& m) {
  const std::string text = m.PopString();
  tProgramDoc& doc = NeedDoc(m);
  doc.Page->EmptyStr = text;
}
void FuncGetEmptyStr(M& m) { m.PushString(NeedDoc(m).Page->EmptyStr); }

// 42
void ProcSetOptions(M& m) {
  const uint8_t set = m.PopByte();
  const uint16_t mask = m.PopWord();
  tProgramDoc& doc = NeedDoc(m);
  // With Options at 0x05 and a mask of 0x04, setting leaves 0x05 and clearing gives 0x01; bits
  // outside the mask keep their state.
  doc.Options = set != 0 ? (doc.Options | mask) : (doc.Options & ~mask);
}

// 43, 44, 84
void ProcSetCurrentPage(M& m) {
  const uint16_t page = m.PopWord();
  tProgramDoc& doc = NeedDoc(m);
  doc.CurPage = page;
  TakeStatus(m, doc);
}
void FuncGetCurrentPage(M& m) { m.PushWord(static_cast<uint16_t>(NeedDoc(m).CurPage)); }
void FuncGetCurrentLine(M& m) { m.PushWord(static_cast<uint16_t>(NeedDoc(m).CurLine)); }

// 45, 46, 47
void ProcSetAppendMode(M& m) {
  const uint8_t on = m.PopByte();
  tDocUse use(m);
  tProgramDoc& doc = use.doc;
  doc.SetAppendMode(on != 0);
  TakeStatus(m, doc);
}
void ProcSetContinuity(M& m) {
  const uint8_t on = m.PopByte();
  tDocUse use(m);
  tProgramDoc& doc = use.doc;
  doc.SetContinuity(on != 0);
  TakeStatus(m, doc);
}
void ProcNewPage(M& m) {
  tDocUse use(m);
  tProgramDoc& doc = use.doc;
  doc.NewPage();
  TakeStatus(m, doc);
}

// 177
void FuncFlipTheSwitch(M& m) {
  const auto v = static_cast<int16_t>(m.PopWord());
  tProgramDoc* doc = Doc(m);
  if (doc == nullptr) {
    m.PushWord(1);
    return;
  }
  // Any value other than 1 and -1 changes nothing and so serves as a query. The answer is the
  // setting in force after the call, with -1 pushed as 0xFFFF; without a document it is 1.
  if (v == -1 || v == 1) doc->writer->switch_value = v;
  m.PushWord(static_cast<uint16_t>(doc->writer->switch_value));
}

// Templates --------------------------------------------------------------------------------------

// One field of a template line: where its value comes from, and what is left of a field that
// continues over several lines.
struct tField {
  uint32_t offset = 0;
  uint8_t type = 0;
  uint16_t format = 0;
  // When false, the field yields an empty text, which FillTemplate pads to the field's width.
  bool has_value = true;
  bool multi = false;
  bool is_text = false;       // a text that continues line by line
  std::string text;           // the text of such a field
  // Points into `text`, so neither the string nor the vector of fields may be changed or moved
  // once this is set.
  const char* position = nullptr;
  core::tStream* stream = nullptr;
};

std::vector<tField> PopDescriptors(M& m, unsigned n) {
  // All descriptors come off in one piece and are read from the lowest address up, so the first
  // field of the template is the one pushed first.
  const uint8_t* p = m.Pop(kDescriptorSize * n);
  std::vector<tField> fields(n);
  for (unsigned k = 0; k < n; ++k, p += kDescriptorSize) {
    fields[k].offset = core::GetU32(p);
    fields[k].type = p[4];
    fields[k].format = core::GetU16(p + 5);
    // A type without a size is refused here, before its size is used to reach into the data
    // segment.
    if (ValueSize(fields[k].type) == 0) m.SetError(peBadParameters, kBadParameter);
  }
  return fields;
}

std::string FieldText(M& m, tField& f, uint16_t width, uint16_t decimals) {
  f.format ^= kInvertedBit;
  if (!f.has_value) return {};
  if (f.is_text) {
    if (f.position == nullptr) return {};
    // The field's own pointer is handed over, because ProcPrintStr watches it move on from line to
    // line.
    return dblayer::me2st(f.position, width, f.format);
  }
  if (f.stream != nullptr) return dblayer::Stream2st(*f.stream, width, f.format);
  const uint8_t* value = m.DataAt(f.offset, ValueSize(f.type));
  if (f.type == vtPChar) {
    std::string text;
    if (!PointerText(m, core::GetU32(value), text)) return {};
    // This pointer is local, so each call starts at the beginning of the text again.
    const char* position = text.c_str();
    return dblayer::me2st(position, width, f.format);
  }
  // Values of types 13 to 21 are taken as object references; one that does not lead to a live
  // stream gives a blank field.
  if (f.type >= 13 && f.type <= 21) {
    if (auto* s = ObjectAs<core::tStream>(m, core::GetU32(value))) return dblayer::Stream2st(*s, width, f.format);
    return {};
  }
  return dblayer::ValueToText(FieldTypeOf(f.type), value, width, f.format, {}, decimals);
}

// Fills the template's fields in order with the fields' texts; a text longer than its field
// widens the line.
std::string FillTemplate(M& m, std::string line, std::vector<tField>& fields) {
  // In "Sum: ****.**" the stars start at 5 and the first run ends at 9. The run after the point
  // ends at 12, giving 2 decimals and a width of 7, point included. A point without a star behind
  // it stays ordinary text.
  size_t from = 0;
  for (tField& f : fields) {
    const size_t star = line.find('*', from);
    // Fields left over when the template has no more stars are not converted, so nothing of their
    // text or stream is consumed.
    if (star == std::string::npos) break;
    size_t end = star;
    while (end < line.size() && line[end] == '*') ++end;
    uint16_t decimals = 0;
    if (end + 1 < line.size() && line[end] == '.' && line[end + 1] == '*') {
      size_t after = end + 1;
      while (after < line.size() && line[after] == '*') ++after;
      decimals = static_cast<uint16_t>(after - end - 1);
      end = after;
    }
    const auto width = static_cast<uint16_t>(end - star);
    std::string text = FieldText(m, f, width, decimals);
    // Short texts are filled with blanks on the right, so the columns after them stay in place.
    if (text.size() < width) text.append(width - text.size(), ' ');
    line.replace(star, width, text);
    // The search goes on behind the inserted text, so a star inside a value is not taken for a
    // field.
    from = star + text.size();
    // Fields that would start beyond the longest line are skipped, and what hangs over the limit
    // is cut below.
    if (from >= kMaxLine) break;
  }
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  return line;
}

// 29
void FuncMakeStr(M& m) {
  // The count lies on top of the stack, then the descriptors, then the template.
  const unsigned n = m.PopByte();
  std::vector<tField> fields = PopDescriptors(m, n);
  const std::string tmpl = m.PopString();
  m.PushString(FillTemplate(m, tmpl, fields));
}

bool UsedUp(const tField& f) {
  // Without kTextContinues a text counts as used up after its first line, even when characters
  // remain.
  if (f.is_text) return f.position == nullptr || *f.position == '\0' || (f.format & kTextContinues) == 0;
  if (f.stream != nullptr) return f.stream->GetPos() >= f.stream->GetSize();
  return true;
}

// 48
void ProcPrintStr(M& m) {
  const unsigned n = m.PopByte();
  std::vector<tField> fields = PopDescriptors(m, n);
  const std::string tmpl = m.PopString();
  tDocUse use(m);
  tProgramDoc& doc = use.doc;
  // With no fields the template is printed as it stands, stars included.
  if (n == 0) {
    doc.SetStrToCluster(tmpl);
    TakeStatus(m, doc);
    return;
  }
  // Fields that continue over several lines become texts now (their room is bounded as the
  // scratch space above the arguments was).
  size_t room = m.StackLimit() > m.SP() + TProcLang::kStackReserve ? m.StackLimit() - m.SP() - TProcLang::kStackReserve : 0;
  bool any_multi = false;
  for (tField& f : fields) {
    if ((f.format & kMultiLineBits) == 0) continue;
    f.multi = true;
    any_multi = true;
    const uint8_t* value = m.DataAt(f.offset, ValueSize(f.type));
    if (f.type >= 13 && f.type <= 21) {
      f.stream = ObjectAs<core::tStream>(m, core::GetU32(value));
      // A live stream is read piece by piece as the lines are made, so it takes none of the room.
      // Any other reference falls through and is converted to text once.
      if (f.stream != nullptr) continue;
    }
    std::string text;
    if (f.type == vtPChar) {
      PointerText(m, core::GetU32(value), text);
    } else {
      // The mask removes the multi-line bits, so the value is converted as one whole text: a
      // format of 0x0100 becomes 0x88, and 0x0108 becomes 0x80.
      const uint32_t flags = ((f.format ^ kInvertedBit) & 0x206F) | 0x80;
      text = dblayer::ValueToText(FieldTypeOf(f.type), value, 1, flags);
    }
    // The extra byte counts the closing zero: a text of 10 characters needs 11 bytes of room, and
    // an exact fit is accepted.
    if (text.size() + 1 > room) m.SetError(peStackOverflow, "");
    room -= text.size() + 1;
    f.text = std::move(text);
    f.is_text = true;
  }
  // The pointers are set in a pass of their own, when the texts have reached their final place.
  for (tField& f : fields) {
    if (f.is_text) f.position = f.text.c_str();
  }
  const bool continuity = doc.Continuity;
  // A document that is already in this mode is left alone here and at the end, so the program's
  // own setting survives the call.
  if (!continuity) doc.SetContinuity(true);
  doc.SetStrToCluster(FillTemplate(m, tmpl, fields));
  TakeStatus(m, doc);
  if (any_multi) {
    // From the second line on, single-line fields print as blanks of the same width, which keeps
    // the continuing columns aligned.
    for (tField& f : fields) {
      if (!f.multi) f.has_value = false;
    }
    // The loop ends on an error code, when every multi-line field is used up, or when a pass moves
    // none of them on.
    while (m.ErrorCode() == 0) {
      bool all = true;
      for (const tField& f : fields) all = all && (!f.multi || UsedUp(f));
      if (all) break;
      // A line that moves no field on would come back for ever.
      std::vector<const char*> before;
      std::vector<int32_t> streams;
      for (const tField& f : fields) {
        before.push_back(f.position);
        streams.push_back(f.stream != nullptr ? f.stream->GetPos() : 0);
      }
      doc.SetStrToCluster(FillTemplate(m, tmpl, fields));
      TakeStatus(m, doc);
      bool moved = false;
      for (size_t k = 0; k < fields.size(); ++k) {
        moved = moved || fields[k].position != before[k] ||
                (fields[k].stream != nullptr && fields[k].stream->GetPos() != streams[k]);
      }
      if (!moved) break;
    }
  }
  // Going back may change the document's status too, so it is taken once more afterwards.
  if (!continuity) doc.SetContinuity(false);
  TakeStatus(m, doc);
}

// Totals ---------------------------------------------------------------------------------------

class ItogObj : public core::tSObject {
 public:
  // Indexes into `words`. After the count they follow the order in which the program pushes the
  // arguments of FuncInitItog; the kE entries are procedures, with 0 for none.
  enum : size_t { kCount, kE1, kKeyLen, kE2, kE3, kValueLen, kE4, kE5 };
  uint16_t words[8] = {};
  // Last values seen by FuncCompareValue; their sizes are fixed when the object is made.
  std::vector<uint8_t> key, value;
};

// The totals object whose procedures run, by reference: a procedure may free it.
struct tItogRef {
  // An id means something only in the table of its own machine, so the two are kept together.
  M* machine = nullptr;
  uint32_t id = 0;
};
tItogRef g_current_itog;

// Makes the totals object current and keeps it alive while the program's procedures run.
class tCurrentItog {
 public:
  // The former totals object is saved first and restored at the end of the scope, also after an
  // exception, so totals run from inside another total's procedures nest correctly.
  tCurrentItog(M& m, uint32_t id) : saved_(g_current_itog), pin_(m.Objects(), id) { g_current_itog = {&m, id}; }
  ~tCurrentItog() { g_current_itog = saved_; }

 private:
  tItogRef saved_;
  tPinned pin_;
};

void RunEntry(M& m, uint16_t entry) {
  if (entry != 0) m.Run(entry);
}

ItogObj& PopItog(M& m, uint32_t* id = nullptr) {
  const uint32_t ref = PopRef(m);
  auto* t = ObjectAs<ItogObj>(m, ref);
  if (t == nullptr) m.SetError(peBadParameters, kBadParameter);
  if (id != nullptr) *id = ref;
  return *t;
}

// 108
void FuncInitItog(M& m) {
  // The declarators are evaluated from left to right, so e5 is popped first and e1 last.
  const uint16_t e5 = m.PopWord(), e4 = m.PopWord(), v = m.PopWord(), e3 = m.PopWord(), e2 = m.PopWord(),
                 k = m.PopWord(), e1 = m.PopWord();
  // The value length arrives with 0x1000 added: 0x1010 makes an area of 16 bytes, and 0x1000
  // itself an empty one.
  if (v < 0x1000) m.SetError(peBadParameters, kBadParameter);
  auto* t = new ItogObj;
  t->words[ItogObj::kE1] = e1;
  t->words[ItogObj::kKeyLen] = k;
  t->words[ItogObj::kE2] = e2;
  t->words[ItogObj::kE3] = e3;
  t->words[ItogObj::kValueLen] = static_cast<uint16_t>(v - 0x1000);
  t->words[ItogObj::kE4] = e4;
  t->words[ItogObj::kE5] = e5;
  t->key.assign(k, 0);
  t->value.assign(v - 0x1000u, 0);
  const uint32_t id = m.Objects().Add(t, kObjectRef, true);
  if (id == 0) m.SetError(peBadParameters, kBadParameter);
  PushRef(m, id);
}

// 105
void ProcAccumItog(M& m) {
  uint32_t id = 0;
  ItogObj& t = PopItog(m, &id);
  tCurrentItog current(m, id);
  // This entry opens a group: it runs at the first accumulation after creation or after
  // ProcFinishItog, ahead of the three that run each time.
  if (t.words[ItogObj::kCount] == 0) RunEntry(m, t.words[ItogObj::kE2]);
  RunEntry(m, t.words[ItogObj::kE5]);
  RunEntry(m, t.words[ItogObj::kE3]);
  RunEntry(m, t.words[ItogObj::kE1]);
  // Counted only after all procedures have returned. During the third accumulation FuncNumCall
  // therefore answers 2, and a procedure that raises leaves the count as it was.
  ++t.words[ItogObj::kCount];
}

// 106
void ProcFinishItog(M& m) {
  uint32_t id = 0;
  ItogObj& t = PopItog(m, &id);
  tCurrentItog current(m, id);
  // The closing procedure runs before the kE2 entry, and both still see the full count, which is
  // reset only afterwards.
  RunEntry(m, t.words[ItogObj::kE4]);
  RunEntry(m, t.words[ItogObj::kE2]);
  t.words[ItogObj::kCount] = 0;
}

// 107
void FuncNumCall(M& m) { m.PushWord(PopItog(m).words[ItogObj::kCount]); }

// 109: the value's bytes lie under the word; they are bounded by the area they are kept in.
void FuncCompareValue(M& m) {
  const uint16_t w = m.PopWord();
  const size_t n = w & 0x0FFF;
  // Works only inside a procedure run by ProcAccumItog or ProcFinishItog, and on the same machine.
  ItogObj* current = g_current_itog.machine == &m ? ObjectAs<ItogObj>(m, g_current_itog.id) : nullptr;
  if (current == nullptr) m.SetError(peBadParameters, kBadParameter);
  // The low 12 bits give the length and the rest picks the area: 0x0004 compares 4 bytes of the
  // key, 0x1004 compares 4 bytes of the value.
  std::vector<uint8_t>& area = w > kValueAreaMark ? current->value : current->key;
  if (n > area.size()) m.SetError(peBadParameters, kBadParameter);
  const uint8_t* p = m.Pop(n);
  const bool differ = std::memcmp(area.data(), p, n) != 0;
  // The new bytes replace the old, so each call compares with the one before it. A fresh area
  // holds zero bytes, so a first value made only of zeros counts as unchanged.
  if (differ) std::memcpy(area.data(), p, n);
  PushBool(m, differ);
}

// 104
void ProcSetValue(M& m) {
  // The second variable receives the value and the first the key. Each is written for the full
  // length of its area, so it must be at least that long.
  const tVarRef b = PopVarRef(m);
  const tVarRef a = PopVarRef(m);
  ItogObj& t = PopItog(m);
  if (!t.key.empty()) std::memcpy(m.DataAt(a.offset, t.key.size()), t.key.data(), t.key.size());
  if (!t.value.empty()) std::memcpy(m.DataAt(b.offset, t.value.size()), t.value.data(), t.value.size());
}

}  // namespace

// The index is the number by which a program calls the routine. The table needs at least 178
// entries, and those not named here are left untouched.
void AddPageRoutines(tRoutine* t) {
  t[27] = ProcInitPageObj;
  t[28] = ProcCreateDoc;
  t[29] = FuncMakeStr;
  t[30] = SetPageByte<&print::grTPage::SizePage>;
  t[31] = SetPageByte<&print::grTPage::BeginTop>;
  t[32] = SetPageByte<&print::grTPage::BeginBottom>;
  t[33] = SetPageByte<&print::grTPage::BeginUser>;
  t[34] = SetPageByte<&print::grTPage::FormFeed>;
  t[35] = ProcSetEmptyStr;
  t[36] = GetPageByte<&print::grTPage::SizePage>;
  t[37] = GetPageByte<&print::grTPage::BeginTop>;
  t[38] = GetPageByte<&print::grTPage::BeginBottom>;
  t[39] = GetPageByte<&print::grTPage::BeginUser>;
  t[40] = GetPageByte<&print::grTPage::FormFeed>;
  t[41] = FuncGetEmptyStr;
  t[42] = ProcSetOptions;
  t[43] = ProcSetCurrentPage;
  t[44] = FuncGetCurrentPage;
  t[45] = ProcSetAppendMode;
  t[46] = ProcSetContinuity;
  t[47] = ProcNewPage;
  t[48] = ProcPrintStr;
  t[49] = ProcDonePageObj;
  t[80] = FuncSetFName;
  t[84] = FuncGetCurrentLine;
  t[104] = ProcSetValue;
  t[105] = ProcAccumItog;
  t[106] = ProcFinishItog;
  t[107] = FuncNumCall;
  t[108] = FuncInitItog;
  t[109] = FuncCompareValue;
  t[177] = FuncFlipTheSwitch;
}

}  // namespace forms
