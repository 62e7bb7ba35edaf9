// Progress objects, progress and wait windows through the application event object, the
// status message line and its locked texts.
#include "core/progress.h"

#include <algorithm>
#include <cmath>

#include "core/case_tables.h"
#include "core/owned.h"
#include "core/short_strings.h"
#include "core/static_text.h"
#include "core/system_hooks.h"

namespace core {

namespace {

// Reports the progress of long operations and drives the status line, both by sending events and
// not by calling a window directly. A tProgress stores its values and sends them to itself, while
// requests for windows and status texts go to the application's event list. Locked status texts
// are kept in g_locked; while it holds any, the two library hooks leave the status line alone.
// InitProgress installs those hooks and DoneProgress puts the earlier ones back.
tMessageCollection* g_locked = nullptr;
StatusMessageHook g_kept_status = nullptr;
EnableStatusHook g_kept_enable = nullptr;

constexpr int kWrapWidth = 74;

bool AnyLocked() {
  return g_locked != nullptr && g_locked->Count() > 0;
}

// The params sized for the text wrapped at 74 cells.
tStandardProgressParams ParamsFor(std::string_view text, uint16_t min_width) {
  // The window grows with the text but keeps a minimum: three wrapped lines, the widest of 60
  // cells, with a min_width of 45 give 60 by 3; a short single line gives 45 by 2.
  tStandardProgressParams params;
  uint16_t widest = 0, count = 0;
  GetStaticTextInfo(text, kWrapWidth, widest, count);
  params.TextWidth = std::max(min_width, widest);
  params.TextLines = std::max<uint16_t>(2, count);
  return params;
}

}  // namespace

// tProgress -----------------------------------------------------------------------------------

VT_DEFINE_CLASS(tProgress, tSObject, 0)

tProgress::tProgress() {
  // The three event infos are looked up once and then sent to directly. This handler replaces them
  // when the event list changes, so they do not go stale.
  InstallEventHandler(this, kEvEventListChange, tEventHandler::Of<&tProgress::ListChanged>(this));
  update_event_ = GetEventInfo(this, kEvProgressUpdate);
  text_event_ = GetEventInfo(this, kEvProgressText);
  ratio_event_ = GetEventInfo(this, kEvProgressRatio);
}

tProgress::~tProgress() {
  RemoveEventHandler(this, kEvEventListChange, tEventHandler::Of<&tProgress::ListChanged>(this));
}

void tProgress::ListChanged(tEventCall& call) {
  auto* change = static_cast<tEvent_EventListChange*>(call.Data);
  if (change->Id == kEvProgressUpdate)
    update_event_ = change->Info;
  else if (change->Id == kEvProgressText)
    text_event_ = change->Info;
  else if (change->Id == kEvProgressRatio)
    ratio_event_ = change->Info;
}

float tProgress::GetRatio() const {
  // The difference is taken in 64 bits, because max - min can exceed 32. The result is not
  // clamped: 150 in a range of 0..100 gives 1.5.
  const int64_t range = int64_t{max_} - min_;
  if (range <= 0) return 0.0f;
  return static_cast<float>(static_cast<double>(int64_t{current_} - min_) /
                            static_cast<double>(range));
}

void tProgress::SetCurrent(int32_t value) {
  current_ = value;
  float ratio = GetRatio();
  SendEventDirectly(ratio_event_, &ratio);
}

void tProgress::SetRatio(float ratio) {
  // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
  if (!(ratio >= 0.0f && ratio <= 1.0f)) return;
  const double value = min_ + static_cast<double>(ratio) * (static_cast<double>(max_) - min_);
  // In a range of 0..5 a ratio of 0.5 is 2.5 and becomes 2.
  SetCurrent(static_cast<int32_t>(std::nearbyint(value)));  // the default mode: halves to even
}

void tProgress::SetText(std::string_view text) {
  text_ = text;
  tEvent_ProgressUpdateText payload{text_};
  SendEventDirectly(text_event_, &payload);
}

bool tProgress::UpDate() {
  // Starts at 0, so an operation that nobody answers carries on; only an answer of 1 stops it.
  uint8_t answer = 0;
  SendEventDirectly(update_event_, &answer);
  return answer != 1;
}

bool tProgress::UpdateText(std::string_view text) {
  SetText(text);
  return UpDate();
}

bool tProgress::UpdateCurrent(int32_t value) {
  SetCurrent(value);
  return UpDate();
}

bool tProgress::UpdateRatio(float ratio) {
  // An ignored ratio changes nothing, but the window side is still asked about cancelling.
  SetRatio(ratio);
  return UpDate();
}

void tProgress::SetSwitch(int index, bool on) {
  static constexpr const char* kIds[] = {kEvProgressVisible, kEvProgressCancelAllowed,
                                         kEvProgressBar};
  if (index < 1 || index > 3) return;
  tEvent_ProgressSwitch payload{1, static_cast<uint8_t>(on ? 1 : 0)};
  SendEvent(this, kIds[index - 1], &payload);
}

// Windows -------------------------------------------------------------------------------------

void StandardProgressParams(tStandardProgressParams& params) {
  params = tStandardProgressParams();
}

tProgress* CreateProgressWindow(const tStandardProgressParams* params) {
  // Progress starts out null and stays so when no handler fills it in, which callers take as
  // having no window.
  tEvent_CreateProgress payload{params, nullptr};
  SendEvent(GetAppEventList(), kEvCreateProgress, &payload);
  return payload.Progress;
}

tProgress* CreateProgressWindowDef(std::string_view title, std::string_view text) {
  tStandardProgressParams params = ParamsFor(text, 45);
  params.Title = title;
  tProgress* progress = CreateProgressWindow(&params);
  if (progress != nullptr) {
    // The text is set before the window is shown, so it does not appear empty first.
    progress->SetText(text);
    progress->Show(true);
    progress->SetSwitch(3, true);
  }
  return progress;
}

tProgress* MakeWaitWindow(std::string_view text) {
  tStandardProgressParams params = ParamsFor(text, 20);
  params.Title = "Подождите";
  params.Bar = 0;
  params.Cancel = 0;
  // Owned frees the object when setting the text or showing it raises; release at the end passes
  // it to the caller.
  Owned<tProgress> progress(CreateProgressWindow(&params));
  if (progress == nullptr) return nullptr;
  try {
    progress->SetText(text);
    progress->Show(true);
  } catch (...) {
    // No wait window rather than a failing one.
    return nullptr;
  }
  return progress.release();
}

// The status line -----------------------------------------------------------------------------

void SetStatusText(std::string_view text) {
  tEvent_SetStatusText payload{std::string(text)};
  SendEvent(GetAppEventList(), kEvSetStatusText, &payload);
}

void HideStatusText() {
  SendEvent(GetAppEventList(), kEvHideStatusText, nullptr);
}

VT_DEFINE_CLASS(tMessageCollection, tSortedCollection, 0)

// The system's collation first; case only tells apart texts otherwise equal.
int tMessageCollection::Compare(const void* key1, const void* key2) {
  const std::string_view a = ShortStrView(static_cast<PString>(key1));
  const std::string_view b = ShortStrView(static_cast<PString>(key2));
  if (int c = CompareText(a, b)) return c;
  // Zero is returned only for identical bytes, so texts that differ just in case are held
  // separately and unlocking finds the exact one.
  return a.compare(b);
}

// The items come from NewShortStr, so they have to go back through its counterpart.
void tMessageCollection::FreeItem(void* item) {
  auto s = static_cast<PString>(item);
  DisposeShortStr(s);
}

void LockStatusLine(std::string_view text, tStatusLineHandle& handle) {
  if (g_locked == nullptr) g_locked = new tMessageCollection;
  // The leading blank is part of the handle, and unlocking searches for the text with it.
  handle = " " + std::string(text);
  PString item = NewShortStr(handle);
  // A refused item still belongs to this function and is freed here. Two locks of the same text
  // therefore share one entry, and the first unlock removes it.
  if (g_locked->Insert(const_cast<uint8_t*>(item)) < 0) DisposeShortStr(item);  // held already
  SetStatusText(handle);
}

void UnLockStatusLine(const tStatusLineHandle& handle) {
  if (!AnyLocked()) return;
  ShortStr key(handle);
  int index = 0;
  if (!g_locked->Search(key.get(), index)) return;
  g_locked->AtFree(index);
  // The list is ordered by text, not by time of locking: with " Copy" and " Print" left, " Print"
  // is shown even when " Copy" was locked later.
  if (g_locked->Count() == 0)
    HideStatusText();
  else
    SetStatusText(ShortStrView(static_cast<PString>(g_locked->At(g_locked->Count() - 1))));
}

tMessageCollection* LockedStatusTexts() {
  return g_locked;
}

void* LibStatusMessage(void* sender, const std::string& text, int) {
  // The message is dropped, not queued, while a text is locked; the sender is returned either way.
  if (!AnyLocked()) SetStatusText(" " + text);
  return sender;
}

int32_t LibEnableStatus(void*, int32_t, int32_t) {
  if (!AnyLocked()) HideStatusText();
  return 0;
}

void InitProgress() {
  // Meant to run once before DoneProgress: a second call would keep this file's own hooks as the
  // earlier ones.
  g_kept_status = SetStatusMessageHook(&LibStatusMessage);
  g_kept_enable = SetEnableStatusHook(&LibEnableStatus);
}

void DoneProgress() {
  // The hooks go back before the locked texts are freed, so no status message looks into a list
  // that is being destroyed.
  SetStatusMessageHook(g_kept_status);
  SetEnableStatusHook(g_kept_enable);
  g_kept_status = nullptr;
  g_kept_enable = nullptr;
  DisposeObject(g_locked);
}

}  // namespace core
