// The incremental-search input line and its builder.
#include "browsers/lining.h"

#include <algorithm>

#include <array>
#include <vector>

namespace browsers {

// Hosts one input view in a group, reports the text before and after each key it takes, and ends
// its modal state on OK or Cancel. tLiningBuilder creates the group, swaps the views in it and
// republishes its events. BuildView comes first, then SetInput, then SetAux; without a line the
// other calls do nothing. The close handler clears the builder's pointer when the line goes away
// by another route.
VT_DEFINE_CLASS(tLining, cellui::tGroup, 0)
VT_DEFINE_CLASS(tLiningBuilder, core::tSObject, 0)

namespace {
// The owner's entries 32 to 63 in order, but for two of the input's colours.
constexpr std::array<uint8_t, 33> MakeLiningPalette() {
  std::array<uint8_t, 33> p{};
  // Entry 0 is the length; entry k holds 31 + k, except that 19 holds 39 instead of 50 and 21
  // holds 34 instead of 52.
  p[0] = 32;
  for (int k = 1; k <= 32; ++k) p[size_t(k)] = uint8_t(31 + k);
  p[19] = 39;
  p[21] = 34;
  return p;
}
constexpr std::array<uint8_t, 33> kLiningPalette = MakeLiningPalette();
}  // namespace

tLining::tLining(const cellui::tRect& bounds) : tGroup(bounds) {
  State |= cellui::sfIdlePassThrough;
}

bool tLining::Valid(uint16_t command) {
  if (command != cmLiningCheckValue) return tGroup::Valid(command);
  // Once the check has failed, the hosted views are not asked again; other commands ignore
  // Invalid.
  if (Invalid) return false;
  const bool valid = tGroup::Valid(command);
  if (!valid) Invalid = 1;
  return valid;
}

core::PString tLining::GetPalette() const { return kLiningPalette.data(); }

std::string tLining::GetTextFromCurrent() {
  if (Current == nullptr) return {};
  core::tMessage m;
  m.MessageId = cellui::kMsgInputLineData;
  m.Info = this;
  Current->Dispatch(m);
  // An answer needs both a cleared MessageId and a string in Extra; the string is copied before
  // returning.
  if (m.MessageId != 0 || m.Extra == nullptr) return {};
  return *static_cast<const std::string*>(m.Extra);
}

void tLining::SetText(const std::string& text) {
  const std::string old_text = GetTextFromCurrent();
  if (Current != nullptr) cellui::InputSetString(Current, text);
  // The text is read back rather than taken from the argument, so listeners get what the input
  // really holds.
  SendTextChanged(old_text, GetTextFromCurrent());
}

void tLining::SendTextChanged(const std::string& old_text, const std::string& new_text) {
  // The data lives on the stack, so a handler that needs the texts later must copy them.
  tEvent_LiningTextChanged data{old_text, new_text};
  core::SendEvent(this, kEvLiningTextChanged, &data);
}

void tLining::ClearAll() {
  Hide();
  Lock();
  // The views are gathered first, since NextView cannot be followed from a destroyed view.
  std::vector<cellui::tView*> views;
  for (cellui::tView* v = First(); v != nullptr; v = v->NextView()) views.push_back(v);
  for (cellui::tView* v : views) v->Hide();
  for (auto it = views.rbegin(); it != views.rend(); ++it) cellui::DestroyView(*it);
  Unlock();
}

void tLining::HandleEvent(cellui::TEvent& e) {
  const bool key = e.What == cellui::evKeyDown && Current != nullptr;
  // Read before the base handler runs, because that is what changes the text.
  const std::string old_text = key ? GetTextFromCurrent() : std::string();
  tGroup::HandleEvent(e);
  // evNothing means a view took the key. Enter and Esc reach the code below only if none did.
  if (key && e.What == cellui::evNothing) {
    SendTextChanged(old_text, GetTextFromCurrent());
    return;
  }
  if (e.What == cellui::evKeyDown) {
    if (e.KeyCode == cellui::kbEsc)
      PutCommand(cellui::cmCancel, e);
    else if (e.KeyCode == cellui::kbEnter)
      PutCommand(cellui::cmOK, e);
  } else if (e.What == cellui::evCommand) {
    if (e.Command == cellui::cmOK) {
      ClearEvent(e);
      cellui::TEvent accept;
      accept.What = cellui::evBroadcast;
      accept.Command = cmLiningAccept;
      accept.Info = reinterpret_cast<uintptr_t>(this);
      // Calls the base handler directly, so the broadcast goes to the hosted views without passing
      // through this method again, and before the modal state ends.
      tGroup::HandleEvent(accept);
      EndModal(cellui::cmOK);
    } else if (e.Command == cellui::cmCancel) {
      ClearEvent(e);
      EndModal(cellui::cmCancel);
    }
  }
}

tLiningBuilder::~tLiningBuilder() {
  if (Lining != nullptr) {
    tLining* line = Lining;
    Lining = nullptr;
    // The handler is removed before the view is destroyed, so closing cannot call back into a
    // builder that is being destructed.
    core::RemoveEventHandler(line, core::kEvClose,
                             core::tEventHandler::Of<&tLiningBuilder::hnd_LiningTerminate>(this));
    cellui::DestroyView(line);
  }
}

void tLiningBuilder::hnd_LiningTerminate(core::tEventCall& call) {
  core::PassEvent(call);
  Lining = nullptr;
}

tLining* tLiningBuilder::BuildView(const cellui::tRect& bounds) {
  if (Lining != nullptr) {
    Lining->ChangeBounds(bounds);
    return Lining;
  }
  Lining = new tLining(bounds);
  core::InstallEventHandler(Lining, core::kEvClose,
                            core::tEventHandler::Of<&tLiningBuilder::hnd_LiningTerminate>(this));
  // Listeners attach to the builder, not the line, so they stay attached when a closed line is
  // built anew.
  core::InstallEventRouter(Lining, this, cellui::kEvViewHandleEvent, kEvLiningHandleEvent);
  core::InstallEventRouter(Lining, this, kEvLiningTextChanged, kEvLiningTextChanged);
  return Lining;
}

void tLiningBuilder::SetInput(cellui::tView* input) {
  if (Lining == nullptr) return;
  // Has to be read before ClearAll, which hides the line.
  const bool visible = Lining->GetState(cellui::sfVisible);
  Lining->ClearAll();
  Lining->Insert(input);
  if (visible) Lining->Show();
}

void tLiningBuilder::SetAux(cellui::tView* aux) {
  if (Lining == nullptr || aux == nullptr) return;
  const int16_t width = std::min<int16_t>(aux->Width, Lining->Width);
  if (cellui::tView* input = Lining->First()) {
    cellui::tRect r;
    input->GetBounds(r);
    r.B.X = int16_t(std::max<int>(r.A.X, Lining->Width - width));
    input->Locate(r);
  }
  cellui::tRect r{{int16_t(Lining->Width - width), 0}, {Lining->Width, 1}};
  aux->Locate(r);
  Lining->InsertBefore(aux, nullptr);
  aux->DrawView();
}

void tLiningBuilder::SetText(const std::string& text) {
  if (Lining != nullptr) Lining->SetText(text);
}

void tLiningBuilder::ChangeBounds(const cellui::tRect& bounds) {
  // Unlike BuildView, this does not create a line.
  if (Lining != nullptr) Lining->ChangeBounds(bounds);
}

}  // namespace browsers
