// Exports of browser lines.
#include "browsers/br_export.h"

#include <utility>

#include "browsers/browser.h"
#include "core/exceptions.h"
#include "dialogs/editor.h"

namespace browsers {

// Sends a browser's lines, split into pages, to an export target. tBrwExpCtx runs in a fixed
// order: Setup finds the target and builds the document, DoExport lets the browser write its body
// into it, and FinishExport closes the target and settles the protocol. In the plain document
// lines go from PutLine to Emit, which calls back into the browser for foot and head at a page
// break. The first non-zero ErrorCode sticks and stops later lines and parts.
grTPlainDoc::grTPlainDoc(tPartWriter parts, tLineOutput output)
    : parts_(std::move(parts)), output_(std::move(output)) {}

void grTPlainDoc::Activate() {
  active_ = true;
  on_page_ = 0;
  // PageLength must be set before this call for the first page to get its head.
  if (PageLength > 0) Part(kDocPageHead);
}

void grTPlainDoc::Deactivate() {
  if (!active_) return;
  if (in_block_) EndUnbreakable();
  if (PageLength > 0 && on_page_ > 0) Part(kDocPageFoot);
  active_ = false;
}

void grTPlainDoc::Part(uint16_t part) {
  if (!parts_ || ErrorCode != 0) return;
  // The writer calls back into PutLine. While this flag is set, its lines bypass a held block, are
  // not counted and cannot start another page break.
  in_part_ = true;
  const bool written = parts_(part, *this);
  in_part_ = false;
  if (!written && ErrorCode == 0) ErrorCode = kDocLineRefused;
}

void grTPlainDoc::BreakPage() {
  Part(kDocPageFoot);
  on_page_ = 0;
  Part(kDocPageHead);
}

void grTPlainDoc::Emit(std::string_view line) {
  if (ErrorCode != 0) return;
  if (!in_part_ && PageLength > 0 && on_page_ >= PageLength) BreakPage();
  if (output_ && !output_(line)) {
    ErrorCode = kDocLineRefused;
    return;
  }
  if (!in_part_) ++on_page_;
}

void grTPlainDoc::PutLine(std::string_view line) {
  if (in_block_ && !in_part_) {
    held_.emplace_back(line);
    return;
  }
  Emit(line);
}

void grTPlainDoc::BeginUnbreakable() { in_block_ = true; }

void grTPlainDoc::EndUnbreakable() {
  in_block_ = false;
  std::vector<std::string> lines = std::move(held_);
  held_.clear();
  // With PageLength 10 and 8 lines written, a block of 3 moves to a new page (11 > 10). A block of
  // 12 fits on no page, so it starts here and Emit splits it.
  if (PageLength > 0 && on_page_ > 0 && on_page_ + int32_t(lines.size()) > PageLength &&
      int32_t(lines.size()) <= PageLength)
    BreakPage();
  for (const std::string& l : lines) Emit(l);
}

namespace {
tPagedDocFactory g_doc_factory = nullptr;
}  // namespace

tPagedDocFactory SetPagedDocFactory(tPagedDocFactory factory) {
  std::swap(g_doc_factory, factory);
  return factory;
}

std::unique_ptr<grTAbsDoc> MakePagedDoc(grTAbsDoc::tPartWriter parts,
                                        grTPlainDoc::tLineOutput lines, cellui::tExport* target) {
  if (g_doc_factory != nullptr) return g_doc_factory(std::move(parts), std::move(lines), target);
  return std::make_unique<grTPlainDoc>(std::move(parts), std::move(lines));
}

tBrwExpCtx::tBrwExpCtx(tBrowser* browser, std::string target_name)
    : Browser(browser), TargetName(std::move(target_name)) {}

tBrwExpCtx::~tBrwExpCtx() {
  if (Protocol != nullptr) {
    core::tSObject* p = Protocol;
    Protocol = nullptr;
    cellui::UnlockExportProtocoler(p);
  }
}

bool tBrwExpCtx::Setup() {
  if (Browser == nullptr) return false;
  Protocol = cellui::GetExportProtocoler(Browser);
  if (!TargetName.empty())
    Target = cellui::ExportMaster() != nullptr ? cellui::ExportMaster()->GetFromName(TargetName)
                                               : nullptr;
  else if (dialogs::ExportTargetChooser())
    Target = dialogs::ExportTargetChooser()();
  if (Target == nullptr) return false;
  if (Protocol != nullptr) {
    Protocol->SetExporter(Target);
    if (!Protocol->StartExport()) return false;
    // The protocol may have switched the target, so the document is built only after this.
    if (cellui::tExport* chosen = Protocol->GetExporter()) Target = chosen;
  }
  if (!Target->PrepareForImport(Browser)) return false;
  Target->SetVisible(true);
  tBrowser* browser = Browser;
  cellui::tExport* target = Target;
  cellui::tAbsExportProtocoler* protocol = Protocol;
  Doc = MakePagedDoc(
      [browser, target, protocol](uint16_t part, grTAbsDoc& doc) {
        return browser->InSideImport(part, doc, target, protocol);
      },
      [target](std::string_view line) { return target->Import(line); }, target);
  return true;
}

void tBrwExpCtx::DoExport() {
  if (Doc == nullptr) return;
  Doc->Activate();
  try {
    if (Browser->InSideImport(kDocBody, *Doc, Target, Protocol)) Success = 1;
  } catch (...) {
    // The page is still ended on an exception. Success stays 0, so FinishExport cancels the
    // protocol.
    Doc->Deactivate();
    throw;
  }
  Doc->Deactivate();
}

void tBrwExpCtx::FinishExport() {
  if (Target != nullptr) {
    Target->SetVisible(false);
    Target->CloseImport(0, 0);
  }
  if (Protocol != nullptr) {
    if (Success)
      Protocol->FinishExport();
    else
      Protocol->CancelExport();
  }
  // Raised last, once target and protocol are settled.
  if (Doc != nullptr && Doc->ErrorCode != 0 && Doc->ErrorCode != kDocLineRefused)
    core::RaiseLogged(kMsgExportError);
}

}  // namespace browsers
