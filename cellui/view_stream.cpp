// The stored form of a view, the sibling references of a group being stored or loaded, and
// the unit's start that registers the stream types.
//
// View, a versioned block (core/object_stream_format.h), little-endian, on disk:
//   version 2: Left, Top, Width, Height, Cursor.X, Cursor.Y (2 each), GrowMode (1),
//              DragMode (1), HelpCtx (2), State & 0xF78F (2), Options (4), EventMask (2),
//              StatusLineID (short string)
//   version 1: the same with Options in 2 bytes
//   no block : version 1 without the identifier (the oldest form)
//   any other version: skipped whole, the view keeps zero fields
// A width or height above the largest screen loads as that.
#include <algorithm>

#include "cellui/cellui.h"
#include "cellui/view_internal.h"
#include "core/object_stream_format.h"
#include "core/stream_registry.h"

namespace cellui {

namespace {
internal::LoadContext g_load;
constexpr uint8_t kViewVersion = 2;
}  // namespace

internal::LoadContext& internal::CurrentLoad() { return g_load; }

int16_t tView::ReadSize(core::tStream& s) {
  int16_t v = s.ReadI16();
  if (v < 0 || v > internal::kMaxStoredSize) s.RaiseException(core::stReadError, v);
  return v;
}

void tView::Store(core::tStream& s) {
  int32_t start = core::PrepareDataWrite(s);
  s.WriteI16(Left);
  s.WriteI16(Top);
  s.WriteI16(Width);
  s.WriteI16(Height);
  s.WriteI16(Cursor.X);
  s.WriteI16(Cursor.Y);
  s.WriteU8(GrowMode);
  s.WriteU8(DragMode);
  s.WriteU16(HelpCtx);
  s.WriteU16(State & kStoredStateMask);
  s.WriteU32(Options);
  s.WriteU16(EventMask);
  s.WriteStr(std::string_view(StatusLineID));
  core::CommitDataWrite(s, start, kViewVersion);
}

void tView::Load(core::tStream& s) {
  core::tVersionRec version;
  core::ReadVersion(s, version);
  uint8_t v = version.Version;
  if (v != 1 && v != 2 && v != core::stream_format::kNoVersion) {
    s.Seek(version.End);
    return;
  }
  Left = s.ReadI16();
  Top = s.ReadI16();
  // No screen shows more: a larger stored size would only cost drawing what nobody sees.
  Width = std::min<int16_t>(ReadSize(s), kMaxScreenSize);
  Height = std::min<int16_t>(ReadSize(s), kMaxScreenSize);
  Cursor.X = s.ReadI16();
  Cursor.Y = s.ReadI16();
  GrowMode = s.ReadU8();
  DragMode = s.ReadU8();
  HelpCtx = s.ReadU16();
  State = s.ReadU16();
  Options = v == 2 ? s.ReadU32() : s.ReadU16();
  EventMask = s.ReadU16();
  if (v != core::stream_format::kNoVersion) {
    s.ReadShortStr(StatusLineID);
    s.Seek(version.End);
  }
}

void tView::PutPeerViewPtr(core::tStream& s, tView* view) {
  int index = 0;
  if (view != nullptr && g_load.group != nullptr) index = g_load.group->IndexOf(view);
  s.WriteU16(uint16_t(index));
}

void tView::GetPeerViewPtr(core::tStream& s, tView*& ref) {
  ref = nullptr;
  GetPeerView(s, [&ref](tView* v) { ref = v; });
}

void tView::GetPeerView(core::tStream& s, std::function<void(tView*)> set) {
  uint16_t index = s.ReadU16();
  if (index == 0 || g_load.fixups == nullptr || index > g_load.fixups->size()) return;
  (*g_load.fixups)[index - 1].push_back(std::move(set));
}

void InitViews() {
  internal::ResetViewModule();
  g_load = {};
  core::RegisterTypes({tView::StaticClass(), tFrame::StaticClass(), tIndicator::StaticClass(),
                       tScrollBar::StaticClass(), tGroup::StaticClass(),
                       tWindow::StaticClass(), TMenuBar::StaticClass(), TMenuBox::StaticClass(),
                       TMenuView::StaticClass(), TMenuPopup::StaticClass()});
}

void DoneViews() {
  internal::ResetViewModule();
  g_load = {};
}

}  // namespace cellui
