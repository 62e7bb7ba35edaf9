/*
 * Adapts the paginated document to the browsers' document interface. Lines go into doc_, which
 * calls back OnPage for heads and feet and OnWrite for finished text. A failure in a callback is
 * noted in doc_.Status, where an earlier error is never overwritten, and Sync then copies the
 * status to ErrorCode for the browser to see.
 */
#include "print/browser_doc.h"

#include <utility>

namespace print {

tBrowserPagedDoc::tBrowserPagedDoc(tPartWriter parts, browsers::grTPlainDoc::tLineOutput lines,
                                   cellui::tExport* target)
    : parts_(std::move(parts)),
      lines_(std::move(lines)),
      target_(target),
      doc_(print::grTAbsDoc::tPageEvent::Of<&tBrowserPagedDoc::OnPage>(this),
           print::grTAbsDoc::tWriteString::Of<&tBrowserPagedDoc::OnWrite>(this)) {}

// The part writer receives this object, so it can put its lines through PutLine while the page
// event is being handled. An event other than the header counts as the foot.
void tBrowserPagedDoc::OnPage(uint16_t event) {
  if (!parts_) return;
  const uint16_t part = event == kDocPageHeader ? browsers::kDocPageHead : browsers::kDocPageFoot;
  if (!parts_(part, *this) && doc_.Status == 0) doc_.Status = kDocNoWriter;
}

// The export target takes precedence over the line output; with neither, the text is dropped and
// counts as written.
void tBrowserPagedDoc::OnWrite(std::string_view text) {
  bool written = true;
  if (target_ != nullptr) {
    written = target_->ImportChar(text);
  } else if (lines_) {
    written = lines_(text);
  }
  if (!written && doc_.Status == 0) doc_.Status = kDocNoWriter;
}

void tBrowserPagedDoc::Activate() {
  doc_.Activate();
  Sync();
}

void tBrowserPagedDoc::Deactivate() {
  if (doc_.State == kDocInactive) return;
  doc_.Deactivate();
  Sync();
}

void tBrowserPagedDoc::PutLine(std::string_view line) {
  doc_.SetStrToCluster(line);
  Sync();
}

void tBrowserPagedDoc::BeginUnbreakable() { doc_.SetContinuity(true); }

void tBrowserPagedDoc::EndUnbreakable() {
  doc_.SetContinuity(false);
  Sync();
}

std::unique_ptr<browsers::grTAbsDoc> MakeBrowserPagedDoc(
    browsers::grTAbsDoc::tPartWriter parts, browsers::grTPlainDoc::tLineOutput lines,
    cellui::tExport* target) {
  return std::make_unique<tBrowserPagedDoc>(std::move(parts), std::move(lines), target);
}

}  // namespace print
