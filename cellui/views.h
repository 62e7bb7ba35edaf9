// The view tree of the character-cell window system: views that write clipped lines of cells,
// groups that own them in a ring and route events to them, windows with their frames, scroll
// bars and the position indicator. Included by cellui/cellui.h; use that header.
//
// A view writes a line; the line is cut by the views lying in front of it and by their
// shadows, copied into each owner's cell buffer and carried up while the owners are unlocked,
// until the ownerless group with ConsoleOutput hands the finished row to the console.
#ifndef CELLUI_VIEWS_H_
#define CELLUI_VIEWS_H_

#include <bitset>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/screen.h"
#include "core/named_events.h"
#include "core/object_stream.h"
#include "core/rectangles.h"
#include "core/sobject.h"

namespace cellui {

struct TEvent;
using core::tPoint;
using core::tRect;

// ---- Flags --------------------------------------------------------------------------------

// State flags; stored with the view.
enum : uint16_t {
  sfVisible = 0x0001,
  sfCursorVis = 0x0002,
  sfCursorIns = 0x0004,
  sfShadow = 0x0008,
  sfActive = 0x0010,
  sfSelected = 0x0020,
  sfFocused = 0x0040,
  sfDragging = 0x0080,
  sfDisabled = 0x0100,
  sfModal = 0x0200,
  sfDefault = 0x0400,
  sfExposed = 0x0800,
  sfIdlePassThrough = 0x1000,
  sfIdleRedraw = 0x2000,
};
// What a stored state keeps: the flags that describe the place in a live tree are dropped.
inline constexpr uint16_t kStoredStateMask = 0xF78F;

// Option flags; stored with the view.
enum : uint32_t {
  ofSelectable = 0x0001,
  ofTopSelect = 0x0002,
  ofFirstClick = 0x0004,
  ofFramed = 0x0008,
  ofPreProcess = 0x0010,
  ofPostProcess = 0x0020,
  ofBuffered = 0x0040,
  ofTileable = 0x0080,
  ofCenterX = 0x0100,
  ofCenterY = 0x0200,
  ofValidate = 0x0400,
  ofBufferComplete = 0x8000,
  ofConsoleOutput = 0x10000,
};

enum : uint8_t {
  gfGrowLoX = 0x01,
  gfGrowLoY = 0x02,
  gfGrowHiX = 0x04,
  gfGrowHiY = 0x08,
  gfGrowAll = 0x0F,
  gfGrowRel = 0x10,
};
enum : uint8_t {
  dmDragMove = 0x01,
  dmDragGrow = 0x02,
  dmLimitLoX = 0x10,
  dmLimitLoY = 0x20,
  dmLimitHiX = 0x40,
  dmLimitHiY = 0x80,
  dmLimitAll = 0xF0,
};

// Commands of the window system.
enum : uint16_t {
  cmClose = 4,
  cmZoom = 5,
  cmResize = 6,
  cmNext = 7,
  cmPrev = 8,
  cmHelp = 9,
  cmOK = 10,
  cmCancel = 11,
  cmEndAllModal = 15,
  cmReceivedFocus = 50,
  cmReleasedFocus = 51,
  cmCommandSetChanged = 52,
  cmScrollBarChanged = 53,
  cmScrollBarClicked = 54,
  cmSelectWindowNum = 55,
  cmSelectNextView = 1156,
  cmSelectPrevView = 1157,
  cmGetWindowNumbers = 2161,
  cmModalEnded = 0x4806,
};

// Named events of views and groups.
inline constexpr const char* kEvViewHandleEvent = "49SDXB700";
inline constexpr const char* kEvViewGetEvent = "GCOH6H8ZL";
inline constexpr const char* kEvViewSetState = "GGMZL1NXV";
inline constexpr const char* kEvStatusLineId = "1RY2QWESG";
inline constexpr const char* kEvViewFocusChanged = "AAZB7MA2B";
inline constexpr const char* kEvExecView = "1GUL7C9AR";
inline constexpr const char* kEvGroupUnlocked = "1W9WK874X";
inline constexpr const char* kEvFreeBuffers = "4OGOX7QI9";
// The status-line identifier shown while a view is dragged.
inline constexpr const char* kDraggingStatusId = "F28C1CF6O";

// Payloads.
struct tEvent_GetEvent {
  TEvent* Event;
  uint8_t Wait;
};
struct tEvent_SetState {
  uint16_t Flag;
  uint8_t Enable;
};
class tView;
struct tEvent_ExecView {
  tView* View;
  uint16_t Result;
};

// ---- Module settings and state ------------------------------------------------------------

using tCommandSet = std::bitset<256>;

struct tViewSettings {
  tPoint ShadowExtent{2, 1};
  uint8_t ShadowAttribute = 0x08;
  uint8_t PaletteErrorAttribute = 0xCF;
  uint16_t PositionalEventMask = 0x000F;
  uint16_t FocusedEventMask = 0x0110;
  bool ShowMarkers = false;
};
tViewSettings& ViewSettings();

// The enabled commands: every number above 255, and the bits of this set.
tCommandSet& CurrentCommands();
bool& CommandsChanged();
tView*& CaptureView();
tView*& ModalTopView();
const std::vector<tView*>& ModalViews();

// Called with null before a view draws and with the view after; the start of the run sets it
// to the console's redraw notification.
using tDrawNotifyHook = void (*)(const void* view);
// Answers the hook it replaces.
tDrawNotifyHook SetDrawNotifyHook(tDrawNotifyHook hook);
// The status line's lookup of an identifier for a help context; empty when none is set.
using tStatusIdLookup = std::function<std::string(uint16_t help_ctx)>;
void SetStatusIdLookup(tStatusIdLookup lookup);

bool CommandEnabled(uint16_t command);
void EnableCommands(const tCommandSet& commands);
void DisableCommands(const tCommandSet& commands);
void SetCommands(const tCommandSet& commands);
void GetCommands(tCommandSet& commands);
void SetCmdState(const tCommandSet& commands, bool enable);
tCommandSet CommandSet(std::initializer_list<uint16_t> commands);

// The unit's start: module state, the stream types of views, groups, frames, windows, scroll
// bars and the indicator. Needs the object-stream registry.
void InitViews();
void DoneViews();

// ---- View ---------------------------------------------------------------------------------

class tGroup;

class tView : public core::tSObject {
  VT_CLASS(tView)
 public:
  tView();  // the instance a stream loads into
  explicit tView(const tRect& bounds);
  ~tView() override;
  // Hides the view, releases the capture, leaves the owner and the modal list.
  void Done() override;

  int16_t StoreID() const override { return 1; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void EventListChange(std::string_view id, core::tEventInfo* info) override;

  // Virtual operations.
  virtual bool Valid(uint16_t) { return true; }
  virtual void Awaken() {}
  virtual void CalcBounds(tRect& bounds, tPoint delta);
  virtual void ChangeBounds(const tRect& bounds);
  virtual uint16_t DataSize() { return 0; }
  virtual void Draw();
  virtual void EndModal(uint16_t command);
  virtual uint16_t Execute() { return cmCancel; }
  virtual void GetData(void*) {}
  virtual void GetEvent(TEvent& e, uint8_t wait);
  virtual uint16_t GetHelpCtx();
  // A short string (length byte first), or null for none.
  virtual core::PString GetPalette() const { return nullptr; }
  virtual void HandleEvent(TEvent& e);
  virtual void PutEvent(TEvent& e);
  virtual void SetData(const void*) {}
  virtual void DoSetState(uint16_t flag, bool enable);
  virtual void SizeLimits(tPoint& min, tPoint& max);
  virtual void ViewHelp(TEvent& e);
  virtual void WriteConsoleLine(int x, int y, const uint16_t* cells, int count);
  virtual void RealSetCursor(int x, int y, int shape);
  virtual void ResetCursor();

  // Geometry.
  void GetBounds(tRect& r) const;
  void GetExtent(tRect& r) const;
  void SetBounds(const tRect& r);
  void GetClipRect(tRect& r) const;
  void Locate(tRect r);
  void MoveTo(int16_t x, int16_t y);
  void GrowTo(int16_t w, int16_t h);
  void MakeGlobal(tPoint p, tPoint& out) const;
  void MakeLocal(tPoint p, tPoint& out) const;
  bool MouseInView(tPoint p) const;
  void DragView(TEvent& e, uint8_t mode, const tRect& limits, tPoint min, tPoint max);

  // Ring.
  tView* NextView() const;
  tView* Prev() const;
  tView* PrevView() const;
  tView* TopView() const;
  void PutInFrontOf(tView* target);
  void MakeFirst();
  void Select();
  bool Focus();

  // State and cursor.
  void SetState(uint16_t flag, bool enable);
  bool GetState(uint16_t flags) const { return (State & flags) == flags; }
  void Show();
  void Hide();
  void ShowCursor() { SetState(sfCursorVis, true); }
  void HideCursor() { SetState(sfCursorVis, false); }
  void BlockCursor() { SetState(sfCursorIns, true); }
  void NormalCursor() { SetState(sfCursorIns, false); }
  void SetCursor(int16_t x, int16_t y);
  void DrawCursor();

  // Drawing.
  void DrawView();
  void IdleDrawView() { State |= sfIdleRedraw; }
  void Lock() { ++LockCount; }
  void Unlock();
  void IdleUnLock();
  bool Exposed() const;
  void DrawHide(tView* last_view);
  void DrawShow(tView* last_view);
  void DrawUnderRect(const tRect& r, tView* last_view);
  void DrawUnderView(bool do_shadow, tView* last_view);
  uint8_t MapColor(uint8_t index) const;
  uint16_t GetColor(uint16_t pair) const;
  void WriteView(int x, int y, int count, const uint16_t* cells);
  void WriteBuf(int x, int y, int w, int h, const uint16_t* cells);
  void WriteLine(int x, int y, int w, int h, const uint16_t* cells);
  void WriteChar(int x, int y, char c, uint8_t color, int count);
  void WriteStr(int x, int y, std::string_view text, uint8_t attr);

  // Events.
  void DoHandleEvent(TEvent& e);
  bool EventAvail();
  void ClearEvent(TEvent& e);
  bool MouseEvent(TEvent& e, uint16_t mask);
  void PutCommand(uint16_t command, TEvent& e);
  bool GetCapture() const { return CaptureView() == this; }
  void SetCapture() { CaptureView() = this; }
  void ReleaseCapture();

  // Status line.
  void GetStatusLineID(std::string& out) { SendStatusLineId(out); }
  void SetStatusLineID(std::string_view id) { StatusLineID = id; }
  // Asks the view's "1RY2QWESG" chain.
  void SendStatusLineId(std::string& out);

  // Sibling references inside a group being stored or loaded.
  void PutPeerViewPtr(core::tStream& s, tView* view);
  void GetPeerViewPtr(core::tStream& s, tView*& ref);
  // A reference of a derived type gets the sibling only when it is of that type: a damaged
  // stream may point at any view.
  template <class T>
  void GetPeerViewPtr(core::tStream& s, T*& ref) {
    ref = nullptr;
    GetPeerView(s, [&ref](tView* v) { ref = dynamic_cast<T*>(v); });
  }
  void GetPeerView(core::tStream& s, std::function<void(tView*)> set);

  uint8_t IdleDrawGuard = 0;
  int32_t LockCount = 0;
  core::tEventInfo* GetEventChain = nullptr;
  std::string StatusLineID;
  tGroup* Owner = nullptr;
  tView* Next = nullptr;
  int16_t Left = 0;
  int16_t Top = 0;
  int16_t Width = 0;
  int16_t Height = 0;
  tPoint Cursor;
  uint8_t GrowMode = 0;
  uint8_t DragMode = 0;
  uint16_t HelpCtx = 0;
  uint16_t State = 0;
  uint32_t Options = 0;
  uint16_t EventMask = 0;
  core::tEventInfo* HandleEventChain = nullptr;
  core::tEventInfo* SetStateChain = nullptr;

 protected:
  // The views of a subclass's Load check what they read through these.
  static int16_t ReadSize(core::tStream& s);

 private:
  void InstallOwnHandlers();
  void DefaultHandleEvent(core::tEventCall& call);
  void DefaultGetEvent(core::tEventCall& call);
  void DefaultSetState(core::tEventCall& call);
  void DefaultFocusChanged(core::tEventCall& call);
  void StatusIdHandler(core::tEventCall& call);
  void IdleRedrawHandler(core::tEventCall& call);
  void MoveGrow(tPoint p, tPoint s, uint8_t mode, const tRect& limits, tPoint min, tPoint max);
  void Unlink();
};

// Sends an event to the receiver's "49SDXB700" chain; the view that cleared it, or null.
tView* Message(tView* receiver, uint16_t what, uint16_t command, uintptr_t info);
tView* MessageEvent(tView* receiver, TEvent& e);

// ---- Group --------------------------------------------------------------------------------

class tGroup : public tView {
  VT_CLASS(tGroup)
 public:
  tGroup();
  explicit tGroup(const tRect& bounds);
  ~tGroup() override;
  // Hides the group, then frees every subview from the back; the first error of a subview's
  // free is raised after all were freed.
  void Done() override;

  int16_t StoreID() const override { return 6; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void EventListChange(std::string_view id, core::tEventInfo* info) override;
  bool Valid(uint16_t command) override;
  void Awaken() override;
  void ChangeBounds(const tRect& bounds) override;
  uint16_t DataSize() override;
  void Draw() override;
  void EndModal(uint16_t command) override;
  uint16_t Execute() override;
  void GetData(void* rec) override;
  uint16_t GetHelpCtx() override;
  void HandleEvent(TEvent& e) override;
  void SetData(const void* rec) override;
  void DoSetState(uint16_t flag, bool enable) override;
  void ResetCursor() override;
  virtual void SetCurrent(tView* view, int mode);

  tView* First() const { return Last ? Last->Next : nullptr; }
  tView* At(int index) const;
  int IndexOf(const tView* view) const;
  void Insert(tView* view) { InsertBefore(view, First()); }
  virtual void tInsert(tView* view) { InsertBefore(view, nullptr); }
  void InsertBefore(tView* view, tView* target);
  void InsertView(tView* view, tView* target);
  void RemoveView(tView* view);
  void Delete(tView* view);
  tView* FirstMatch(uint16_t state_mask, uint32_t option_mask) const;
  tView* FindNext(bool forwards) const;
  bool FocusNext(bool forwards);
  void SelectNext(bool forwards);
  void ResetCurrent();
  void GetBuffer();
  void FreeBuffer();
  void Redraw();
  void DrawSubViews(tView* from, tView* bottom);
  void LockGroup() { ++GroupLock; }
  void UnlockGroup();
  uint16_t ExecView(tView* view);
  tView* GetSubViewPtr(core::tStream& s);
  void PutSubViewPtr(core::tStream& s, tView* view);
  const uint16_t* BufferRow(int y) const { return Buffer.empty() ? nullptr : &Buffer[size_t(y) * Width]; }
  bool HasBuffer() const { return !Buffer.empty(); }

  uint16_t GroupLock = 0;
  tView* Last = nullptr;
  tView* Current = nullptr;
  uint8_t Phase = 0;
  std::vector<uint16_t> Buffer;
  uint16_t EndState = 0;
  tRect Clip;
  core::tEventInfo* UnlockedChain = nullptr;
  // Grows whenever a subview comes or goes, so a watcher can tell the ring changed.
  uint32_t RingChanges = 0;

 private:
  friend class tView;
  void Init();
  void RouteTo(tView* view, TEvent& e);
  void IdleFilter(core::tEventCall& call);
  void GroupStatusId(core::tEventCall& call);
  void FreeBufferHandler(core::tEventCall& call);
  void DefaultExecView(core::tEventCall& call);
};

// Sent on a scroll bar before new parameters apply; handlers may change them.
inline constexpr const char* kEvScrollParams = "2MP94Q151";
struct tEvent_ScrollParams {
  int32_t Value;
  int32_t Min;
  int32_t Max;
};

// The information of broadcast 2161: each window sets the byte of its number, inside Size.
struct tWindowNumbers {
  uint8_t* Numbers;
  size_t Size;
};

// ---- Scroll bar and indicator -------------------------------------------------------------

class tScrollBar : public tView {
  VT_CLASS(tScrollBar)
 public:
  tScrollBar();
  explicit tScrollBar(const tRect& bounds);
  int16_t StoreID() const override { return 3; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  virtual void ScrollDraw();
  virtual int32_t ScrollStep(int32_t part);

  void SetParams(int32_t value, int32_t min, int32_t max, int32_t page_step, int32_t arrow_step);
  void SetRange(int32_t min, int32_t max);
  void SetStep(int32_t page_step, int32_t arrow_step);
  void SetValue(int32_t value);
  // The thumb's cell along the bar, 1 .. size − 2.
  int32_t GetPos() const;
  // The cells along the bar.
  int32_t GetSize() const;
  void DrawPos(int32_t pos);

  void ScrollLock() { ++ScrollLockCount; }
  void ScrollUnlock();

  int32_t ScrollLockCount = 0;
  int32_t Value = 0;
  int32_t Min = 0;
  int32_t Max = 0;
  int32_t PgStep = 1;
  int32_t ArStep = 1;
  // First arrow, second arrow, page area, thumb, the filler of an empty range.
  uint8_t Chars[5] = {};

 private:
  int32_t PartAt(tPoint local) const;
};

// The scroll-bar parts that ScrollStep answers for.
enum : int32_t {
  sbLeftArrow = 0,
  sbRightArrow = 1,
  sbPageLeft = 2,
  sbPageRight = 3,
  sbUpArrow = 4,
  sbDownArrow = 5,
  sbPageUp = 6,
  sbPageDown = 7,
  sbIndicator = 8,
};
enum : uint16_t {
  sbHorizontal = 0,
  sbVertical = 1,
  sbHandleKeyboard = 2,
};

class tIndicator : public tView {
  VT_CLASS(tIndicator)
 public:
  tIndicator();
  explicit tIndicator(const tRect& bounds);
  int16_t StoreID() const override { return 73; }
  void Draw() override;
  core::PString GetPalette() const override;
  void DoSetState(uint16_t flag, bool enable) override;
  void SetValue(tPoint location, bool modified);

  tPoint Location;
  bool Modified = false;
};

// ---- Window and frame ---------------------------------------------------------------------

class tWindow;

class tFrame : public tView {
  VT_CLASS(tFrame)
 public:
  tFrame();
  explicit tFrame(const tRect& bounds);
  int16_t StoreID() const override { return 2; }
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  void DoSetState(uint16_t flag, bool enable) override;

  uint16_t FrameMode = 0;

 private:
  void FrameLine(std::vector<uint16_t>& line, int y, int n, uint8_t color);
  tWindow* Window() const;
  // Follows the held button over an icon; true when it was released on it.
  bool TrackIcon(TEvent& e, int from, int to, uint16_t mode);
};

enum : uint8_t { wfMove = 0x01, wfGrow = 0x02, wfClose = 0x04, wfZoom = 0x08 };
inline constexpr int16_t kMinWinWidth = 16;
inline constexpr int16_t kMinWinHeight = 3;

class tWindow : public tGroup {
  VT_CLASS(tWindow)
 public:
  tWindow();
  tWindow(const tRect& bounds, std::string_view title, int16_t number);
  int16_t StoreID() const override { return 7; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  void DoSetState(uint16_t flag, bool enable) override;
  void SizeLimits(tPoint& min, tPoint& max) override;
  void tInsert(tView* view) override { InsertBefore(view, Frame); }
  virtual bool Close();
  virtual std::string GetTitle(int16_t max_size);
  virtual void InitFrame();
  virtual void Zoom();
  void SetTitle(std::string_view title);
  tScrollBar* StandardScrollBar(uint16_t options);
  // Moves or resizes the window inside its owner, within its size limits.
  void DragWindow(TEvent& e, uint8_t mode);

  uint8_t Flags = 0;
  tRect ZoomRect;
  int16_t Number = 0;
  int16_t Palette = 0;
  tFrame* Frame = nullptr;
  std::string Title;
};

// Frees a view the way the object model frees any object (Done, then the destructor).
void DestroyView(tView* view);

}  // namespace cellui

#endif  // CELLUI_VIEWS_H_
