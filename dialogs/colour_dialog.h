// The colour and screen-font dialog "Окно программы": the three application palettes edited
// entry by entry, the display kind, the screen font and its weight, and the screen size.
#ifndef DIALOGS_COLOUR_DIALOG_H_
#define DIALOGS_COLOUR_DIALOG_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cellui/cellui.h"

namespace dialogs {

enum : uint16_t {
  cmColorForeground = 71,
  cmColorBackground = 72,
  cmColorSet = 73,
  cmNewColorItem = 74,
  cmNewColorIndex = 75,
  cmInstallFonts = 76,
  cmApplyColors = 77,
};

inline constexpr const char* kMsgFontDoesNotFit =
    "Заданный шрифт не подходит для отображения информации с указанным размером экрана.";

// The application palettes in force (0 colour, 1 black-and-white, 2 monochrome), as texts of
// attribute bytes; tAdvancedApp draws with them.
std::string& AppPalette(int choice);

// The installed fixed-pitch font families, each once, sorted. Replaceable; without a font
// service (headless) a fixed list.
std::function<std::vector<std::string>()>& FixedPitchFonts();

#pragma pack(push, 1)
struct tColorData {
  uint8_t Palettes[3][256];  // colour, monochrome, black-and-white: short strings
  uint8_t Font[256];         // short string
  uint16_t Weight;
  uint16_t Kind;  // 0 colour, 1 monochrome, 2 black-and-white
  uint16_t Width;
  uint16_t Height;
};
#pragma pack(pop)
static_assert(sizeof(tColorData) == 1032);

struct tColorItem {
  std::string Name;
  uint8_t Index;
};
struct tColorGroup {
  std::string Name;
  std::vector<tColorItem> Items;
};
std::vector<tColorGroup> StandardColorGroups();

// A 4 by 4 grid of the 16 colours; announces 71 (foreground) or 72 (background).
class TColorSelector : public cellui::tView {
  VT_CLASS(TColorSelector)
 public:
  enum Kind : uint8_t { csBackground = 0, csForeground = 1 };
  TColorSelector();
  TColorSelector(const cellui::tRect& r, Kind kind);
  int16_t StoreID() const override { return 21; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;

  uint8_t Color = 0;
  uint8_t SelType = csForeground;

 private:
  void ColorChanged();
};

// The four attributes of a monochrome display.
class TMonoSelector : public cellui::tRadioButtons {
  VT_CLASS(TMonoSelector)
 public:
  TMonoSelector();
  explicit TMonoSelector(const cellui::tRect& r);
  int16_t StoreID() const override { return 22; }
  void HandleEvent(cellui::TEvent& e) override;
  uint8_t Attribute() const;
  void SetAttribute(uint8_t attr);
};

class TColorDisplay : public cellui::tView {
  VT_CLASS(TColorDisplay)
 public:
  TColorDisplay();
  // An empty text raises the initialisation error.
  TColorDisplay(const cellui::tRect& r, const std::string& text);
  int16_t StoreID() const override { return 23; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;
  void SetColor(uint8_t* entry);

  uint8_t* Entry = nullptr;
  bool ShowText = true;
  std::string Text;
};

// The groups of colour items; focusing a group broadcasts 74 with its items.
class TColorGroupList : public cellui::tListViewer {
  VT_CLASS(TColorGroupList)
 public:
  TColorGroupList();
  // Without groups raises the initialisation error.
  TColorGroupList(const cellui::tRect& r, cellui::tScrollBar* bar, std::vector<tColorGroup> groups);
  int16_t StoreID() const override { return 24; }
  // The list viewer, then the groups: count (2); per group its name (short string), its item
  // count (2) and per item its name (short string) and palette index (1).
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  std::string GetText(int16_t item, int16_t max_len) override;
  void FocusItem(int16_t item) override;

  std::vector<tColorGroup> Groups;
};

// The items of the focused group; focusing one broadcasts 75 with its palette index.
class TColorItemList : public cellui::tListViewer {
  VT_CLASS(TColorItemList)
 public:
  TColorItemList();
  TColorItemList(const cellui::tRect& r, cellui::tScrollBar* bar);
  int16_t StoreID() const override { return 25; }
  std::string GetText(int16_t item, int16_t max_len) override;
  void FocusItem(int16_t item) override;
  void HandleEvent(cellui::TEvent& e) override;

  const std::vector<tColorItem>* Items = nullptr;  // the group list's; not owned
};

class TColorDialog : public cellui::tDialog {
  VT_CLASS(TColorDialog)
 public:
  TColorDialog();
  explicit TColorDialog(std::vector<tColorGroup> groups);
  int16_t StoreID() const override { return 26; }
  // The dialog, then a versioned block (version 1) of references to its views: display,
  // group list, foreground label and selector, background label and selector, monochrome
  // label and selector, item list, display kinds. Version 255 lacks the last two and ends with
  // a skip length; other versions are skipped.
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  uint16_t DataSize() override { return sizeof(tColorData); }
  void GetData(void* rec) override;
  void SetData(const void* rec) override;
  void HandleEvent(cellui::TEvent& e) override;
  bool Valid(uint16_t command) override;
  // Raises the font error when the chosen face cannot show the size.
  void CheckScreenSize();
  void FocusItem(int group, int item);

  tColorData Data{};
  bool BackgroundOnly = false;
  TColorGroupList* GroupList = nullptr;
  TColorItemList* ItemList = nullptr;
  TColorDisplay* Display = nullptr;
  TColorSelector* Fore = nullptr;
  TColorSelector* Back = nullptr;
  TMonoSelector* Mono = nullptr;
  cellui::tView* ForeLabel = nullptr;
  cellui::tView* BackLabel = nullptr;
  cellui::tView* MonoLabel = nullptr;
  cellui::tRadioButtons* Kinds = nullptr;
  cellui::tInputLine* FontInput = nullptr;
  cellui::tInputLine* Weight = nullptr;
  cellui::tInputLine* ScreenW = nullptr;
  cellui::tInputLine* ScreenH = nullptr;
  std::vector<std::string> FontNames;
  int FontChoice = 0;

 private:
  void SetVisibility();
  void ReadInputs();
  uint16_t kind_ = 0;
};

// Applies the data: palettes (at most 100 entries each), screen mode and size.
void Apply(const tColorData& data);
// Command 405: runs the dialog and applies the choice unless it was cancelled.
void Colors(cellui::TApplication* app);
void InitColorDialog();

}  // namespace dialogs

#endif  // DIALOGS_COLOUR_DIALOG_H_
