// The modal dialog window and its basic controls: push button, static and formatted text,
// label and the clusters of radio buttons and check boxes, with the item lists they are
// built from. Included by cellui/cellui.h; use that header.
#ifndef CELLUI_DIALOG_VIEWS_H_
#define CELLUI_DIALOG_VIEWS_H_

#include <cstdint>
#include <string>
#include <functional>
#include <variant>
#include <vector>

#include "cellui/views.h"

namespace cellui {

// Commands and broadcasts of dialogs.
enum : uint16_t {
  cmDefault = 14,
  cmRecordHistory = 60,
  cmGrabDefault = 61,
  cmReleaseDefault = 62,
};
// A cluster's value changed; data: the new 16-bit value.
inline constexpr const char* kEvClusterValue = "E6YL8X5O1";

// Marker characters of the monochrome screen: focus, default, blank.
inline constexpr char kMarkers[6] = {16, 17, 26, 27, 32, 32};

// The dialog palette of a window's palette number (0, 1, or 2 and above).
core::PString DialogPalette(int16_t palette);

class tDialog : public tWindow {
  VT_CLASS(tDialog)
 public:
  tDialog();
  tDialog(const tRect& bounds, std::string_view title);
  // The designer's new dialog: 20 by 10 cells at (0, 0), titled "Диалог".
  static tDialog* tCreate();
  int16_t StoreID() const override { return 10; }
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  // Being exposed counts the user as away at once for the idle-time work.
  void DoSetState(uint16_t flag, bool enable) override;
};

enum : uint8_t { bfNormal = 0, bfDefault = 1, bfLeftJust = 2, bfBroadcast = 4, bfGrabFocus = 8 };

class tButton : public tView {
  VT_CLASS(tButton)
 public:
  tButton();
  tButton(const tRect& bounds, std::string_view caption, uint16_t command, uint8_t flags);
  // The designer's new button: 10 by 2 cells, "Кнопка", no command.
  static tButton* tCreate();
  int16_t StoreID() const override { return 12; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  void DoSetState(uint16_t flag, bool enable) override;
  virtual void Press();
  void MakeDefault(bool enable);

  std::string Caption;
  uint16_t Command = 0;
  uint8_t ButtonFlags = 0;
  uint8_t IsDefault = 0;
  uint8_t Pressed = 0;

 private:
  void DrawState(bool down);
  void PressVisually(TEvent& e);
};

class tStaticText : public tView {
  VT_CLASS(tStaticText)
 public:
  tStaticText();
  tStaticText(const tRect& bounds, std::string_view text);
  int16_t StoreID() const override { return 17; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  core::PString GetPalette() const override;
  virtual void GetText(std::string& out) { out = Text; }

  std::string Text;
};

// One parameter slot of a formatted text: a number or a text.
using tParam = std::variant<int64_t, std::string>;

// A text formatted from its parameters: %[-][width][.prec] with d, x, c and s, and %%.
class tParamText : public tStaticText {
  VT_CLASS(tParamText)
 public:
  tParamText();
  tParamText(const tRect& bounds, std::string_view format, uint16_t param_count);
  int16_t StoreID() const override { return 20; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  // Eight bytes a slot.
  uint16_t DataSize() override { return uint16_t(8 * ParamCount); }
  // `rec` is a tParam array of ParamCount slots; kept, not copied.
  void SetData(const void* rec) override;
  void GetText(std::string& out) override;

  uint16_t ParamCount = 0;
  const tParam* Params = nullptr;
};

// The formatting of tParamText: a conversion past the parameters gives an empty field.
std::string FormatParams(std::string_view format, const tParam* params, size_t count);

class tLabel : public tStaticText {
  VT_CLASS(tLabel)
 public:
  tLabel();
  tLabel(const tRect& bounds, std::string_view text, tView* link);
  // The designer's new label: 10 by 2 cells, "Метка", linked to nothing.
  static tLabel* tCreate();
  ~tLabel() override;
  int16_t StoreID() const override { return 18; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  core::PString GetPalette() const override;
  void HandleEvent(TEvent& e) override;
  void SetLink(tView* view);
  // A loaded link is known only once its group is complete.
  void Awaken() override;

  tView* Link = nullptr;
  uint8_t Highlighted = 0;

 private:
  void LinkClosed(core::tEventCall& call);
  void LinkState(core::tEventCall& call);
  void FocusLink(TEvent& e);
  void Unhook();
  // The view our handlers are installed on.
  tView* hooked_ = nullptr;
};

// Item lists that clusters are built from.
struct TSItem {
  std::string Value;
  TSItem* Next = nullptr;
};
TSItem* NewSItem(std::string_view text, TSItem* next);
TSItem* NewSItems(const std::vector<std::string>& texts, int last, TSItem* tail);
void FreeSItem(TSItem*& items);

class tCluster : public tView {
  VT_CLASS(tCluster)
 public:
  tCluster();
  // Consumes the list.
  tCluster(const tRect& bounds, TSItem* items);
  int16_t StoreID() const override { return 13; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  uint16_t DataSize() override { return 2; }
  void GetData(void* rec) override;
  void SetData(const void* rec) override;
  uint16_t GetHelpCtx() override;
  void HandleEvent(TEvent& e) override;
  void DoSetState(uint16_t flag, bool enable) override;
  core::PString GetPalette() const override;
  virtual bool Mark(int) { return false; }
  virtual void Press(int) {}
  virtual void MovedTo(int) {}

  void SetValue(uint16_t value);
  void SetEnableMask(uint32_t mask);
  bool ButtonState(int item) const;
  int Column(int item) const;
  int Row(int item) const;
  int FindSel(tPoint p) const;
  void DrawBox(std::string_view icon, char marker);
  int Count() const { return int(Items.size()); }

  using tPressGuard = std::function<bool(tCluster*, int)>;
  using tPressNotify = std::function<void(tCluster*, int)>;
  tPressGuard PressGuard;
  tPressNotify PressNotify;
  uint16_t Value = 0;
  uint32_t EnabledMask = 0xFFFFFFFF;
  uint16_t CursorItem = 0;
  std::vector<std::string> Items;

 private:
  void DefaultValue(core::tEventCall& call);
  void DoPress();
  void MoveSel(uint16_t key);
};

class tRadioButtons : public tCluster {
  VT_CLASS(tRadioButtons)
 public:
  using tCluster::tCluster;
  int16_t StoreID() const override { return 14; }
  void Draw() override;
  bool Mark(int item) override { return item == Value; }
  void Press(int item) override { SetValue(uint16_t(item)); }
  void MovedTo(int item) override { SetValue(uint16_t(item)); }
  void SetData(const void* rec) override;
};

class tCheckBoxes : public tCluster {
  VT_CLASS(tCheckBoxes)
 public:
  tCheckBoxes() = default;
  tCheckBoxes(const tRect& bounds, TSItem* items);
  int16_t StoreID() const override { return 15; }
  void Draw() override;
  bool Mark(int item) override { return item < 16 && (Value >> item) & 1; }
  void Press(int item) override;
};

void InitDialogsUnit();

}  // namespace cellui

#endif  // CELLUI_DIALOG_VIEWS_H_
