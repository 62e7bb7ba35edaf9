// The browsers' key map and their hot keys.
#include "browsers/key_map.h"

#include <algorithm>
#include <memory>

#include "core/case_tables.h"

namespace browsers {

// Maps key codes to commands through cards chained by Parent, and rewrites key events into command
// events. TranslateKey asks KeyToCommand, which calls ScanKeyMap up to twice, and each scan climbs
// from the given card to the root. The shared project cards are counted: InitProjectMap and
// DoneProjectMap must be paired, and card pointers taken from ProjectMap die with the last
// DoneProjectMap.
VT_DEFINE_CLASS(tCmdCardRec, core::tSObject, 0)

tCmdCardRec::tCmdCardRec(const uint16_t* values, int last, tCmdCardRec* parent)
    : Parent(parent) {
  SetPairs(values, last);
}

uint16_t tCmdCardRec::ScanKeyMap(uint16_t key_code) const {
  // A card's own pairs come before its parent's, so a child can redefine a key; among duplicates
  // in one card the first wins.
  for (const tCmdCardRec* card = this; card != nullptr; card = card->Parent)
    for (const auto& [key, command] : card->Pairs)
      if (key == key_code) return command;
  return 0;
}

void tCmdCardRec::SetPairs(const uint16_t* values, int last) {
  Pairs.clear();
  Pairs.reserve(4);
  if (values == nullptr) return;
  // i is the index of a pair's second value: last = 3 gives two pairs, while last = 2 gives one
  // and ignores the odd value.
  for (int i = 1; i <= last; i += 2) Pairs.emplace_back(values[i - 1], values[i]);
}

tCmdCardRec* MakeCard(const uint16_t* values, int last, tCmdCardRec* parent) {
  return new tCmdCardRec(values, last, parent);
}

void DisposeMap(tCmdCardRec* card) { delete card; }

namespace {

// Key codes are the window system's: scan code high, character low.
constexpr uint16_t kCommonKeys[] = {cellui::kbAltF10, 1512, 0x000C, cmBrwSearchAgain,
                                    cellui::kbCtrlIns, 1513, 0x2E03, cmBrwCopy};
constexpr uint16_t kDialogKeys[] = {cellui::kbEnter, cellui::cmOK, cellui::kbEsc,
                                    cellui::cmCancel};
constexpr uint16_t kBrowserKeys[] = {0x1C0A, 1520, 0x2000, 1521, cellui::kbCtrlDel, 318,
                                     0x6400, 1522, 0x2100, 1561, 0x2200, 1560,
                                     cellui::kbIns, 1562, cellui::kbDel, 1519};
constexpr uint16_t kTableBrowserKeys[] = {0x6300, 1524, 0x6500, 1525, 0x6F00, 1527, 0x6E00, 1528,
                                          0x6600, 1536, 0x7000, 1575, 0x5C00, 1538, 0x5500, 29771,
                                          0x6B00, 1535, 0x5B00, 29772, 0x2C00, 1580};

template <size_t N>
tCmdCardRec* CardOf(const uint16_t (&values)[N], tCmdCardRec* parent) {
  // SetPairs wants the index of the last value, not the count: the four values of kDialogKeys pass
  // 3.
  return MakeCard(values, int(N) - 1, parent);
}

int g_map_starts = 0;
tProjectMap g_map;

}  // namespace

const tProjectMap& ProjectMap() { return g_map; }

void InitProjectMap() {
  if (g_map_starts++ != 0) return;
  // Parents are made first, because each card stores the pointer of the one before it.
  g_map.Common = CardOf(kCommonKeys, nullptr);
  g_map.Dialog = CardOf(kDialogKeys, g_map.Common);
  g_map.Browser = CardOf(kBrowserKeys, g_map.Dialog);
  g_map.TableBrowser = CardOf(kTableBrowserKeys, g_map.Browser);
}

void DoneProjectMap() {
  // A call without a matching start is ignored, so the count cannot fall below zero.
  if (g_map_starts == 0 || --g_map_starts != 0) return;
  // Children are freed before their parents, so no card is left pointing to a freed one.
  DisposeMap(g_map.TableBrowser);
  DisposeMap(g_map.Browser);
  DisposeMap(g_map.Dialog);
  DisposeMap(g_map.Common);
  g_map = tProjectMap();
}

uint16_t KeyToCommand(const tCmdCardRec* card, uint16_t key_code) {
  if (card == nullptr) return 0;
  const uint8_t ch = uint8_t(key_code & 0xFF);
  // Only the character byte is upper-cased; the scan code in the high byte stays.
  const uint16_t upper = uint16_t((key_code & 0xFF00) | core::UpCase(ch));
  if (uint16_t command = card->ScanKeyMap(upper)) return command;
  // Finds cards' keys with a zero scan code: 0x260C misses as a whole, then its character 0x0C
  // matches the common card's 0x000C. Keys without a character skip this step.
  return ch != 0 ? card->ScanKeyMap(core::UpCase(ch)) : 0;
}

bool TranslateKey(const tCmdCardRec* card, cellui::TEvent& e) {
  if (e.What != cellui::evKeyDown) return false;
  const uint16_t command = KeyToCommand(card, e.KeyCode);
  if (command == 0) return false;
  e.What = cellui::evCommand;
  e.Command = command;
  e.Info = 0;
  return true;
}

void AddBrwHotKeys(cellui::tView* view) {
  static const struct {
    const char* keys;
    uint16_t command;
  } kSequences[] = {{"QF", cmBrwSearch},     {"QD", cmBrwSearchBack}, {"QG", cmBrwGoToLine},
                    {"KB", cmBrwBlockBegin}, {"KK", cmBrwBlockEnd},   {"KH", cmBrwBlockHide},
                    {"KC", cmBrwBlockCopy},  {"KP", cmBrwBlockPrint}, {"KW", cmBrwBlockWrite}};
  cellui::AddMarkerHotKeys(view);
  for (const auto& s : kSequences)
    cellui::AddLongHotKey(view, std::string(1, char(cellui::kbCtrl)) + s.keys, s.command);
}

void MoveFullStr(uint16_t* cells, uint8_t attr, int width, std::string_view text) {
  if (cells == nullptr || width <= 0) return;
  const int n = std::min<int>(width, int(text.size()));
  // Exactly `width` cells are written, so the buffer must hold that many. The uint8_t cast keeps
  // characters above 127 from spilling into the attribute byte: attr 0x1F with "A" gives 0x1F41.
  for (int i = 0; i < width; ++i)
    cells[i] = uint16_t((attr << 8) | (i < n ? uint8_t(text[size_t(i)]) : uint8_t(' ')));
}

std::string ConvertPStr(std::string_view text, char mark, char when_equal, char otherwise) {
  std::string out(text);
  for (char& c : out) c = c == mark ? when_equal : otherwise;
  return out;
}

}  // namespace browsers
