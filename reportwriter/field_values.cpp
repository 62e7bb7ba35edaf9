// Field values during a run: when a field takes data, what it fetches by its class, how the
// value is formatted, and the pieces it hands out one printed line at a time.
#include <algorithm>
#include <cstring>

#include "core/strings.h"
#include "reportwriter/node_refs.h"
#include "reportwriter/rwf_exec.h"
#include "reportwriter/rwf_file.h"
#include "requests/requests.h"

namespace reportwriter {

namespace {

// Text kept in memory up to this size; beyond it the buffer moves into a temporary file.
constexpr size_t kMemoryTextLimit = 65536;
// Below this many characters the short line cutters do.
constexpr size_t kShortCut = 256;

// Print flags.
constexpr uint32_t kPfShowZero = 0x8;
// Without this flag and without word wrap, ExtractPartData gives the cutters no more than the
// field's width, plus one character for a split line end.
constexpr uint32_t kPfNoCutRight = 0x80;
constexpr uint32_t kPfKeepBlanks = 0x4000;
// An all-blank piece is handed out as an empty string, though its characters still count as read.
constexpr uint32_t kPfSqueezeEmpty = 0x80000000u;
// Put in the last column of a piece by GetFieldStr when text is left over that will not be
// printed.
constexpr char kOverflowMark = 16;
constexpr char kCentreMark = 3;

// True for an empty string too; tabs and line ends are not blanks here.
bool AllBlanks(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

// Relies on the numeric type codes lying in one unbroken range from ftShortInt to ftExtended.
bool NumericType(uint8_t type) { return type >= dblayer::ftShortInt && type <= dblayer::ftExtended; }

// Null until SetPhotoTableTest installs a test; Prepare then treats no value field as a photo.
tPhotoTableTest& PhotoTableTest() {
  static tPhotoTableTest test = nullptr;
  return test;
}

}  // namespace

// The previous test is returned so that the caller can put it back.
tPhotoTableTest SetPhotoTableTest(tPhotoTableTest test) {
  tPhotoTableTest old = PhotoTableTest();
  PhotoTableTest() = test;
  return old;
}

// tPrnData -------------------------------------------------------------------------------------

void tPrnData::WriteString(std::string_view text) {
  // Reading leaves the stream at the read position, so each write first goes to the end; otherwise
  // it would overwrite text not yet printed.
  if (Stream) {
    Stream->Seek(Stream->GetSize());
    Stream->WriteString(text);
    return;
  }
  Text.append(text);
  // Exactly 65536 bytes still stay in memory, 65537 go to the temporary file. Pos is not touched,
  // so a read already begun goes on from the same offset in the stream.
  if (Text.size() > kMemoryTextLimit) {
    core::Owned<core::tStream> temp(new core::tTempStream(""));
    temp->WriteString(Text);
    Text.clear();
    Stream = std::move(temp);
  }
}

// Takes over the stream and drops the text in memory, since the other methods look at Stream first
// and ignore Text while it is set. Reading starts again from 0.
void tPrnData::AssignStream(core::Owned<core::tStream> stream) {
  Text.clear();
  Pos = 0;
  Stream = std::move(stream);
}

// Tells whether unread characters remain, blanks included; EmptyData is the test that disregards
// blanks.
bool tPrnData::ExistData() {
  if (Stream) return static_cast<int64_t>(Pos) < Stream->GetSize();
  return Pos < Text.size();
}

// Text in memory counts as empty when only spaces are left. A stream is not scanned: it is empty
// only once it has been read to its end.
bool tPrnData::EmptyData() {
  if (Stream) return static_cast<int64_t>(Pos) >= Stream->GetSize();
  return Pos >= Text.size() || AllBlanks(std::string_view(Text).substr(Pos));
}

// The read offset moves along, so the target continues where the source stopped. FreeData then
// puts the source into a defined empty state, since a moved-from string has no guaranteed content.
void tPrnData::MoveData(tPrnData& target, tPrnData& source) {
  target.Text = std::move(source.Text);
  target.Stream = std::move(source.Stream);
  target.Pos = source.Pos;
  source.FreeData();
}

// The stream is taken out before FreeData, which would destroy it. The result is null when the
// data are text in memory.
core::Owned<core::tStream> tPrnData::ExtractImg() {
  core::Owned<core::tStream> stream = std::move(Stream);
  FreeData();
  return stream;
}

void tPrnData::FreeData() {
  Text.clear();
  Stream.reset();
  Pos = 0;
}

// Cuts the next printed piece from Pos and moves Pos past what was used, so repeated calls walk
// through the value. Past the end it returns an empty string. `blank` can become true only for
// text in memory.
std::string tPrnData::ExtractPartData(uint32_t width, uint32_t flags, bool whole_word, bool& blank) {
  blank = false;
  std::string piece;
  if (Stream) {
    const int32_t size = Stream->GetSize();
    if (static_cast<int32_t>(Pos) >= size) return {};
    Stream->Seek(static_cast<int32_t>(Pos));
    piece = size - static_cast<int32_t>(Pos) < static_cast<int32_t>(kShortCut)
                ? dblayer::Stream2st(*Stream, static_cast<uint16_t>(std::min<uint32_t>(width, 0xFFFF)), flags)
                : dblayer::StreamToStr(*Stream, width, flags);
    // The cutter decides how much it reads, so the new offset is taken from the stream and not
    // computed from the width.
    Pos = static_cast<uint32_t>(Stream->GetPos());
  } else {
    if (Pos >= Text.size()) return {};
    const std::string_view rest = std::string_view(Text).substr(Pos);
    size_t take = rest.size();
    // A plain fixed-width cut: only `width` characters are offered to the cutter. With word wrap
    // or kPfNoCutRight it sees the whole rest and chooses the end itself.
    if (!(flags & kPfNoCutRight) && !whole_word && rest.size() > width) {
      take = width;
      // Keeps a CR LF pair together when the cut falls between its halves. With width 10, a CR at
      // index 9 and an LF at index 10, take becomes 11; otherwise the next piece would begin with
      // a lone LF.
      if (width >= 1 && width < rest.size() && rest[width - 1] == '\r' && rest[width] == '\n') take = width + 1;
    }
    // The cutters read up to a zero: the whole rest is the text's own end, a shorter
    // candidate is copied.
    std::string copy;
    const char* start = Text.c_str() + Pos;
    if (take < rest.size()) {
      copy.assign(rest.substr(0, take));
      start = copy.c_str();
    }
    const char* p = start;
    // The cutter advances `p` to the first character it did not use. The short one takes a 16-bit
    // width, hence the limit of 65535.
    piece = take >= kShortCut ? dblayer::MemoToStr(p, width, flags)
                              : dblayer::me2st(p, static_cast<uint16_t>(std::min<uint32_t>(width, 0xFFFF)), flags);
    // A null or zero-pointing `p` means the candidate was used up, so its length is taken; the
    // difference of pointers is valid only in the other case.
    const bool all = p == nullptr || *p == 0;
    const size_t used = all ? take : static_cast<size_t>(p - start);
    Pos += static_cast<uint32_t>(used);
    // A line exactly as wide as the piece ends here: its line end belongs to it, not to an
    // empty printed line of its own.
    if (used == width && width > 0 && rest.substr(0, used).find_first_of("\r\n") == std::string_view::npos) {
      // With width 5 and "Hello\r\nWorld", the first piece uses 5 characters; Pos then goes from 5
      // to 7 and the next piece starts at "World".
      if (Text.compare(Pos, 2, "\r\n") == 0)
        Pos += 2;
      else if (Pos < Text.size() && Text[Pos] == '\n')
        ++Pos;
    }
    // Reported only when the candidate was used to its end; GetFieldStr then leaves out the
    // overflow mark.
    if (all && !(flags & kPfKeepBlanks) && AllBlanks(piece)) blank = true;
  }
  if ((flags & kPfSqueezeEmpty) && AllBlanks(piece)) piece.clear();
  return piece;
}

// tFFElDS ----------------------------------------------------------------------------------------

tFFElDS::tFFElDS(tRWFExec* exec, tARField* field, int line_no, int field_no)
    : Exec(exec), Field(field), LineNo(line_no), FieldNo1(field_no) {
  // The first match wins, so a class derived from another one in this chain has to be tested
  // before its base. A field matching none keeps the initial Kind.
  if (dynamic_cast<tRFNull*>(field) != nullptr) Kind = kNull;
  else if (dynamic_cast<tRFPageBreak*>(field) != nullptr) Kind = kPageBreak;
  else if (dynamic_cast<tRFReport*>(field) != nullptr) Kind = kReport;
  else if (dynamic_cast<tRFPicture*>(field) != nullptr) Kind = kPicture;
  else if (dynamic_cast<tRFPartValue*>(field) != nullptr) Kind = kPart;
  else if (dynamic_cast<tRFStr*>(field) != nullptr) Kind = kStr;
  else if (dynamic_cast<tRFException*>(field) != nullptr) Kind = kException;
  else if (dynamic_cast<tRFParam*>(field) != nullptr) Kind = kParam;
  else if (dynamic_cast<tRFCalc*>(field) != nullptr) Kind = kCalc;
  else if (dynamic_cast<tRFShName*>(field) != nullptr) Kind = kShName;
  else if (dynamic_cast<tRFFlName*>(field) != nullptr) Kind = kFlName;
  else if (dynamic_cast<tRFValue*>(field) != nullptr) Kind = kValue;
  else if (dynamic_cast<tRFNumber*>(field) != nullptr) Kind = kNumber;
  else if (dynamic_cast<tRFGroupTotal*>(field) != nullptr) Kind = kTotal;
}

// Null for a missing node as well as for a node without a state, so callers need a single check.
tFDItemDS* tFFElDS::StateOf(tFDItem* node) const {
  return node != nullptr ? static_cast<tFDItemDS*>(node->DataState) : nullptr;
}

void tFFElDS::Prepare() {
  // Working copies: FormatValue and FillValue change them to suit the value's type, while the
  // field's own settings stay as they are.
  Width = Field->Width;
  Decimals = Field->Decimals;
  ValueLen = 0;
  ValueType = 0;
  if (Kind == kPart) {
    // Creating PartData on the source field redirects all its later writes there; the source and
    // its part fields then draw their pieces from that one buffer. The source's state must already
    // be attached to its field, as it is used without a check.
    auto* source = static_cast<tFFElDS*>(static_cast<tRFPartValue*>(Field)->SrcField()->DataState);
    if (!source->PartData) source->PartData = std::make_unique<tPrnData>();
  } else if (auto* param = Kind == kParam ? static_cast<tRFParam*>(Field) : nullptr) {
    tFDCollection* nodes = Exec->form_->Nodes();
    project::tGParamReply spec, type;
    ParamFI(nodes, nodes->Node(0), project::kGpSpec, param->Text, 0, project::GetGParamProc(), spec);
    ParamFI(nodes, nodes->Node(0), project::kGpType, param->Text, 0, project::GetGParamProc(), type);
    // The low 16 bits of the specification are the length; FillParam takes the decimals of a code
    // from the bits above them.
    ValueLen = static_cast<uint32_t>(spec.Number) & 0xFFFF;
    ValueType = static_cast<uint8_t>(type.Number);
  } else if (auto* value = Kind == kValue ? static_cast<tRFValue*>(Field) : nullptr) {
    dblayer::TSubSchema* table = value->SrcNode() != nullptr ? value->SrcNode()->Table() : nullptr;
    // Without a table or a matching field the type and length stay 0.
    const int n = table != nullptr ? requests::FieldNumEx(table, value->DBField) : -1;
    if (n > 0) {
      ValueType = dblayer::FieldType(table, n);
      ValueLen = dblayer::fSizeOf(ValueType, dblayer::FieldLength(table, n));
    }
    IsPhoto = value->DBField == "Фото" && table != nullptr && PhotoTableTest() != nullptr && PhotoTableTest()(table);
  } else if (Kind == kNumber) {
    ValueLen = 4;
    ValueType = dblayer::ftLongInt;
  } else if (auto* total = Kind == kTotal ? static_cast<tRFGroupTotal*>(Field) : nullptr) {
    dblayer::TSubSchema* table = total->SrcNode() != nullptr ? total->SrcNode()->Table() : nullptr;
    const int n = table != nullptr ? requests::FieldNumEx(table, total->DBField) : -1;
    if (n > 0) {
      const uint8_t field_type = dblayer::FieldType(table, n);
      // The aggregate can change the type. If it keeps the field's type, the declared length
      // applies; otherwise the fixed width of the new type does.
      ValueType = dblayer::FieldFunType(field_type, total->TotalKind);
      ValueLen = ValueType == field_type ? dblayer::fSizeOf(field_type, dblayer::FieldLength(table, n))
                                         : dblayer::FixedTypeWidth(ValueType);
    }
  }
  ValueBuf.clear();
  // The 16 spare bytes leave room beyond the declared length. Where no buffer is made here,
  // FillGroupTotal works in a local one.
  if (ValueType > 1 && ValueType != dblayer::ftMemo) ValueBuf.assign(ValueLen + 16, 0);
}

void tFFElDS::ClearData() {
  std::fill(ValueBuf.begin(), ValueBuf.end(), 0);
  ValueText.clear();
}

void tFFElDS::WriteString(std::string_view text) {
  // Set even for an empty text: a field that yields an empty string has been filled, unlike one
  // for which nothing was written.
  HasData = true;
  if (PartData)
    PartData->WriteString(text);
  else
    OwnData.WriteString(text);
}

void tFFElDS::AssignStream(core::Owned<core::tStream> stream) {
  HasData = true;
  if (PartData)
    PartData->AssignStream(std::move(stream));
  else
    OwnData.AssignStream(std::move(stream));
}

bool tFFElDS::IsFieldImage() { return Kind == kPicture || IsPhoto; }

bool tFFElDS::CalcExistDataIf() {
  // A field without a condition is always allowed, and no formula is compiled for it.
  if (Field->Condition.empty()) return CondResult = true;
  try {
    // Compiled at the first evaluation and kept, so later records only run the code.
    if (!CondCode) CondCode = Exec->Engine().Compile(*Exec, Field->Condition);
    const tFormulaValue v = Exec->Engine().Run(*Exec, *CondCode);
    // A number holds when it is not 0, a text when it is not empty, and null does not hold; other
    // results carry their own truth value.
    switch (v.Type) {
      case tFormulaValue::kNumber: CondResult = v.Number != 0; break;
      case tFormulaValue::kText: CondResult = !v.Text.empty(); break;
      case tFormulaValue::kNull: CondResult = false; break;
      default: CondResult = v.Truth; break;
    }
  } catch (const core::EUserInterrupt&) {
    // The user's interruption passes through unchanged; the handler below would turn it into a
    // formula error.
    throw;
  } catch (const std::exception& e) {
    core::Raise(core::Exception(core::Format("Ошибка при вычислении условия печати поля №%d, в строке №%d:\r\n",
                                             FieldNo1, LineNo) +
                                e.what()));
  }
  return CondResult;
}

bool tFFElDS::NeedFieldData() {
  // With another CondMode the condition is not evaluated here, and CondResult keeps its earlier
  // value.
  if (Field->CondMode == 0 && !CalcExistDataIf()) return false;
  if (Kind == kPart) {
    auto* source = static_cast<tFFElDS*>(static_cast<tRFPartValue*>(Field)->SrcField()->DataState);
    // A part field has nothing to take until its source has been filled, and again after the
    // source's text is used up.
    if (!source->PartData || !source->PartData->ExistData()) return false;
  }
  // A managing node limits filling to its own events: a new set, a new record or the last record,
  // according to ManKind. Without its state the field takes no data.
  if (tFDItem* man = Field->ManNode()) {
    tFDItemDS* s = StateOf(man);
    if (s == nullptr) return false;
    switch (Field->ManKind) {
      case kManOnSetChange:
        if (!(s->Flags & kDsNewSet)) return false;
        break;
      case kManOnRecChange:
        if (!(s->Flags & kDsNewRecord)) return false;
        break;
      case kManAfterAll:
        if (!(s->Flags & kDsLastRecord)) return false;
        break;
      default: break;
    }
  }
  // This node must have been built. If a field of it is named, that field must hold data in the
  // current record; otherwise the node needs a nonzero item number.
  if (tFDItem* ce = Field->CENode()) {
    tFDItemDS* s = StateOf(ce);
    if (s == nullptr || !(s->Flags & kDsBuilt)) return false;
    if (!Field->CEField.empty()) {
      // 0 means not looked up yet and -1 not found, so a missing name is searched for only once.
      if (CEFieldNo == 0) {
        dblayer::TSubSchema* table = ce->Table();
        const int n = table != nullptr ? requests::FieldNumEx(table, Field->CEField) : -1;
        CEFieldNo = n > 0 ? n : -1;
      }
      if (CEFieldNo < 0 || s->Record == nullptr || !s->Record->DataExist(CEFieldNo)) return false;
    } else if (s->ItemNum() == 0) {
      return false;
    }
  }
  return true;
}

void tFFElDS::TuningData() {
  // On a line that locks data, a filled field keeps its value until it is handed out. On other
  // lines it is filled anew at each call for which NeedFieldData agrees.
  if ((!HasData || !Exec->LineLocksData(Field->OwnStr())) && NeedFieldData()) {
    FillPrnData();
    if (HasData) LockDataNode();
  }
}

void tFFElDS::FormatValue(uint8_t type, const void* value, uint32_t flags) {
  // The raw value is kept in ValueBuf for CurrentValue. A value already there is not copied onto
  // itself, and the length is limited to the buffer's size.
  if (type != dblayer::ftAsciz && type != dblayer::ftMemo && value != ValueBuf.data()) {
    const uint32_t len = std::min<uint32_t>(ValueLen != 0 ? ValueLen : dblayer::FixedTypeWidth(type),
                                            static_cast<uint32_t>(ValueBuf.size()));
    if (len > 0) std::memcpy(ValueBuf.data(), value, len);
  }
  // Only a date that may be cut on the right, in a field 6 to 9 wide, is set to width 8. In all
  // other cases the value is formatted without a cut, and ExtractPartData does the cutting later.
  if ((flags & kPfNoCutRight) || type != dblayer::ftDate || Width < 6 || Width > 9)
    flags |= kPfNoCutRight;
  else
    Width = 8;
  WriteString(dblayer::ValueToText(type, ValueBuf.empty() ? value : ValueBuf.data(), Width, flags, {}, Decimals));
}

void tFFElDS::FillParam() {
  auto* param = static_cast<tRFParam*>(Field);
  tFDCollection* nodes = Exec->form_->Nodes();
  project::tGParamReply reply;
  ParamFI(nodes, nodes->Node(0), project::kGpAddress, param->Text, 0, project::GetGParamProc(), reply);
  // Nothing is written, so HasData stays false as FillPrnData left it.
  if (reply.Address == nullptr) return;
  if (ValueType == dblayer::ftCode) {
    project::tGParamReply spec;
    ParamFI(nodes, nodes->Node(0), project::kGpSpec, param->Text, 0, project::GetGParamProc(), spec);
    Decimals = static_cast<uint8_t>(static_cast<uint32_t>(spec.Number) >> 16);
  }
  if (ValueType == dblayer::ftAsciz || ValueType == dblayer::ftMemo) {
    const char* text = static_cast<const char*>(reply.Address);
    // The length is bounded by ValueLen, or by 65535 when that is 0, so the text need not end in a
    // zero within its declared length.
    std::string value(text, strnlen(text, ValueLen != 0 ? ValueLen : 65535));
    while (!value.empty() && value.back() == ' ') value.pop_back();
    // An empty memo counts as no data, whereas an empty string is still written.
    if (ValueType == dblayer::ftMemo && value.empty()) return;
    WriteString(value);
    return;
  }
  FormatValue(ValueType, reply.Address, Field->PrintFlags);
}

void tFFElDS::FillCalc() {
  auto* calc = static_cast<tRFCalc*>(Field);
  try {
    // The code is kept after the first record, as for the print condition.
    if (!CalcCode) CalcCode = Exec->Engine().Compile(*Exec, calc->Text);
    CalcValue = Exec->Engine().Run(*Exec, *CalcCode);
  } catch (const core::EUserInterrupt&) {
    throw;
  } catch (const std::exception& e) {
    core::Raise(core::Exception(
        core::Format("Ошибка при вычислении поля №%d, в строке №%d:\r\n", FieldNo1, LineNo) + e.what()));
  }
  uint32_t flags = Field->PrintFlags;
  // Null, and zero without kPfShowZero, print as an empty text. CalcValue is left alone, so
  // CurrentValue still gives the 0 to other formulas.
  if (CalcValue.Type == tFormulaValue::kNull ||
      (CalcValue.Type == tFormulaValue::kNumber && CalcValue.Number == 0 && !(flags & kPfShowZero))) {
    WriteString({});
    return;
  }
  if (!(flags & kPfNoCutRight) && !(flags & kPfNoCutBottom)) flags |= kPfNoCutRight;
  if (CalcValue.Type == tFormulaValue::kNumber) {
    uint8_t raw[16] = {};
    // An extended number has 10 significant bytes; the rest of the buffer stays zero.
    std::memcpy(raw, &CalcValue.Number, 10);
    WriteString(dblayer::ValueToText(dblayer::ftExtended, raw, Width, flags, {}, Decimals));
  } else {
    WriteString(CalcValue.Text);
  }
}

void tFFElDS::FillValue() {
  auto* value = static_cast<tRFValue*>(Field);
  tFDItemDS* s = StateOf(value->SrcNode());
  dblayer::TSubSchema* table = value->SrcNode() != nullptr ? value->SrcNode()->Table() : nullptr;
  // The lookup by name is done once, and its result serves all later records.
  if (!Resolved) {
    Resolved = true;
    // The name "Текст" stands for the record's attached stream, not for a column, so no field
    // number is sought.
    IsText = core::SameText(value->DBField, "Текст");
    if (!IsText && table != nullptr) FieldNo = requests::FieldNumEx(table, value->DBField);
  }
  if (s == nullptr || s->Record == nullptr) return;
  if (IsText || IsPhoto) {
    // The stream is handed over as a whole; without one the field stays without data.
    core::Owned<core::tStream> stream = dblayer::GetBinDataStream(s->Record);
    if (stream) AssignStream(std::move(stream));
    return;
  }
  if (FieldNo <= 0 || FieldNo > s->Record->FieldNum()) return;
  dblayer::tIARecord& rec = *s->Record;
  const uint8_t type = rec.FieldType(FieldNo);
  std::vector<uint8_t>& buf = Scratch;
  // A 4-byte field gets 32 zeroed bytes and a 100-byte one 116, so a text of full length is still
  // followed by a zero.
  buf.assign(std::max<uint32_t>(rec.FieldLen(FieldNo), 16) + 16, 0);
  rec.GetField(FieldNo, buf.data());
  if (type == dblayer::ftAsciz || type == dblayer::ftMemo) {
    std::string text(reinterpret_cast<const char*>(buf.data()), strnlen(reinterpret_cast<const char*>(buf.data()), buf.size()));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (type == dblayer::ftMemo && text.empty()) return;
    WriteString(text);
    return;
  }
  // The print size is adapted to the type. A date narrower than 8 gets its full size, a time is at
  // most 8 wide, a code takes its decimals from the upper half of the specification and has width
  // 0. These changes last until Prepare resets them.
  switch (type) {
    case dblayer::ftDate:
      if (Width < 8) Width = static_cast<uint8_t>(rec.FullSize(FieldNo));
      break;
    case dblayer::ftTime:
      if (Width > 8) Width = 8;
      break;
    case dblayer::ftCode:
      Decimals = static_cast<uint8_t>(rec.FieldSpecific(FieldNo) >> 16);
      Width = 0;
      break;
    case dblayer::ftBinary: Decimals = static_cast<uint8_t>(rec.FieldLen(FieldNo) - 1); break;
    default: break;
  }
  // ValueLen becomes the size of the whole scratch buffer, so ValueBuf must be at least as large
  // for FormatValue to copy all of it.
  if (ValueBuf.size() < buf.size()) ValueBuf.resize(buf.size());
  ValueLen = static_cast<uint32_t>(buf.size());
  ValueType = type;
  FormatValue(type, buf.data(), Field->PrintFlags);
}

void tFFElDS::FillGroupTotal() {
  auto* total = static_cast<tRFGroupTotal*>(Field);
  tFDItemDS* source = StateOf(total->SrcNode());
  std::vector<uint8_t> scratch;
  void* buffer;
  if (ValueBuf.empty()) {
    scratch.assign(ValueLen + 16, 0);
    buffer = scratch.data();
  } else {
    // The previous group's total is cleared first; if the source node has no state, the zeros are
    // what gets formatted.
    std::fill(ValueBuf.begin(), ValueBuf.end(), 0);
    buffer = ValueBuf.data();
  }
  dblayer::TSubSchema* table = total->SrcNode() != nullptr ? total->SrcNode()->Table() : nullptr;
  if (FieldNo == 0 && table != nullptr) FieldNo = requests::FieldNumEx(table, total->DBField);
  // A field that was not found has a number below 1 and is passed as 0.
  if (source != nullptr)
    source->CalcAggrFunc(StateOf(total->GrpNode()), static_cast<uint16_t>(std::max(FieldNo, 0)), buffer, total->TotalKind);
  if (ValueType == dblayer::ftCode && table != nullptr && FieldNo > 0)
    Decimals = static_cast<uint8_t>(dblayer::FieldSpec(table, FieldNo) >> 16);
  if (ValueType == dblayer::ftAsciz || ValueType == dblayer::ftMemo) {
    const char* text = static_cast<const char*>(buffer);
    WriteString(std::string(text, strnlen(text, ValueLen)));
    return;
  }
  if (total->TotalKind == kTotSum && ValueType == dblayer::ftComp) {
    // A sum of whole numbers: whole figures as the field's own type shows them, past 32 bits too.
    WriteString(dblayer::FieldFunToText(dblayer::FieldType(table, FieldNo), kTotSum, buffer, Width,
                                        Field->PrintFlags | kPfNoCutRight, Decimals));
    return;
  }
  // When the total was computed in ValueBuf itself, FormatValue recognises the address and skips
  // the copy.
  FormatValue(ValueType, buffer, Field->PrintFlags);
}

void tFFElDS::FillPrnData() {
  // Both buffers are emptied and HasData is cleared before the choice by kind, so a branch that
  // writes nothing leaves the field without data.
  OwnData.FreeData();
  if (PartData) PartData->FreeData();
  HasData = false;
  switch (Kind) {
    case kNull:
    case kPageBreak:
      WriteString({});
      // The text is empty, yet the field must not count as blank: LockDataNode would discard it on
      // a conditional body line.
      Blank = false;
      return;
    case kReport:
      try {
        Exec->ExecAddRwf(*this);
      } catch (const core::EUserInterrupt&) {
        throw;
      } catch (const std::exception& e) {
        core::Raise(core::Exception("Ошибка при выполнении(открытии) подотчета " +
                                    static_cast<tRFReport*>(Field)->ReportName + ".\r" + e.what()));
      }
      break;
    case kPicture: {
      const std::string name = SubRWFFileName(Exec->form_, static_cast<tRFPicture*>(Field)->Text);
      AssignStream(core::Owned<core::tStream>(new core::tDosStream(name, core::kOpenReadShareRead)));
      break;
    }
    case kPart: {
      auto* source = static_cast<tFFElDS*>(static_cast<tRFPartValue*>(Field)->SrcField()->DataState);
      if (Field->PrintFlags & kPfNoCutBottom) {
        // With kPfNoCutBottom the part takes all the remaining text at once; otherwise it takes
        // one piece of its own width. The move bypasses WriteString, so HasData is set by hand.
        tPrnData::MoveData(OwnData, *source->PartData);
        HasData = true;
      } else {
        bool blank = false;
        WriteString(source->PartData->ExtractPartData(Width, Field->PrintFlags, Field->WordWrap != 0, blank));
      }
      // Once neither buffer of the source holds unread text, the source is marked as used up and
      // can be filled for the next record.
      if (!source->PartData->ExistData() && !source->OwnData.ExistData()) source->HasData = false;
      break;
    }
    case kStr:
    case kException: WriteString(static_cast<tARFStr*>(Field)->Text); break;
    case kParam: FillParam(); break;
    case kCalc: FillCalc(); break;
    case kShName: {
      auto* sh = static_cast<tRFShName*>(Field);
      dblayer::TSubSchema* table = sh->SrcNode() != nullptr ? sh->SrcNode()->Table() : nullptr;
      const int n = table != nullptr ? requests::FieldNumEx(table, sh->DBField) : -1;
      // A name not found in the table is printed as it was entered.
      WriteString(n > 0 ? requests::FieldNameEx(table, n) : sh->DBField);
      break;
    }
    case kFlName: {
      auto* fl = static_cast<tRFFlName*>(Field);
      dblayer::TSubSchema* table = fl->SrcNode() != nullptr ? fl->SrcNode()->Table() : nullptr;
      const int n = table != nullptr ? requests::FieldNumEx(table, fl->DBField) : -1;
      std::string title = n > 0 ? core::ConvertCStr(requests::FieldTitleEx(table, n)) : std::string();
      // The name is the fallback for a field without a title, and the entered name for a field not
      // found.
      if (title.empty()) title = n > 0 ? requests::FieldNameEx(table, n) : fl->DBField;
      WriteString(title);
      break;
    }
    case kValue: FillValue(); break;
    case kNumber: {
      tFDItemDS* s = StateOf(static_cast<tRFNumber*>(Field)->SrcNode());
      // A node without a state gives number 0.
      const int32_t recno = s != nullptr ? s->RecNo : 0;
      uint8_t raw[4];
      std::memcpy(raw, &recno, 4);
      FormatValue(dblayer::ftLongInt, raw, Field->PrintFlags);
      break;
    }
    case kTotal: FillGroupTotal(); break;
    case kOther: break;
  }
  // When other fields print parts of this value, the text went to PartData. This field takes the
  // first piece for itself and leaves the rest to them. A photo is not cut into pieces.
  if (PartData && !IsPhoto) {
    bool blank = false;
    OwnData.WriteString(PartData->ExtractPartData(Width, Field->PrintFlags, Field->WordWrap != 0, blank));
  }
  Blank = OwnData.EmptyData();
}

void tFFElDS::LockDataNode() {
  if (!Exec->LineLocksData(Field->OwnStr())) return;
  // A conditional body line drops a blank value and takes no lock, so it does not hold its node
  // back.
  if (Field->OwnStr()->StrKind == kStrCondBody && Blank) {
    OwnData.FreeData();
    HasData = false;
    return;
  }
  Locked = true;
  tFDItemDS* s = StateOf(Field->ManNode());
  if (s == nullptr) return;
  // Set changes and the last record share the set counter; record changes have their own.
  // UnLockDataNode must undo the same choice.
  switch (Field->ManKind) {
    case kManOnSetChange:
    case kManAfterAll: ++s->SetLocks; break;
    case kManOnRecChange: ++s->RecLocks; break;
    default: break;
  }
}

void tFFElDS::UnLockDataNode() {
  // The lock is released only after the value has been handed out, so callers settle HasData
  // before calling this. Clearing Locked prevents a second decrement.
  if (!Locked || HasData) return;
  Locked = false;
  tFDItemDS* s = StateOf(Field->ManNode());
  if (s == nullptr) return;
  switch (Field->ManKind) {
    case kManOnSetChange:
    case kManAfterAll:
      // The check keeps the counter from going below zero.
      if (s->SetLocks != 0) --s->SetLocks;
      break;
    case kManOnRecChange:
      if (s->RecLocks != 0) --s->RecLocks;
      break;
    default: break;
  }
}

std::string tFFElDS::GetFieldStr() {
  if (!HasData) return {};
  // An exception field whose condition holds raises its text as an error. The text is cut to the
  // field's width, and each line gets the centring mark in front.
  if (Kind == kException && CondResult) {
    const std::string& text = static_cast<tRFException*>(Field)->Text;
    std::string message;
    const char* p = text.c_str();
    while (p != nullptr && *p != 0) {
      const char* before = p;
      std::string line = dblayer::MemoToStr(p, Width, Field->PrintFlags);
      if (!message.empty()) message += "\r\n";
      message += kCentreMark;
      message += line;
      // A cutter that did not advance would otherwise repeat the same line forever.
      if (p == before) break;
    }
    core::Raise(core::Exception(message));
  }
  const uint32_t flags = Field->PrintFlags;
  bool blank = false;
  std::string piece = OwnData.ExtractPartData(Width, flags, Field->WordWrap != 0, blank);
  // Trailing blanks in memory do not count as a remainder, so they cause neither an extra line nor
  // an overflow mark.
  const bool remains = OwnData.ExistData() && !OwnData.EmptyData();
  if (!remains) HasData = false;
  if (remains && (flags & kPfOverflowMark) && !(flags & kPfNoCutBottom) && !blank) {
    if (Width == 0) {
      piece.assign(1, kOverflowMark);
    } else {
      // The padding brings the mark into the last column: with width 5, "Hi" becomes "Hi", two
      // spaces and the mark, while "Hello" loses its last letter to it.
      if (piece.size() < Width) piece.append(Width - piece.size(), ' ');
      piece[Width - 1] = kOverflowMark;
    }
  }
  // A field that may not continue downwards is finished after one piece, whatever text is left.
  if (!(flags & kPfNoCutBottom)) HasData = false;
  UnLockDataNode();
  return piece;
}

core::Owned<core::tStream> tFFElDS::GetFieldImg() {
  if (!HasData) return nullptr;
  // The whole image goes out in one call, so the field is done and its lock can be released at
  // once.
  core::Owned<core::tStream> stream = OwnData.ExtractImg();
  HasData = false;
  UnLockDataNode();
  return stream;
}

tFormulaValue tFFElDS::CurrentValue() const {
  // The result of a formula comes first, with its own type, regardless of how it was printed.
  if (CalcValue.Type != tFormulaValue::kNull) return CalcValue;
  tFormulaValue v;
  if (!ValueBuf.empty() && NumericType(ValueType)) {
    std::vector<uint8_t> raw(16, 0);
    // If the conversion fails, the text below is returned.
    if (dblayer::NumericConvert(ValueBuf.data(), ValueType, raw.data(), dblayer::ftExtended)) {
      v.Type = tFormulaValue::kNumber;
      std::memcpy(&v.Number, raw.data(), 10);
      return v;
    }
  }
  v.Type = tFormulaValue::kText;
  // The full text in memory is returned, including pieces already printed; data held in a stream
  // give an empty text.
  v.Text = OwnData.Stream ? std::string() : OwnData.Text;
  return v;
}

}  // namespace reportwriter
