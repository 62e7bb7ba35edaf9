// The text viewer's export to a target.
#include "dialogs/viewer_export.h"

#include <algorithm>
#include <string>

#include "core/code_pages.h"

namespace dialogs {

tExportResult ViewerExport(TTextBrowser& b, std::string_view target_name) {
  cellui::tExport* target = nullptr;
  if (target_name.empty()) {
    if (ExportTargetChooser()) target = ExportTargetChooser()();
  } else if (cellui::tAbsExpMaster* master = cellui::ExportMaster()) {
    target = master->GetFromName(target_name);
  }
  if (target == nullptr) return tExportResult::kNoTarget;
  if (!target->PrepareForImport(&b)) return tExportResult::kRefused;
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
  target->CloseImport(0, 0);
  return result;
}

}  // namespace dialogs
