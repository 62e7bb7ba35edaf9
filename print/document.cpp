/*
 * Cuts a stream of text lines into pages, keeping each block of lines on one page. Text gathers in
 * Cluster through SetStrToCluster, HackersPrint passes the block to SetCluster, and that either
 * draws it at CurLine or calls BreakPage, which closes the page and places the block on the next.
 * Header and footer text takes the same path: an event goes to the owner, whose handler adds text
 * while State says which limits apply. Activate must come first, because SetCluster draws nothing
 * in the inactive state.
 */
#include "print/document.h"

namespace print {

VT_DEFINE_CLASS(grTObject, core::tSObject, 0)
VT_DEFINE_CLASS(grTCluster, grTObject, 0)
VT_DEFINE_CLASS(grTPage, grTObject, 0)
VT_DEFINE_CLASS(grTAbsDoc, grTObject, 0)

namespace {
constexpr std::string_view kLineEnd = "\r\n";
}  // namespace

tPrintSettings& PrintSettings() {
  static tPrintSettings settings;
  return settings;
}

void grTCluster::AddStr(std::string_view line) {
  if (Count == 0) {
    Text.assign(line);
    Count = 1;
    return;
  }
  Text.append(kLineEnd).append(line);
  ++Count;
}

void grTCluster::AppLastStr(std::string_view piece) {
  Text.append(piece);
  if (Count == 0) Count = 1;
}

void grTCluster::ClearCluster() {
  Text.clear();
  Count = 0;
}

std::unique_ptr<grTCluster> grTCluster::CopyCluster() const {
  if (Status != 0) return nullptr;
  auto copy = std::make_unique<grTCluster>();
  copy->Count = Count;
  copy->Text = Text;
  return copy;
}

grTPage::grTPage() : SizePage(PrintSettings().PageLength), FormFeed(PrintSettings().PageFeed) {}

grTAbsDoc::grTAbsDoc(tPageEvent page_event, tWriteString write_string)
    : WriteString(write_string), PageEvent(page_event) {
  Cluster = std::make_unique<grTCluster>();
  if (!WriteString) {
    Status = kDocNoWriter;
    return;
  }
  Page = std::make_unique<grTPage>();
  Page->BeginTop = 1;
  Page->BeginUser = 1;
  Page->BeginBottom = static_cast<uint8_t>(Page->SizePage - 1);
}

grTAbsDoc::~grTAbsDoc() = default;

bool grTAbsDoc::Valid(uint16_t command) {
  if (command != kDocValidCommand) return true;
  if (!WriteString) {
    Status = kDocNoWriter;
  } else if (!Page) {
    Status = kDocNoPage;
  } else if (!Cluster || Cluster->Status != 0) {
    Status = kDocBadCluster;
  }
  return Status == 0;
}

void grTAbsDoc::Write(std::string_view text) { WriteString(text); }

void grTAbsDoc::Fire(uint16_t event) {
  if (PageEvent) PageEvent(event);
}

void grTAbsDoc::Activate() {
  if (Status != 0 || !Valid(kDocValidCommand)) return;
  if (State != kDocInactive) {
    Status = kDocNotInactive;
    return;
  }
  if (Page->FormFeed == kFeedAtStart) Write(kPageSeparator);
  if (Status != 0) return;
  if (Options & kOptFirstHeader) {
    // State changes before the event, so that text the handler adds is checked against the
    // header's limits, not the body's.
    State = kDocPageHeader;
    Fire(kDocPageHeader);
    if (Status != 0) return;
  }
  State = kDocBody;
}

void grTAbsDoc::Deactivate() {
  if (Status != 0 || State != kDocBody) return;
  Closing = true;
  if (Options & kOptLastFooter) {
    State = kDocPageFooter;
    Fire(kDocPageFooter);
  }
  if (Status == 0 && Page->FormFeed == kFeedAtEnd) Write(kPageSeparator);
  Closing = false;
  ReInit();
}

void grTAbsDoc::ReInit() {
  State = kDocInactive;
  CurPage = 1;
  CurLine = 1;
}

void grTAbsDoc::SetStrToCluster(std::string_view text) {
  if (Status != 0) return;
  if (AppendMode) {
    Cluster->AppLastStr(text);
  } else {
    Cluster->AddStr(text);
  }
  Status = Cluster->Status;
  HackersPrint();
}

void grTAbsDoc::SetContinuity(bool on) {
  Continuity = on;
  HackersPrint();
}

// Prints the gathered block unless Continuity holds it. The block is kept when placing it fails,
// and cleared otherwise so that it is not printed twice.
void grTAbsDoc::HackersPrint() {
  if (Status != 0 || Continuity || Cluster->GetCardReal() < 1) return;
  SetCluster(*Cluster);
  if (Status == 0) Cluster->ClearCluster();
}

void grTAbsDoc::NewPage() {
  if (Status != 0 || !Page) return;
  if (Page->SizePage == kRollPage) {
    CurLine = kRollPage;
    return;
  }
  // A page without a footer line ends where the page-full test puts its limit.
  const int32_t end = Page->BeginBottom != 0 ? Page->BeginBottom : Page->SizePage;
  if (Options & kOptMoveToBottom) {
    MoveTo(end);
  } else {
    CurLine = end;
  }
}

bool grTAbsDoc::DrawCluster(grTCluster& block) {
  std::string text = block.Text;
  text.append(kLineEnd);
  Write(text);
  return true;
}

bool grTAbsDoc::MoveTo(int32_t line) {
  if (Status != 0) return false;
  while (CurLine < line) {
    Write(Page->EmptyStr);
    ++CurLine;
    if (Status != 0) return false;
  }
  return true;
}

bool grTAbsDoc::NeedNewPage(int32_t lines) const {
  if (Page->SizePage == kRollPage) return CurLine == kRollPage;
  const int32_t limit = Page->BeginBottom != 0 ? Page->BeginBottom : Page->SizePage;
  // With the limit at 65, one line at CurLine 64 still fits (65 is not above 65); at CurLine 65 it
  // needs a new page.
  return CurLine + lines > limit;
}

void grTAbsDoc::SetCluster(grTCluster& block) {
  if (Status != 0 || !Page) return;
  // Counted in 32 bits: a block of more than 255 lines is too long for any page, never
  // taken for a short one.
  const int32_t n = block.GetCardReal();
  if (n == 0) return;
  const grTPage& page = *Page;
  const bool roll = page.SizePage == kRollPage;
  switch (State) {
    case kDocPageHeader:
      if (!roll) {
        if (page.BeginTop == 0 || CurLine + n > page.SizePage) {
          Status = kDocHeaderNoRoom;
          return;
        }
        if ((Options & kOptMoveToTop) && !MoveTo(page.BeginTop)) {
          if (Status == 0) Status = kDocHeaderNoRoom;
          return;
        }
      }
      break;
    case kDocPageFooter:
      if (!roll) {
        if (page.BeginBottom == 0) {
          Status = kDocNoFooterLine;
          return;
        }
        if ((Options & kOptMoveToBottom) && !MoveTo(page.BeginBottom)) return;
        // CurLine + n is the line after the footer, so on a 66-line page a two-line footer at 65
        // gives 67 and just fits.
        if (CurLine + n > page.SizePage + 1) {
          Status = kDocFooterPastEnd;
          return;
        }
      }
      break;
    case kDocBody:
      if (!roll) {
        if ((Options & kOptMoveToUser) && !MoveTo(page.BeginUser)) return;
        if (page.SizePage - page.BeginUser < n ||
            (page.BeginBottom != 0 && page.BeginBottom - page.BeginUser < n)) {
          Status = kDocBlockTooLong;
          return;
        }
      }
      if (NeedNewPage(n)) {
        BreakPage(block, n);
        return;
      }
      break;
    default:
      return;
  }
  if (DrawCluster(block) && !roll) CurLine += n;
}

void grTAbsDoc::BreakPage(grTCluster& block, int32_t lines) {
  // The block is usually Cluster itself, and the footer and header handlers fill Cluster with
  // their own text, so a copy is taken before it is cleared.
  std::unique_ptr<grTCluster> moved = block.CopyCluster();
  Cluster->ClearCluster();
  const uint16_t footer_option = CurPage == 1 ? kOptFirstFooter : kOptNextFooters;
  if (Options & footer_option) {
    State = kDocPageFooter;
    Fire(kDocPageFooter);
  }
  if (Status == 0) {
    // CurPage goes up after the footer and before the header, so each handler sees the number of
    // the page it is writing on.
    CurLine = 1;
    ++CurPage;
    if (Page->FormFeed != kFeedNone) {
      std::string separator = kPageSeparator;
      if (Options & kOptSeparatorLineEnd) separator.append(kLineEnd);
      Write(separator);
    }
  }
  if (Status == 0 && (Options & kOptNextHeaders)) {
    State = kDocPageHeader;
    Fire(kDocPageHeader);
  }
  if (Status == 0) {
    State = kDocBody;
    // The header may have used up the room; the error stops SetCluster below from breaking page
    // after page.
    if (NeedNewPage(lines)) Status = kDocBlockTooLong;
  }
  if (moved) SetCluster(*moved);
}

}  // namespace print
