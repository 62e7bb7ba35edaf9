// Line forming: the document's set-up, the choice of the line printed in a round, a line made
// of its fields' pieces with their font and position commands, and the page events.
#include <charconv>

#include "reportwriter/embed_binary.h"
#include "reportwriter/rwf_exec.h"

namespace reportwriter {

namespace {

// Sets up the print document and feeds it one line at a time. PreparePDoc creates the document, so
// it has to run before the other steps, which write through doc_. FormOneStr picks the line to
// print, DoFormStr joins the text its fields return from AddStrFld, and PageStart puts the heading
// lines on a new page. They work together through state kept between calls: HasData on a field,
// InBlock and Printed on a line, and CurFont, the font the output stands in.
constexpr uint32_t kPfDontPrint = 0x8000;
constexpr uint32_t kPfSqueezeEmpty = 0x80000000u;
constexpr uint8_t kStrKeepOverflow = 0x1;  // a line whose field runs on stays with its rest
constexpr uint8_t kStrKeepNext = 0x2;      // "Не отрывать от следующей строки"
constexpr uint16_t kFontAttrBits = 0x0FFF;
constexpr uint16_t kFontDoubleHeight = 0x2;
// For bit i: the clearing command at 6i, the setting command at 6i + 3.
constexpr const char kFontCommands[] = "CCNCNDCDHDHGCDWDWDCDBDBLCEMEMPCITITLCUDUDLCSSSBSCSSSPSDRFNLQPICELTROMSNS";
// The vertical shift of a text line placed half or whole a line up or down, in millimetres.
constexpr double kLineShift = 3.175;
constexpr double kDoubleLineShift = 6.35;

constexpr uint32_t Kind(uint8_t kind) { return 1u << kind; }

// A number as the markup writes it: fixed decimals and "." whatever the locale.
std::string Fixed(double value, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::string Command(std::string_view name, std::string_view param = {}) {
  std::string c;
  c.reserve(5 + param.size());
  c.append("#").append(name).append(param).append("#");
  return c;
}

int FooterLines(const tFSCol& form) {
  int n = 0;
  for (int i = 0; i < form.Count(); ++i)
    if (form.Line(i)->StrKind == kStrPageFooter) ++n;
  return n;
}

bool HasLineOf(const tFSCol& form, uint8_t kind) {
  for (int i = 0; i < form.Count(); ++i)
    if (form.Line(i)->StrKind == kind) return true;
  return false;
}

}  // namespace

// Tells whether a line takes part in the ordinary round. A table header does so just until its
// first printing; after that FormHeadStr repeats it at page starts.
bool tRWFExec::LineLocksData(const tFFStr* line) const {
  if (line == nullptr) return false;
  if (line->StrKind == kStrBody || line->StrKind == kStrCondBody) return true;
  if (line->StrKind != kStrTableHeader) return false;
  auto* state = static_cast<tFFStrDS*>(line->DataState);
  return state != nullptr && !state->Printed;
}

void tRWFExec::PreparePDoc() {
  MaxWidth = 0;
  for (int i = 0; i < form_->Count(); ++i) {
    int32_t sum = 0;
    tFFStr* line = form_->Line(i);
    for (int f = 0; f < line->Count(); ++f)
      if (tARField* field = line->Field(f)) sum += field->Width;
    MaxWidth = std::max(MaxWidth, sum);
  }
  // The widest line counts, but no more than 80: fields of 30 and 60 make 90 and give 80.
  // PageStart places the page number by this width.
  MaxWidth = std::min<int32_t>(MaxWidth, 80);
  // The old document goes before the new one is built; assignment alone would have both alive for
  // a moment.
  doc_.reset();
  doc_ = std::make_unique<print::grTAbsDoc>(print::grTAbsDoc::tPageEvent::Of<&tRWFExec::PrintRpForm>(this),
                                            print::grTAbsDoc::tWriteString::Of<&tRWFExec::WriteLine>(this));
  // Both free themselves when the document closes.
  new thEmbedBinaryToPlaneText(doc_.get());
  new thgrdocGetWriteString(doc_.get());
  FirstPage = 1;
  if (dblayer::tMemRecord* params = form_->Nodes()->Params()) {
    const int n = params->FieldFromName(kParFirstPage);
    // The parameter is read only when it is 4 bytes long, because GetField writes straight into an
    // int32_t. Otherwise numbering starts at 1.
    if (n > 0 && params->FieldLen(n) == 4) {
      int32_t value = 0;
      params->GetField(n, &value);
      FirstPage = value;
    }
  }
  doc_->CurPage = FirstPage;
  print::grTPage& page = *doc_->Page;
  const int footers = FooterLines(*form_);
  if (form_->Options & kOptPagingByForm) {
    doc_->Options = print::kOptFirstHeader | print::kOptLastFooter;
    // Table headers don't count here: with neither a page header nor a form header the document
    // gets no header options.
    if (!HasLineOf(*form_, kStrPageHeader) && !HasLineOf(*form_, kStrFormHeader))
      doc_->Options &= static_cast<uint16_t>(~(print::kOptFirstHeader | print::kOptNextHeaders));
    // Computed before SizePage is overwritten with the roll size, since it needs the real page
    // length: 60 rows and 2 footer lines give 58.
    page.BeginBottom = static_cast<uint8_t>(std::max(page.SizePage - footers, 0));
    page.SizePage = print::kRollPage;
    page.FormFeed = print::kFeedNone;
  } else {
    // Here the form's own size comes first, so that BeginBottom follows it; a size of 0 keeps the
    // document's.
    if (form_->PageSize != 0) page.SizePage = form_->PageSize;
    page.BeginBottom = static_cast<uint8_t>(std::max(page.SizePage - footers, 0));
  }
}

// Font and position commands --------------------------------------------------------------------

std::string AppendFontCMD(tFieldFont& current, const tFieldFont& font) {
  // A font marked as kept gives no commands and leaves current as it was.
  if (font.Flags & kFontKeep) return {};
  std::string cmds;
  // Each command goes in front of those already made, so the result reads in reverse: attributes
  // set, attributes cleared, colour, interval, font name. Going from flags 0x1 to 0x2 gives
  // "#DHG##CCN#".
  const auto front = [&](const std::string& c) { cmds.insert(0, c); };
  if (font.Name != current.Name) front(Command("FNT", font.Name));
  if (font.Interval != current.Interval) front(Command("INT", Fixed(static_cast<double>(font.Interval), 3)));
  if (font.Color != current.Color) front(Command("CLR", font.Color));
  const uint16_t was = current.Flags & kFontAttrBits, now = font.Flags & kFontAttrBits;
  for (int bit = 0; bit < 12; ++bit)
    if ((was & (1u << bit)) && !(now & (1u << bit))) front(Command(std::string_view(kFontCommands + 6 * bit, 3)));
  for (int bit = 0; bit < 12; ++bit)
    if (!(was & (1u << bit)) && (now & (1u << bit))) front(Command(std::string_view(kFontCommands + 6 * bit + 3, 3)));
  // Remembering the font is what keeps the next field of the same font free of commands. The
  // caller must therefore output the returned text, or current and the paper disagree.
  current = font;
  return cmds;
}

namespace {

// Builds the commands that go before a piece and hands back in shift the vertical move PosAfter
// has to undo. A picture moves by its own height: PicHeight 1200 with PosKind 1 gives a shift of 6
// and "#LFF-6.00#".
std::string PosBefore(const tARField& f, const tFieldFont& current, bool picture, double& shift) {
  std::string cmds;
  shift = 0;
  if (f.KeepPos) cmds += "#SCP#";
  if (f.PosKind == 3) {
    cmds += "#ZCP#";
  } else if (picture) {
    if (f.PosKind != 2) {
      shift = f.PicHeight / 100.0;
      if (f.PosKind == 1) shift /= 2;
      cmds += Command("LFF", Fixed(-shift, 2));
    }
  } else if (f.PosKind != 0) {
    shift = (current.Flags & kFontDoubleHeight) ? kDoubleLineShift : kLineShift;
    if (f.PosKind == 1) shift /= 2;
    cmds += Command("LFF", Fixed(shift, 2));
  }
  if (f.OffsetY != 0) cmds += Command("LFF", Fixed(f.OffsetY / 100.0, 2));
  if (f.OffsetX != 0) cmds += Command("CFF", Fixed(f.OffsetX / 100.0, 2));
  return cmds;
}

// Undoes the vertical moves of PosBefore, the signs reversed; the horizontal offset is not taken
// back. With KeepPos one restoring command replaces the separate steps.
std::string PosAfter(const tARField& f, bool picture, double shift) {
  if (f.KeepPos) return "#RCP#";
  std::string cmds;
  if (f.PosKind != 3) {
    if (shift != 0) cmds += Command("LFF", Fixed(picture ? shift : -shift, 2));
    if (f.OffsetY != 0) cmds += Command("LFF", Fixed(-f.OffsetY / 100.0, 2));
  }
  return cmds;
}

}  // namespace

std::string tFFElDS::AddStrFld() {
  const bool shown = Field->CondMode == 0 ? (Field->Condition.empty() || CondResult) : CalcExistDataIf();
  if ((Field->PrintFlags & kPfDontPrint) || !shown) {
    // A report field that isn't shown is still run and its text dropped; then its data is
    // released, so that the line doesn't wait for it.
    if (Kind == kReport) GetFieldStr();
    OwnData.FreeData();
    HasData = false;
    UnLockDataNode();
    return {};
  }
  if (Kind == kPageBreak) {
    // Dropping the data along with the break makes one portion of data give one new page, however
    // often the line is formed.
    if (HasData) {
      Exec->Doc()->NewPage();
      OwnData.FreeData();
      HasData = false;
      UnLockDataNode();
    }
    return {};
  }
  std::string text;
  std::string piece;
  const bool picture = IsFieldImage();
  if (picture) {
    core::Owned<core::tStream> stream = GetFieldImg();
    if (stream) {
      const std::string ref = EmbedBinaryStream(Exec->Doc(), *stream);
      if (!ref.empty())
        piece = "#IMG" + Fixed(Field->PicWidth / 100.0, 2) + "," + Fixed(Field->PicHeight / 100.0, 2) + "," + ref + "#";
    }
  } else {
    // Must precede PosBefore, which reads the double height flag from CurFont. The commands stay
    // in the text even when the piece is empty, because CurFont has already changed.
    text = AppendFontCMD(Exec->CurFont, Field->Font);
    piece = GetFieldStr();
    // Padding keeps the following fields in their columns: "abc" in a width of 10 gets 7 spaces.
    if (!(Field->PrintFlags & kPfSqueezeEmpty) && piece.size() < Width) piece.append(Width - piece.size(), ' ');
  }
  if (!piece.empty()) {
    double shift = 0;
    text += PosBefore(*Field, Exec->CurFont, picture, shift);
    text += piece;
    text += PosAfter(*Field, picture, shift);
  }
  return text;
}

// Lines ----------------------------------------------------------------------------------------

bool tRWFExec::LineHasData(int l) {
  tFFStr* line = form_->Line(l);
  for (tFFElDS* s : LineStates[static_cast<size_t>(l)]->Fields) {
    // Fields computed at print time never make a line due by themselves, and in a conditional line
    // neither do blank ones.
    if (!s->HasData || s->Field->StoredManKind() == kManOnPrint) continue;
    if (line->StrKind == kStrCondBody && s->Blank) continue;
    return true;
  }
  return false;
}

// Forms at most one line a call, the first in form order that has data. A line whose field still
// has data after DoFormStr is found again by the next call.
void tRWFExec::FormOneStr() {
  for (int l = 0; l < form_->Count(); ++l) {
    if (!LineLocksData(form_->Line(l)) || !LineHasData(l)) continue;
    DoFormStr(l, false);
    return;
  }
}

void tRWFExec::DoFormStr(int l, bool forced) {
  tFFStr* line = form_->Line(l);
  auto* state = static_cast<tFFStrDS*>(line->DataState);
  // Taken once, before the output: setting Printed below turns the answer to false for a table
  // header. A header repeated at a page start gives false here and so doesn't end the block in
  // progress.
  const bool locks = LineLocksData(line);
  if (locks) state->InBlock = true;
  std::string text;
  bool overflow = false;
  for (tFFElDS* s : state->Fields) {
    text += s->AddStrFld();
    if (s->HasData) overflow = true;
  }
  // The line is tied to the next one in two cases: it is finished, flagged and not the last of the
  // form, or it runs on and its flag keeps it with its rest.
  const bool keep = ((line->StrFlags & kStrKeepNext) && l != form_->Count() - 1 && !overflow) ||
                    (overflow && (line->StrFlags & kStrKeepOverflow));
  if (keep) doc_->SetContinuity(true);
  // Forced lines go out even when empty, which keeps blank page and form header lines in place.
  if (!text.empty() || forced) {
    doc_->SetStrToCluster(text);
    state->Printed = true;
  }
  if (!keep) {
    doc_->SetContinuity(false);
    if (locks)
      for (auto& ls : LineStates) ls->InBlock = false;
  }
  CheckpDocStatus(*doc_);
}

// A table header is repeated only if one of its filled fields shares its managing node with a
// field of a line now in a block.
bool tRWFExec::NeedPrintTableHdrLine(int h) {
  for (tFFElDS* s : LineStates[static_cast<size_t>(h)]->Fields) {
    tARField* field = s->Field;
    if (!s->HasData || field->StoredManKind() == kManOnPrint || s->Blank) continue;
    for (auto& ls : LineStates) {
      if (!ls->InBlock) continue;
      for (tFFElDS* other : ls->Fields)
        if (other->Field->ManNode() == field->ManNode()) return true;
    }
  }
  return false;
}

void tRWFExec::FormHeadStr(uint32_t kinds) {
  for (int l = 0; l < form_->Count(); ++l) {
    tFFStr* line = form_->Line(l);
    if (!(kinds & Kind(line->StrKind))) continue;
    if (line->StrKind != kStrTableHeader) {
      // A table header not yet printed is passed over here; its first printing belongs to
      // FormOneStr.
      DoFormStr(l, true);
    } else if (static_cast<tFFStrDS*>(line->DataState)->Printed && NeedPrintTableHdrLine(l)) {
      DoFormStr(l, false);
    }
  }
}

void tRWFExec::PageStart() {
  // Set before any header is formed, so that header fields can show the new page number.
  SetParam(kParCurrentPage, doc_->CurPage);
  if (doc_->CurPage == FirstPage) {
    FormHeadStr(Kind(kStrPageHeader) | Kind(kStrFormHeader) | Kind(kStrTableHeader));
  } else {
    doc_->SetContinuity(false);
    doc_->SetContinuity(true);
    std::string text = "Страница " + core::Format("%3d", doc_->CurPage);
    // The page number is pushed right to end 10 columns short of MaxWidth, at 70 for a width of
    // 80. On a narrow form it gets no padding.
    const int32_t room = MaxWidth - 10;
    if (static_cast<int32_t>(text.size()) < room) text.insert(0, static_cast<size_t>(room) - text.size(), ' ');
    doc_->SetStrToCluster(text);
    FormHeadStr(Kind(kStrPageHeader) | Kind(kStrTableHeader));
  }
  doc_->SetContinuity(false);
}

}  // namespace reportwriter
