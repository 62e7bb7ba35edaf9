// The colour and screen-font dialog.
#include "dialogs/colour_dialog.h"

#include <algorithm>
#include <cstring>

#include "cellui/fonts.h"
#include "core/code_pages.h"
#include "platform/fonts.h"
#include "core/object_stream_format.h"
#include "core/stream_registry.h"

namespace dialogs {

using cellui::tRect;
using cellui::TEvent;

// Edits the application's palettes, font and screen size, and applies them. The controls do not
// call each other but broadcast through the dialog: the group list sends its items, the item list
// then sends a palette index, the dialog points the display at that palette byte, and the display
// announces the byte's colour to the selectors. A change in a selector travels back to the
// display, which writes it into the byte. Edits therefore land in the dialog's own Data, and the
// shared palettes change only in Apply.
VT_DEFINE_CLASS(TColorSelector, cellui::tView, 21)
VT_DEFINE_CLASS(TMonoSelector, cellui::tRadioButtons, 22)
VT_DEFINE_CLASS(TColorDisplay, cellui::tView, 23)
VT_DEFINE_CLASS(TColorGroupList, cellui::tListViewer, 24)
VT_DEFINE_CLASS(TColorItemList, cellui::tListViewer, 25)
VT_DEFINE_CLASS(TColorDialog, cellui::tDialog, 26)

namespace {
// The order matches the four buttons of TMonoSelector, whose Value indexes this table.
constexpr uint8_t kMonoAttrs[4] = {0x07, 0x0F, 0x01, 0x70};
// Apply cuts palettes to this length, so no colour item may use an index above 100.
constexpr size_t kMaxPalette = 100;
constexpr uint16_t kColorHelp = 972;

// Does nothing for a view without an owner, so focus changes during construction reach nobody. The
// info word carries either a number or the address of data the sender keeps alive.
void Broadcast(cellui::tView* from, uint16_t command, uintptr_t info) {
  if (from->Owner != nullptr) cellui::Message(from->Owner, cellui::evBroadcast, command, info);
}

// These strings start with a length byte and carry no terminator, so the length must come from
// s[0].
std::string ShortStr(const uint8_t* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }
// Text beyond 255 bytes is cut, as the length has to fit one byte. dest needs room for the text
// plus one.
void PutShortStr(uint8_t* dest, std::string_view text) {
  const size_t n = std::min<size_t>(text.size(), 255);
  dest[0] = uint8_t(n);
  std::memcpy(dest + 1, text.data(), n);
}

// Swaps 1 and 2 and maps the rest to 0, because the dialog numbers the display kinds differently
// from AppPalette. Colors and Apply both go through it, so each palette returns to the slot it
// came from.
int ChoiceOfKind(uint16_t kind) { return kind == 1 ? 2 : kind == 2 ? 1 : 0; }

}  // namespace

// Filled with the defaults on the first call. The reference is to the live palette, stored without
// a length byte, and an out-of-range choice is clamped to 0..2.
std::string& AppPalette(int choice) {
  static std::string palettes[3] = {cellui::DefaultAppPalette(0), cellui::DefaultAppPalette(1),
                                    cellui::DefaultAppPalette(2)};
  return palettes[std::clamp(choice, 0, 2)];
}

std::function<std::vector<std::string>()>& FixedPitchFonts() {
  static std::function<std::vector<std::string>()> fonts = [] {
    // A headless screen has no fonts to ask about: a fixed list keeps its runs alike.
    const std::vector<std::string> fixed{"DejaVu Sans Mono", "Liberation Mono", "Terminal"};
    cellui::tCellWindow* w = cellui::MainWindow();
    if (w == nullptr || dynamic_cast<cellui::tHeadlessDevice*>(&w->Device()) != nullptr)
      return fixed;
    std::vector<std::string> found;
    // A failed or empty query falls back to the fixed list, so the default function never returns
    // an empty one.
    if (platform::ListFixedPitchFonts(&found) != 0 || found.empty()) return fixed;
    // System names are converted from UTF-8; the fixed names are plain ASCII and need no
    // conversion.
    for (std::string& name : found) name = core::Utf8ToOem(name);
    return found;
  };
  return fonts;
}

// Each number is a one-based position in a palette, since byte 0 holds the length. The highest
// used is 94, below the limit Apply cuts at. Items show in the order written here, whatever their
// numbers. The name of the last group's only item matters: the dialog compares a group's first
// item with it to recognise a group that has just a background.
std::vector<tColorGroup> StandardColorGroups() {
  return {
      {"Рабочий стол", {{"Цвет", 1}}},
      {"Меню",
       {{"Норма", 2}, {"Запрет", 3}, {"Выделенный", 4}, {"Выбранный", 5},
        {"Выбранный запрещенный", 6}, {"Выбранный выделенный", 7}}},
      {"Диалог",
       {{"Фрейм/фон", 33}, {"Кнопка погашения", 34}, {"Верт. скроллинг", 35},
        {"Горизонт. скроллинг", 36}, {"Статический текст", 37}, {"Метка нормальная", 38},
        {"Метка выбранная", 39}, {"Выделение в метке", 40}, {"Клавиша нормальная", 41},
        {"Клавиша умолчания", 42}, {"Клавиша выбранная", 43}, {"Клавиша запрещенная", 44},
        {"Выделение в клавише", 45}, {"Тень клавиши", 46}, {"Нормальный кластер", 47},
        {"Выбранный кластер", 48}, {"Выделение кластера", 49}, {"Запрещенный кластер", 62},
        {"Нормальный ввод", 50}, {"Выбранный ввод", 51}, {"Продолжение ввода", 52},
        {"Кнопка истории", 53}, {"Обрамление кнопки", 54}, {"Верт. скроллинг", 55},
        {"Горизонт. скроллинг", 56}, {"Элемент списка", 57}, {"Активный элемент", 58},
        {"Выбранный элемент", 59}, {"Разделитель списка", 60}, {"Панель информации", 61},
        {"Просмотр: текст", 88}, {"Просмотр: выдел. текст", 89}, {"Просмотр: курсор", 90},
        {"Просмотр: курсор на выдел.", 91}, {"Просмотр: неактив. курсор", 93},
        {"Просмотр: найден. текст", 92}, {"Просмотр: отмеч. текст", 94}}},
      {"Просмотр",
       {{"Фрейм пассивный", 8}, {"Фрейм активный", 9}, {"Кнопка погашения", 10},
        {"Полоса скроллинга", 11}, {"Индикатор скроллинга", 12}, {"Текст", 13},
        {"Выделенный текст", 14}, {"Курсор", 73}, {"Курсор на выделенном", 74},
        {"Неактивный курсор", 76}, {"Найденный контекст", 75}, {"Отмеченный текст", 85}}},
      {"Календарь",
       {{"Фрейм пассивный", 16}, {"Фрейм активный", 17}, {"Кнопка погашения", 18},
        {"Верт. скроллинг", 19}, {"Горизонт. скроллинг", 20}, {"Текст", 21},
        {"Текущий день", 22}}},
      {"Окно подсказки",
       {{"Фрейм пассивный", 65}, {"Фрейм активный", 66}, {"Кнопка погашения", 67},
        {"Верт. скроллинг", 68}, {"Горизонт. скроллинг", 69}, {"Текст", 70},
        {"Раздел подсказки", 71}, {"Выбран. раздел посказки", 72}}},
      {"Бордюр", {{"Фон", 64}}},
  };
}

// ---- Colour selector ------------------------------------------------------------------------

TColorSelector::TColorSelector() = default;

// Broadcasts have to be asked for, or cmColorSet would not arrive and the selector would not
// follow the chosen item.
TColorSelector::TColorSelector(const tRect& r, Kind kind) : tView(r), SelType(kind) {
  Options |= cellui::ofSelectable | cellui::ofFirstClick | cellui::ofFramed;
  EventMask |= cellui::evBroadcast;
}

void TColorSelector::Store(core::tStream& s) {
  tView::Store(s);
  s.WriteU8(Color);
  s.WriteU8(SelType);
}

void TColorSelector::Load(core::tStream& s) {
  tView::Load(s);
  // The mask keeps a damaged stream from giving a colour above 15, which the grid and the arrow
  // keys do not expect.
  Color = s.ReadU8() & 0x0F;
  SelType = s.ReadU8();
}

// Draws a 4 by 4 grid with three cells to a colour, colour 4 * row + col, and blanks whatever lies
// beyond it.
void TColorSelector::Draw() {
  std::vector<uint16_t> cells(size_t(std::max<int16_t>(Width, 1)));
  for (int row = 0; row < Height; ++row) {
    cellui::MoveChar(cells.data(), ' ', 0x70, Width);
    if (row < 4) {
      for (int col = 0; col < 4 && col * 3 + 2 < Width; ++col) {
        const uint8_t c = uint8_t(4 * row + col);
        cellui::MoveChar(cells.data() + col * 3, char(219), c, 3);
        // The shift binds tighter than the |, so this is character 8 with the colour as its
        // attribute: colour 5 gives 0x0508. Colour 0 uses 0x70 instead, as a black mark on black
        // could not be seen.
        if (c == Color) cells[size_t(col * 3 + 1)] = uint16_t(8 | (c == 0 ? 0x70 : c) << 8);
      }
    }
    WriteLine(0, row, Width, 1, cells.data());
  }
}

// The display receives the new half and changes the palette byte; this view never touches the
// palette itself.
void TColorSelector::ColorChanged() {
  Broadcast(this, SelType == csForeground ? cmColorForeground : cmColorBackground, Color);
  DrawView();
}

void TColorSelector::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  switch (e.What) {
    case cellui::evMouseDown: {
      cellui::tPoint p;
      MakeLocal({int16_t(e.X), int16_t(e.Y)}, p);
      if (p.X >= 0 && p.X < 12 && p.Y >= 0 && p.Y < 4) {
        // A click in column 7 of row 2 gives 7 / 3 + 4 * 2 = 10. Clicks beside the grid change
        // nothing but are still cleared.
        Color = uint8_t(p.X / 3 + 4 * p.Y);
        ColorChanged();
      }
      ClearEvent(e);
      break;
    }
    case cellui::evKeyDown:
      switch (e.KeyCode) {
        case cellui::kbLeft: Color = uint8_t(Color == 0 ? 15 : Color - 1); break;
        case cellui::kbRight: Color = uint8_t(Color == 15 ? 0 : Color + 1); break;
        case cellui::kbUp:
          // Moves up a row, and from the top row to the bottom of the column to the left: 6 goes
          // to 2, then 2 to 13. Colour 0 wraps to 15. Down is the exact reverse, so repeated
          // presses visit all sixteen colours.
          Color = uint8_t(Color == 0 ? 15 : Color < 4 ? Color + 11 : Color - 4);
          break;
        case cellui::kbDown:
          Color = uint8_t(Color == 15 ? 0 : Color > 11 ? Color - 11 : Color + 4);
          break;
        default: return;
      }
      ColorChanged();
      ClearEvent(e);
      break;
    case cellui::evBroadcast:
      if (e.Command == cmColorSet) {
        const uint8_t attr = uint8_t(e.Info);
        // Takes only this selector's half: from 0x1F the foreground selector gets 15 and the
        // background one gets 1. Nothing is broadcast back, which would send the two views round
        // in a loop.
        Color = SelType == csForeground ? attr & 0x0F : attr >> 4 & 0x0F;
        DrawView();
      }
      break;
  }
}

// ---- Monochrome selector --------------------------------------------------------------------

TMonoSelector::TMonoSelector() = default;

TMonoSelector::TMonoSelector(const tRect& r)
    : tRadioButtons(r, cellui::NewSItem("Нормальный", cellui::NewSItem("Выделенный",
                       cellui::NewSItem("Подчеркнутый", cellui::NewSItem("Инверсный", nullptr))))) {
  EventMask |= cellui::evBroadcast;
}

// The bound keeps a Value beyond the four buttons from reading past the table.
uint8_t TMonoSelector::Attribute() const { return kMonoAttrs[std::min<uint32_t>(Value, 3)]; }

// An attribute that is not in the table leaves the previous button marked, so the mark does not
// always show the entry's real value.
void TMonoSelector::SetAttribute(uint8_t attr) {
  for (uint32_t i = 0; i < 4; ++i)
    if (kMonoAttrs[i] == attr) Value = i;
  DrawView();
}

void TMonoSelector::HandleEvent(TEvent& e) {
  // Handled before the base and without a broadcast, so following the display does not count as a
  // change by the user.
  if (e.What == cellui::evBroadcast && e.Command == cmColorSet) {
    SetAttribute(uint8_t(e.Info));
    return;
  }
  // Comparing the value before and after catches a change by key or mouse alike. Both halves are
  // sent, one after the other: the fourth button, 0x70, sends foreground 0 and background 7.
  const uint32_t before = Value;
  tRadioButtons::HandleEvent(e);
  if (Value != before) {
    Broadcast(this, cmColorForeground, Attribute() & 0x0F);
    Broadcast(this, cmColorBackground, Attribute() >> 4);
  }
}

// ---- Display --------------------------------------------------------------------------------

TColorDisplay::TColorDisplay() = default;

TColorDisplay::TColorDisplay(const tRect& r, const std::string& text) : tView(r), Text(text) {
  // An empty text is refused because the display is meant to show a sample.
  if (text.empty())
    core::Raise(core::EError("Ошибка инициализации индикатора цветовой настройки: некорректный текст"));
  EventMask |= cellui::evBroadcast;
}

void TColorDisplay::Store(core::tStream& s) {
  tView::Store(s);
  // Only the text is stored. Entry points into someone else's memory, so a loaded display needs a
  // SetColor call before it can edit anything.
  s.WriteStr(std::string_view(Text));
}

void TColorDisplay::Load(core::tStream& s) {
  tView::Load(s);
  s.ReadShortStr(Text);
}

// Keeps the pointer and later writes through it, so the byte must outlive its use here. Announcing
// the value makes the selectors follow. Null detaches the display, which then ignores colour
// changes.
void TColorDisplay::SetColor(uint8_t* entry) {
  Entry = entry;
  if (Owner != nullptr && Entry != nullptr)
    cellui::Message(Owner, cellui::evBroadcast, cmColorSet, *Entry);
  DrawView();
}

void TColorDisplay::Draw() {
  // A missing or zero entry is drawn as 0xCF to be visible; the entry itself keeps its 0.
  const uint8_t attr = Entry == nullptr || *Entry == 0 ? 0xCF : *Entry;
  std::vector<uint16_t> cells(size_t(std::max<int16_t>(Width, 1)));
  for (int row = 0; row < Height; ++row) {
    cellui::MoveChar(cells.data(), ' ', attr, Width);
    // Repeats the text across the whole width, with the character in the low byte and the
    // attribute in the high one. The empty test also guards the remainder against division by
    // zero.
    if (ShowText && !Text.empty())
      for (int x = 0; x < Width; ++x) cells[size_t(x)] = uint16_t(uint8_t(Text[size_t(x) % Text.size()]) | attr << 8);
    WriteLine(0, row, Width, 1, cells.data());
  }
}

void TColorDisplay::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  if (e.What != cellui::evBroadcast || Entry == nullptr) return;
  // Each message replaces one half and keeps the other: 0x1F becomes 0x1E on foreground 14 and
  // 0x4F on background 4.
  if (e.Command == cmColorForeground) *Entry = uint8_t((*Entry & 0xF0) | (e.Info & 0x0F));
  else if (e.Command == cmColorBackground) *Entry = uint8_t((*Entry & 0x0F) | (e.Info & 0x0F) << 4);
  else return;
  DrawView();
}

// ---- Group and item lists -------------------------------------------------------------------

TColorGroupList::TColorGroupList() = default;

TColorGroupList::TColorGroupList(const tRect& r, cellui::tScrollBar* bar,
                                 std::vector<tColorGroup> groups)
    : tListViewer(r, 1, nullptr, bar), Groups(std::move(groups)) {
  // The list must have at least one group, and Load enforces the same rule on what it reads.
  if (Groups.empty()) core::Raise(core::EError("Ошибка инициализации списка цветовых групп"));
  SetRange(int16_t(Groups.size()));
}

void TColorGroupList::Store(core::tStream& s) {
  tListViewer::Store(s);
  // The counts come before their entries, and the order of fields here is the one Load reads;
  // changing either side alone breaks the format.
  s.WriteU16(uint16_t(Groups.size()));
  for (const tColorGroup& g : Groups) {
    s.WriteStr(std::string_view(g.Name));
    s.WriteU16(uint16_t(g.Items.size()));
    for (const tColorItem& it : g.Items) {
      s.WriteStr(std::string_view(it.Name));
      s.WriteU8(it.Index);
    }
  }
}

void TColorGroupList::Load(core::tStream& s) {
  tListViewer::Load(s);
  Groups.clear();
  const uint16_t count = s.ReadU16();
  // A group takes at least its name's length byte and its item count.
  s.CheckRemaining(int64_t(count) * 3);
  for (uint16_t i = 0; i < count; ++i) {
    tColorGroup g;
    s.ReadShortStr(g.Name);
    const uint16_t items = s.ReadU16();
    // An item takes at least a length byte and its index byte, so ten items need 20 bytes.
    // Checking first stops a damaged count before the loop starts.
    s.CheckRemaining(int64_t(items) * 2);
    for (uint16_t k = 0; k < items; ++k) {
      tColorItem it;
      s.ReadShortStr(it.Name);
      it.Index = s.ReadU8();
      g.Items.push_back(std::move(it));
    }
    Groups.push_back(std::move(g));
  }
  if (Groups.empty()) core::Raise(core::EError("Ошибка загрузки списка цветовых групп"));
}

std::string TColorGroupList::GetText(int16_t item, int16_t max_len) {
  if (item < 0 || size_t(item) >= Groups.size()) return {};
  return Groups[size_t(item)].Name.substr(0, size_t(std::max<int16_t>(max_len, 0)));
}

void TColorGroupList::FocusItem(int16_t item) {
  tListViewer::FocusItem(item);
  // Uses the item the base settled on, not the one asked for. What goes out is the address of the
  // group's own vector, which TColorItemList keeps, so Groups must not be changed while the item
  // list still shows it.
  if (FocusedItem >= 0 && size_t(FocusedItem) < Groups.size())
    Broadcast(this, cmNewColorItem, uintptr_t(&Groups[size_t(FocusedItem)].Items));
}

TColorItemList::TColorItemList() = default;

TColorItemList::TColorItemList(const tRect& r, cellui::tScrollBar* bar)
    : tListViewer(r, 1, nullptr, bar) {
  EventMask |= cellui::evBroadcast;
}

std::string TColorItemList::GetText(int16_t item, int16_t max_len) {
  // Items is null until the first group is announced, and the list is simply blank until then.
  if (Items == nullptr || item < 0 || size_t(item) >= Items->size()) return {};
  return (*Items)[size_t(item)].Name.substr(0, size_t(std::max<int16_t>(max_len, 0)));
}

void TColorItemList::FocusItem(int16_t item) {
  tListViewer::FocusItem(item);
  // Sends the palette index of the item, not its place in the list: the second desktop menu item,
  // for one, sends 3.
  if (Items != nullptr && FocusedItem >= 0 && size_t(FocusedItem) < Items->size())
    Broadcast(this, cmNewColorIndex, (*Items)[size_t(FocusedItem)].Index);
}

void TColorItemList::HandleEvent(TEvent& e) {
  tListViewer::HandleEvent(e);
  if (e.What == cellui::evBroadcast && e.Command == cmNewColorItem) {
    Items = reinterpret_cast<const std::vector<tColorItem>*>(e.Info);
    if (Items == nullptr || Items->empty())
      core::Raise(core::EError("Ошибка инициализации списка цветовых элементов"));
    // The range is set before the focus, so item 0 is valid in the new list. That focus sends
    // cmNewColorIndex while cmNewColorItem is still being delivered, so choosing a group also
    // moves the display to its first colour.
    SetRange(int16_t(Items->size()));
    FocusItem(0);
    DrawView();
  }
}

// ---- Dialog ---------------------------------------------------------------------------------

TColorDialog::TColorDialog() = default;

TColorDialog::TColorDialog(std::vector<tColorGroup> groups)
    : tDialog(tRect{{0, 0}, {74, 21}}, "Окно программы") {
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = kColorHelp;
  auto* gbar = new cellui::tScrollBar(tRect{{19, 2}, {20, 11}});
  Insert(gbar);
  GroupList = new TColorGroupList(tRect{{2, 2}, {19, 11}}, gbar, std::move(groups));
  Insert(GroupList);
  Insert(new cellui::tLabel(tRect{{2, 1}, {10, 2}}, "~О~кна", GroupList));
  auto* ibar = new cellui::tScrollBar(tRect{{52, 2}, {53, 11}});
  Insert(ibar);
  ItemList = new TColorItemList(tRect{{21, 2}, {52, 11}}, ibar);
  Insert(ItemList);
  Insert(new cellui::tLabel(tRect{{21, 1}, {33, 2}}, "Э~л~ементы", ItemList));
  Fore = new TColorSelector(tRect{{57, 2}, {69, 6}}, TColorSelector::csForeground);
  Insert(Fore);
  ForeLabel = new cellui::tLabel(tRect{{56, 1}, {65, 2}}, "~С~имвол", Fore);
  Insert(ForeLabel);
  Back = new TColorSelector(tRect{{57, 7}, {69, 11}}, TColorSelector::csBackground);
  Insert(Back);
  BackLabel = new cellui::tLabel(tRect{{56, 6}, {65, 7}}, "~Ф~он", Back);
  Insert(BackLabel);
  // Covers the same area as the foreground selector; SetVisibility makes sure that only one of
  // them is shown.
  Mono = new TMonoSelector(tRect{{55, 2}, {72, 6}});
  Insert(Mono);
  MonoLabel = new cellui::tLabel(tRect{{55, 1}, {65, 2}}, "~Ц~вет", Mono);
  Insert(MonoLabel);
  Display = new TColorDisplay(tRect{{55, 11}, {72, 12}}, "Тест ");
  Insert(Display);
  FontInput = new cellui::tInputLine(tRect{{10, 12}, {40, 13}}, 100);
  Insert(FontInput);
  Insert(new cellui::tLabel(tRect{{2, 12}, {9, 13}}, "~Ш~рифт", FontInput));
  Weight = new cellui::tInputLine(tRect{{55, 12}, {61, 13}}, 5);
  Insert(Weight);
  Insert(new cellui::tLabel(tRect{{44, 12}, {54, 13}}, "Жи~р~ность", Weight));
  ScreenW = new cellui::tInputLine(tRect{{40, 14}, {45, 15}}, 3);
  Insert(ScreenW);
  Insert(new cellui::tLabel(tRect{{2, 14}, {39, 15}}, "Размер экрана (в символах): ш~и~рина", ScreenW));
  ScreenH = new cellui::tInputLine(tRect{{55, 14}, {60, 15}}, 3);
  Insert(ScreenH);
  Insert(new cellui::tLabel(tRect{{47, 14}, {54, 15}}, "в~ы~сота", ScreenH));
  // The order of the buttons defines the kind numbers 0, 1 and 2 used in Data.Kind, kind_ and
  // Data.Palettes.
  Kinds = new cellui::tRadioButtons(
      tRect{{12, 16}, {60, 17}},
      cellui::NewSItem("~Ц~ветной", cellui::NewSItem("~М~онохр.", cellui::NewSItem("~Ч~ерно-белый", nullptr))));
  Insert(Kinds);
  Insert(new cellui::tLabel(tRect{{2, 16}, {11, 17}}, "~Д~исплей", Kinds));
  Insert(new cellui::tButton(tRect{{2, 18}, {14, 20}}, "Принять", cellui::cmOK, cellui::bfDefault));
  Insert(new cellui::tButton(tRect{{15, 18}, {27, 20}}, "Отказ", cellui::cmCancel, cellui::bfNormal));
  Insert(new cellui::tButton(tRect{{28, 18}, {42, 20}}, "~П~рименить", cmApplyColors, cellui::bfNormal));
  Insert(new cellui::tButton(tRect{{43, 18}, {72, 20}}, "~У~становить шрифты...", cmInstallFonts,
                             cellui::bfNormal));
  // Fetched once here, and needed by SetData to look up the current face, so SetData must come
  // later.
  FontNames = FixedPitchFonts()();
  GroupList->Select();
}

void TColorDialog::Store(core::tStream& s) {
  tDialog::Store(s);
  // The pointers go into a versioned block after the base has stored the views they refer to. Load
  // reads them in this same order.
  const int32_t block = core::PrepareDataWrite(s);
  for (cellui::tView* v : {static_cast<cellui::tView*>(Display), static_cast<cellui::tView*>(GroupList),
                           ForeLabel, static_cast<cellui::tView*>(Fore), BackLabel,
                           static_cast<cellui::tView*>(Back), MonoLabel, static_cast<cellui::tView*>(Mono),
                           static_cast<cellui::tView*>(ItemList), static_cast<cellui::tView*>(Kinds)})
    PutSubViewPtr(s, v);
  core::CommitDataWrite(s, block, 1);
}

void TColorDialog::Load(core::tStream& s) {
  tDialog::Load(s);
  core::tVersionRec version;
  core::ReadVersion(s, version);
  // The cast makes a field null when the stored view is of another class. The three labels are
  // plain views and need no cast.
  auto get = [&](auto*& field) {
    field = dynamic_cast<std::remove_reference_t<decltype(field)>>(GetSubViewPtr(s));
  };
  if (version.Version == 1 || version.Version == core::stream_format::kNoVersion) {
    get(Display);
    get(GroupList);
    ForeLabel = GetSubViewPtr(s);
    get(Fore);
    BackLabel = GetSubViewPtr(s);
    get(Back);
    MonoLabel = GetSubViewPtr(s);
    get(Mono);
    // The older form without a version has the first eight pointers only, followed by a 16-bit
    // length and that many bytes to pass over. ItemList and Kinds are then left as they were.
    if (version.Version == 1) {
      get(ItemList);
      get(Kinds);
    } else {
      const uint16_t skip = s.ReadU16();
      s.CheckRemaining(skip);
      s.Seek(s.GetPos() + skip);
    }
  } else {
    // An unknown version is skipped whole, which leaves the stream at the data that follows and
    // the fields unset.
    s.Seek(version.End);
  }
}

// Shows the selectors that fit the display kind and the group. Hidden ones are also disabled, so
// they take no part in keyboard use. Set kind_ and BackgroundOnly before calling.
void TColorDialog::SetVisibility() {
  const bool mono = kind_ == 1;
  auto show = [](cellui::tView* v, bool on) {
    if (v == nullptr) return;
    if (on) v->Show();
    else v->Hide();
    v->SetState(cellui::sfDisabled, !on);
  };
  show(Fore, !mono && !BackgroundOnly);
  show(ForeLabel, !mono && !BackgroundOnly);
  show(Back, !mono);
  show(BackLabel, !mono);
  show(Mono, mono && !BackgroundOnly);
  show(MonoLabel, mono && !BackgroundOnly);
  // Focusing the same item again sends its index once more, which moves the display to that entry
  // in the palette of the current kind.
  if (ItemList != nullptr) ItemList->FocusItem(ItemList->FocusedItem);
}

void TColorDialog::FocusItem(int group, int item) {
  // The group has to come first: focusing it replaces the item list's contents and resets it to
  // item 0.
  GroupList->FocusItem(int16_t(group));
  ItemList->FocusItem(int16_t(item));
}

void TColorDialog::ReadInputs() {
  // Text that is not a number reads as 0 and is then clamped: an empty width becomes 80, and 200
  // becomes 132.
  Data.Weight = uint16_t(std::clamp(std::atoi(Weight->Data.c_str()), 0, 1000));
  Data.Width = uint16_t(std::clamp(std::atoi(ScreenW->Data.c_str()), 80, 132));
  Data.Height = uint16_t(std::clamp(std::atoi(ScreenH->Data.c_str()), 25, 132));
  PutShortStr(Data.Font, FontInput->Data);
}

void TColorDialog::GetData(void* rec) {
  ReadInputs();
  Data.Kind = uint16_t(Kinds->Value);
  // The palettes need no collecting, as the display has been editing them inside Data. rec must
  // have room for a whole tColorData.
  std::memcpy(rec, &Data, sizeof Data);
}

void TColorDialog::SetData(const void* rec) {
  std::memcpy(&Data, rec, sizeof Data);
  kind_ = std::min<uint16_t>(Data.Kind, 2);
  // Set to the same value as kind_, so HandleEvent does not mistake the loading for a change by
  // the user.
  Kinds->Value = kind_;
  Weight->Data = std::to_string(Data.Weight);
  ScreenW->Data = std::to_string(Data.Width);
  ScreenH->Data = std::to_string(Data.Height);
  const std::string face = ShortStr(Data.Font);
  auto at = std::find(FontNames.begin(), FontNames.end(), face);
  FontChoice = at == FontNames.end() ? 0 : int(at - FontNames.begin());
  // The list opens on the console's face, or on its first entry.
  FontInput->Data = FontNames.empty() ? face : FontNames[size_t(FontChoice)];
  // Byte 0 is the palette's length, so the first colour is at 1. This gives the display a valid
  // entry before the focus calls send their broadcasts.
  Display->SetColor(&Data.Palettes[kind_][1]);
  FocusItem(0, 0);
  SetVisibility();
  Redraw();
}

// Also refreshes Data from the input lines, which the apply command relies on. It reports a misfit
// by raising, so callers must catch; an empty face is not checked.
void TColorDialog::CheckScreenSize() {
  ReadInputs();
  const std::string face = ShortStr(Data.Font);
  if (!face.empty() && !cellui::CheckFontSize(face, Data.Width, Data.Height))
    core::Raise(core::EError(kMsgFontDoesNotFit));
}

// The font check applies to cmOK alone, so a font that does not fit cannot keep the user from
// cancelling. Returning false keeps the dialog open.
bool TColorDialog::Valid(uint16_t command) {
  if (command == cellui::cmOK) {
    try {
      CheckScreenSize();
    } catch (const std::exception& e) {
      cellui::MessageBoxSt(e.what(), cellui::mfError | cellui::mfOKButton);
      return false;
    }
  }
  return tDialog::Valid(command);
}

void TColorDialog::HandleEvent(TEvent& e) {
  tDialog::HandleEvent(e);
  // The radio buttons have handled the event by now, so comparing their value with kind_ finds a
  // change however it was made. kind_ is updated first because SetVisibility makes the display
  // switch palettes by it.
  if (Kinds != nullptr && Kinds->Value != kind_) {
    kind_ = uint16_t(std::min<uint32_t>(Kinds->Value, 2));
    Data.Kind = kind_;
    SetVisibility();
  }
  if (e.What == cellui::evBroadcast) {
    switch (e.Command) {
      case cmNewColorItem: {
        const auto* items = reinterpret_cast<const std::vector<tColorItem>*>(e.Info);
        // The base call above has already passed this broadcast to the item list, so the list
        // holds the new group when SetVisibility focuses its item again.
        BackgroundOnly = items != nullptr && !items->empty() && (*items)[0].Name == "Фон";
        if (Display != nullptr) Display->ShowText = !BackgroundOnly;
        SetVisibility();
        break;
      }
      case cmNewColorIndex: {
        const size_t index = size_t(e.Info);
        uint8_t* pal = Data.Palettes[kind_];
        if (index >= 1 && index <= 255 && Display != nullptr) {
          // An item beyond the palette's end extends it: with length 90 and index 94 the length
          // becomes 94. The bytes between are 0 in the record Colors prepares, and the display
          // shows such entries in its fallback colour.
          if (pal[0] < index) pal[0] = uint8_t(index);
          Display->SetColor(&pal[index]);
        }
        break;
      }
    }
  } else if (e.What == cellui::evCommand) {
    switch (e.Command) {
      case cmInstallFonts:
        cellui::InstallFonts();
        ClearEvent(e);
        break;
      case cmApplyColors:
        // Asks the base directly, so the font is checked once, in CheckScreenSize, where a failure
        // becomes a message and nothing is applied.
        if (tDialog::Valid(520)) {
          try {
            CheckScreenSize();
            Data.Kind = kind_;
            // What is applied here stays in force even if the dialog is then cancelled, because
            // Colors does not put the old settings back.
            Apply(Data);
          } catch (const std::exception& x) {
            cellui::MessageBoxSt(x.what(), cellui::mfError | cellui::mfOKButton);
          }
        }
        ClearEvent(e);
        break;
    }
  }
}

// ---- Applying -------------------------------------------------------------------------------

void Apply(const tColorData& data) {
  for (int kind = 0; kind < 3; ++kind) {
    std::string p = ShortStr(data.Palettes[kind]);
    p.resize(std::min(p.size(), kMaxPalette));
    AppPalette(ChoiceOfKind(uint16_t(kind))) = p;
  }
  // The inverse of the choice in Colors: kind 1 is mode 7, kind 2 is mode 2 and any other is mode
  // 3. Keep the two in step.
  const uint16_t mode = data.Kind == 1 ? 7 : data.Kind == 2 ? 2 : 3;
  cellui::TApplication* app = cellui::TheApplication();
  if (cellui::Console() != nullptr && data.Width > 0 && data.Height > 0)
    cellui::Console()->Resize(data.Width, data.Height);
  if (app != nullptr) {
    // The lock holds back drawing until both the size and the mode have changed, so no
    // half-changed screen appears.
    app->Lock();
    app->Locate(tRect{{0, 0}, {int16_t(data.Width), int16_t(data.Height)}});
    app->SetScreenMode(mode);
    app->Unlock();
  }
}

void Colors(cellui::TApplication* app) {
  if (app == nullptr || cellui::Desktop() == nullptr) return;
  auto* d = new TColorDialog(StandardColorGroups());
  tColorData data{};
  // Bit 0x100 is masked off so that the comparisons below match with or without it; modes other
  // than 2 and 7 count as colour.
  const uint16_t mode = cellui::ScreenMode() & ~0x100;
  data.Kind = mode == 2 ? 2 : mode == 7 ? 1 : 0;
  for (int kind = 0; kind < 3; ++kind) {
    PutShortStr(data.Palettes[kind], AppPalette(ChoiceOfKind(uint16_t(kind))));
  }
  // Without a console the size stays 0 in the record, and reading the inputs later raises it to
  // the smallest allowed, 80 by 25.
  if (cellui::Console() != nullptr) {
    PutShortStr(data.Font, cellui::Console()->FontName());
    data.Weight = uint16_t(cellui::Console()->FontWeight());
    data.Width = uint16_t(cellui::Console()->ScreenWidth());
    data.Height = uint16_t(cellui::Console()->ScreenHeight());
  }
  d->SetData(&data);
  const uint16_t r = cellui::Desktop()->ExecView(d);
  // Anything but a cancel applies the settings. GetData must run before DestroyView, as it reads
  // the dialog's input lines.
  if (r != cellui::cmCancel) {
    d->GetData(&data);
    Apply(data);
  }
  cellui::DestroyView(d);
}

// Registers the dialog together with the control classes defined here, since a stored dialog
// contains them as subviews.
void InitColorDialog() {
  core::RegisterTypes({TColorSelector::StaticClass(), TMonoSelector::StaticClass(),
                       TColorDisplay::StaticClass(), TColorGroupList::StaticClass(),
                       TColorItemList::StaticClass(), TColorDialog::StaticClass()});
}

}  // namespace dialogs
