// The browsers' key map: chained cards of key-to-command pairs (a key a card does not know is
// looked up in its parent), the four cards every browser of the project uses, the two-key hot
// keys of browsers, and two small helpers for drawing browser lines. Included by
// browsers/browsers.h; use that header.
#ifndef BROWSERS_KEY_MAP_H_
#define BROWSERS_KEY_MAP_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cellui/cellui.h"
#include "core/sobject.h"

namespace browsers {

// Commands of the browsers' keys and hot keys.
enum : uint16_t {
  cmBrwCopy = 30,
  cmBrwSearch = 1001,
  cmBrwSearchAgain = 1002,
  cmBrwSearchBack = 1003,
  cmBrwGoToLine = 1503,
  cmBrwBlockBegin = 320,
  cmBrwBlockEnd = 1511,
  cmBrwBlockHide = 321,
  cmBrwBlockCopy = 21,
  cmBrwBlockPrint = 1514,
  cmBrwBlockWrite = 81,
};

// One card: pairs of key code and command, searched in order, then the parent's.
class tCmdCardRec : public core::tSObject {
  VT_CLASS(tCmdCardRec)
 public:
  tCmdCardRec() = default;
  // Pairs from `values` (key, command, key, command, ...) up to index `last`.
  tCmdCardRec(const uint16_t* values, int last, tCmdCardRec* parent);

  // The command of `key_code`, here or in a parent card; 0 when no card has it.
  uint16_t ScanKeyMap(uint16_t key_code) const;
  // Replaces the pairs: they are taken two at a time while the second value's index is at most
  // `last` (twice the number of pairs less one).
  void SetPairs(const uint16_t* values, int last);

  tCmdCardRec* Parent = nullptr;  // not owned
  std::vector<std::pair<uint16_t, uint16_t>> Pairs;
};

tCmdCardRec* MakeCard(const uint16_t* values, int last, tCmdCardRec* parent);
void DisposeMap(tCmdCardRec* card);

// The project's four cards, each the parent of the next.
struct tProjectMap {
  tCmdCardRec* Common = nullptr;
  tCmdCardRec* Dialog = nullptr;
  tCmdCardRec* Browser = nullptr;
  tCmdCardRec* TableBrowser = nullptr;
};
// Null cards until InitProjectMap; DoneProjectMap frees them when the last start is matched.
const tProjectMap& ProjectMap();
void InitProjectMap();
void DoneProjectMap();

// The command `card` gives a key: the key's code with its character in upper case, else that
// character alone; 0 when neither is known.
uint16_t KeyToCommand(const tCmdCardRec* card, uint16_t key_code);
// A key press `card` knows becomes that command; true when it did.
bool TranslateKey(const tCmdCardRec* card, cellui::TEvent& e);

// The bookmark keys and the editor-like Ctrl+Q and Ctrl+K sequences of every browser.
void AddBrwHotKeys(cellui::tView* view);

// `text` into `width` cells with `attr`: cut at the width or filled with blanks up to it.
void MoveFullStr(uint16_t* cells, uint8_t attr, int width, std::string_view text);
// Every character of `text` equal to `mark` becomes `when_equal`, every other `otherwise`.
std::string ConvertPStr(std::string_view text, char mark, char when_equal, char otherwise);

}  // namespace browsers

#endif  // BROWSERS_KEY_MAP_H_
