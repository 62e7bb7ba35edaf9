// The windows that follow a table browser.
//
// Stored form, little-endian (45 bytes):
//   the window's place on the desktop negated (2), link kind (1),
//   own name, window's name (each a length byte and 20 characters, the rest zero)
// Older form: the place (2, 1 or more), own field, window's field (2 each), link kind (1).
#include "browsers/link_win_info.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "core/named_events.h"

namespace browsers {

VT_DEFINE_CLASS(tLinkWinInfo, core::tSObject, 12002)

namespace {

void WriteName(core::tStream& s, const std::string& name) {
  uint8_t bytes[kMaxLinkName + 1] = {};
  const size_t n = std::min(name.size(), kMaxLinkName);
  bytes[0] = uint8_t(n);
  std::copy_n(name.begin(), n, bytes + 1);
  s.WriteRaw(bytes, sizeof bytes);
}

void ReadName(core::tStream& s, std::string& name) {
  uint8_t bytes[kMaxLinkName + 1] = {};
  s.ReadRaw(bytes, sizeof bytes);
  if (bytes[0] > kMaxLinkName) s.RaiseException(core::stReadError, 0);
  name.assign(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
}

}  // namespace

tLinkWinInfo::tLinkWinInfo(cellui::tView* window, uint16_t own_field, uint16_t win_field,
                           uint8_t kind, std::string own_name, std::string win_name)
    : OwnField(own_field),
      WinField(win_field),
      Kind(kind),
      OwnName(std::move(own_name)),
      WinName(std::move(win_name)) {
  SetWindow(window);
}

tLinkWinInfo::~tLinkWinInfo() { SetWindow(nullptr); }

void tLinkWinInfo::SetWindow(cellui::tView* window) {
  const auto handler = core::tEventHandler::Of<&tLinkWinInfo::WindowClosed>(this);
  if (Window != nullptr) core::RemoveEventHandler(Window, core::kEvClose, handler);
  Window = window;
  if (Window != nullptr) core::InstallEventHandler(Window, core::kEvClose, handler);
}

void tLinkWinInfo::WindowClosed(core::tEventCall& call) {
  // Nothing here after the rest of the close: a handler there may free this record.
  Window = nullptr;
  WindowGone = true;
  core::PassEvent(call);
}

void tLinkWinInfo::Store(core::tStream& s) {
  if (Window != nullptr && Window->Owner != nullptr)
    DeskIndex = int16_t(Window->Owner->IndexOf(Window));
  s.WriteI16(int16_t(-DeskIndex));
  s.WriteU8(Kind);
  WriteName(s, OwnName);
  WriteName(s, WinName);
}

void tLinkWinInfo::Load(core::tStream& s) {
  const int16_t place = s.ReadI16();
  old_form_ = place >= 1;
  if (old_form_) {
    DeskIndex = place;
    OwnField = s.ReadU16();
    WinField = s.ReadU16();
    Kind = s.ReadU8();
    OwnName.clear();
    WinName.clear();
  } else {
    // The most negative word has no positive place.
    if (place == INT16_MIN) s.RaiseException(core::stReadError, 0);
    DeskIndex = int16_t(-place);
    Kind = s.ReadU8();
    ReadName(s, OwnName);
    ReadName(s, WinName);
  }
  if (Kind > lkByTransfer) s.RaiseException(core::stReadError, 0);
}

}  // namespace browsers
