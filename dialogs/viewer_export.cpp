// The text viewer's export to a target.
#include "dialogs/viewer_export.h"

#include <algorithm>
#include <string>

#include "core/code_pages.h"

namespace dialogs {

namespace {

tExportResult CopyText(TTextBrowser& b, cellui::tExport* target, intptr_t source);

}  // namespace

cellui::tAbsExportProtocoler* OwnExportLogger(cellui::tView* view) {
  if (view == nullptr) return nullptr;
  cellui::tEvent_GetExportProtocoler rec;
  rec.Source = view;
  core::SendEvent(view, cellui::kEvGetExportProtocoler, &rec);
  if (rec.Failed && rec.Result != nullptr) {
    rec.Result->Unlock();
    return nullptr;
  }
  return rec.Result;
}

tExportResult ExportViewText(cellui::tView* view, std::string_view target_name,
                             const std::function<tExportResult(cellui::tExport*, intptr_t)>& copy) {
  cellui::tExport* target = nullptr;
  if (target_name.empty()) {
    if (ExportTargetChooser()) target = ExportTargetChooser()();
  } else if (cellui::tAbsExpMaster* master = cellui::ExportMaster()) {
    target = master->GetFromName(target_name);
  }
  if (target == nullptr) return tExportResult::kNoTarget;
  cellui::tAbsExportProtocoler* log = OwnExportLogger(view);
  if (log == nullptr) {
    if (!target->PrepareForImport(view)) return tExportResult::kRefused;
    return copy(target, 0);
  }
  core::tSObject* held = log;
  tExportResult result = tExportResult::kRefused;
  try {
    log->SetExporter(target);
    if (log->StartExport()) {
      if (cellui::tExport* chosen = log->GetExporter()) target = chosen;
      if (target->PrepareForImport(view)) result = copy(target, reinterpret_cast<intptr_t>(view));
    }
    if (result == tExportResult::kDone) log->FinishExport();
    else log->CancelExport();
  } catch (...) {
    log->CancelExport();
    cellui::UnlockExportProtocoler(held);
    throw;
  }
  cellui::UnlockExportProtocoler(held);
  return result;
}

tExportResult ViewerExport(TTextBrowser& b, std::string_view target_name) {
  return ExportViewText(&b, target_name, [&](cellui::tExport* target, intptr_t source) {
    return CopyText(b, target, source);
  });
}

namespace {

// The block, or the whole text, line by line into the prepared target, which is closed with
// `source` as the export's source (0: none to log it by).
tExportResult CopyText(TTextBrowser& b, cellui::tExport* target, intptr_t source) {
  const bool block = (b.Flags & bfBlockShown) != 0;
  const int64_t size = b.StreamSize();
  const int64_t from = block ? std::clamp<int64_t>(std::min(b.BlockStart, b.BlockEnd), 0, size) : 0;
  const int64_t to = block ? std::clamp<int64_t>(std::max(b.BlockStart, b.BlockEnd), 0, size) : size;
  tExportResult result = tExportResult::kDone;
  // The view's reading place is its own: put back whatever happens.
  const int64_t kept = b.TextPos();
  target->SetVisible(true);
  b.SeekText(from);
  while (b.TextPos() < to && result == tExportResult::kDone) {
    const int64_t start = b.TextPos();
    std::string raw;
    const bool ended = b.ReadNotFilteredLine(raw);
    if (b.TextPos() <= start) break;  // nothing read: the stream ended early
    // A UTF-8 file is shown in the code page, and its text goes out in it too.
    if (b.ShowsUtf8()) raw = core::Utf8ToOem(raw);
    std::string line;
    line.reserve(raw.size() + 2);
    for (char c : raw) {
      if (c == '\t') line.append(8, ' ');
      else line.push_back(c);
    }
    if (ended) line += "\r\n";
    const int64_t reached = std::min(b.TextPos(), to);
    if (!target->ImportChar(line) || !target->StepProgress(float(double(reached) / double(to))))
      result = tExportResult::kCancelled;
  }
  b.SeekText(kept);
  target->CloseImport(source, 0);
  return result;
}

}  // namespace

}  // namespace dialogs
