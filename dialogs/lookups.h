// Lookup inputs: a small button beside a text field that shows the text belonging to a key;
// the key is held in bound data or in a typed input beside it (the key link), and is chosen
// from the lookup's own drop-down list or from a table browser another unit opens when asked
// through a named event. A key that does not exist is refused with the table's message.
#ifndef DIALOGS_LOOKUPS_H_
#define DIALOGS_LOOKUPS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cellui/cellui.h"
#include "dialogs/typed_inputs.h"

namespace dblayer {
class tIARecord;
}
namespace requests {
class tRootReq;
}

namespace dialogs {

// Named events: find the key's text ("J929UQ1AR") and open a browser to choose one
// ("G1KPVLMUO"); the lookup is the event's object.
inline constexpr const char* kEvGetSense = "J929UQ1AR";
inline constexpr const char* kEvInsertBrWindow = "G1KPVLMUO";
struct tSenseRec {
  const void* Key;
  uint8_t NotFound;  // a handler sets it when the key is missing
};
struct tBrWindowRec {
  uint16_t Command;  // 11 nothing chosen, 10 chosen
  cellui::tView* Window;
};

enum : uint16_t {
  cmSenseChosen = 39901,   // broadcast: a lookup's value was chosen; info = the lookup
  cmSenseClicked = 39902,  // broadcast: the lookup's text field was clicked; info = the field
};

inline constexpr const char* kMsgKeyMissingHead = "Значение поля с кодом ";
inline constexpr const char* kMsgKeyMissingTail = " отсутствует в справочнике";
inline constexpr const char* kMsgFillField = "Необходимо заполнить поле.";

// Events of a record pick field, sent to the pick field itself: data entry's record pick sends
// them, the layers beside it (browsers, project) answer them.
// A handler may supply a request narrowing the records allowed (taken by the pick field); a
// refusal fails the step. Purpose 0: the key check; 1: the choice window.
inline constexpr const char* kEvSenseRequest = "ILBPPL8VK";
struct tEvent_SenseRequest {
  requests::tRootReq* Request = nullptr;
  uint8_t Purpose = 0;
  uint8_t Refused = 0;
};
// A record is about to be chosen; a refusal keeps the choice window open.
inline constexpr const char* kEvSenseRecord = "JNLW84ROW";
struct tEvent_SenseRecord {
  dblayer::tIARecord* Record = nullptr;
  uint8_t Refused = 0;
};

// The text field of a lookup: shown, never dialog data.
class TSenseInput : public cellui::tInputLine {
  VT_CLASS(TSenseInput)
 public:
  TSenseInput() = default;
  TSenseInput(const tRect& bounds, int max_length) : cellui::tInputLine(bounds, max_length) {}
  uint16_t DataSize() override { return 0; }
  void GetData(void*) override {}
  void SetData(const void*) override {}
  void HandleEvent(TEvent& e) override;
  // An accepting dialog asks the lookups whether an empty required text may pass.
  bool Valid(uint16_t command) override;
};

class TAbstractSense : public cellui::tView {
  VT_CLASS(TAbstractSense)
 public:
  TAbstractSense() = default;
  TAbstractSense(const tRect& bounds, TAbstractInput* key_link, uint16_t key_size,
                 TSenseInput* field);
  void SetSenseInput(TSenseInput* field);
  // 0 a non-empty key must exist (empty clears it), 1 the key must exist, 2 only shown.
  void SetControl(uint16_t mode) { CheckMode = mode; }
  core::PString GetPalette() const override;
  void Draw() override;
  void HandleEvent(TEvent& e) override;
  uint16_t DataSize() override { return KeyLink != nullptr ? 0 : KeySize; }
  void GetData(void* rec) override;
  // Binds the key; the text follows at the next idle event.
  void SetData(const void* rec) override;

  bool GetSense(const void* key);
  void InsertBrWindow(uint16_t& command, cellui::tView*& window);
  virtual bool GetMessage();
  virtual bool DoGetSense(const void* key);
  virtual void DoInsertBrWindow(uint16_t& command);
  virtual void ClearKey();
  virtual void SetSenseError();
  virtual bool KeyValid(uint16_t command);
  // The name of the table whose records the lookup picks; empty when it picks none.
  virtual std::string LookupTable() const { return {}; }
  // The key the lookup shows: the key link's bound data, or its own.
  void* Key() const { return KeyLink != nullptr ? KeyLink->FieldData : KeyData; }

  uint8_t Busy = 0;
  uint8_t LookupPending = 0;
  TAbstractInput* KeyLink = nullptr;
  TSenseInput* SenseInput = nullptr;
  void* KeyData = nullptr;
  uint16_t KeySize = 0;
  uint8_t WindowOpen = 0;
  uint16_t CheckMode = 0;
  uint16_t ErrorKind = 0;

 protected:
  // Where the own choice window goes: under the text field, or above it when fewer than
  // `min_below` rows of the group that runs it remain below.
  tRect ChoiceBounds(cellui::tGroup& group, int content_width, int rows, int min_below) const;

 private:
  void OpenChoice();
  void CheckKey(TEvent& e);
  void DefaultGetSense(core::tEventCall& call);
  void DefaultInsertBrWindow(core::tEventCall& call);
};

// A lookup over a drop-down list window, which it owns; any list viewer may fill the window,
// and the text is its focused line.
class TListSense : public TAbstractSense {
  VT_CLASS(TListSense)
 public:
  TListSense() = default;
  TListSense(const tRect& bounds, uint16_t key_size, TSenseInput* field, cellui::tListWindow* window);
  void Done() override;
  uint16_t DataSize() override;
  void GetData(void* rec) override;
  void SetData(const void* rec) override;
  bool DoGetSense(const void* key) override;
  void DoInsertBrWindow(uint16_t& command) override;
  cellui::tListBox* List() const;
  cellui::tListViewer* Viewer() const { return Window != nullptr ? Window->Viewer : nullptr; }

  cellui::tListWindow* Window = nullptr;
};

// A lookup over a drop-down scroller or tree window, which it owns; the text is the chosen line.
class TScrollerSense : public TAbstractSense {
  VT_CLASS(TScrollerSense)
 public:
  TScrollerSense() = default;
  TScrollerSense(const tRect& bounds, uint16_t key_size, TSenseInput* field,
                 cellui::tScrollerWindow* window);
  void Done() override;
  uint16_t DataSize() override;
  void GetData(void* rec) override;
  void SetData(const void* rec) override;
  bool DoGetSense(const void* key) override;
  void DoInsertBrWindow(uint16_t& command) override;
  void ClearKey() override;
  cellui::tScroller* Viewer() const { return Window != nullptr ? Window->Viewer : nullptr; }

  cellui::tScrollerWindow* Window = nullptr;
};

// The record pick field of a table keyed by one of its fields, for the layers below data entry:
// the pick button in the first three columns of `bounds`, `input` the key's line (its bound data
// the value, `data_size` bytes when it has none), `description` an optional line for the
// record's text. Empty until data entry installs its own; an answer of none leaves the line alone.
using tPickFieldBuilder =
    std::function<TAbstractSense*(const tRect& bounds, TAbstractInput* input, uint16_t data_size,
                                  std::string_view key_field, std::string_view table, TSenseInput* description)>;
tPickFieldBuilder& PickFieldHook();

inline constexpr const char* kMsgSmallDropDown =
    "Невозможно создать компонент выбора из списка: указана прямоугольная область малой "
    "ширины: левая граница %d, правая граница %d";

// A drop-down list over `bounds`: the caller inserts the lookup's text field and the lookup.
TListSense* DropDownList(const tRect& bounds, int max_length);
// The same with a sorted list box (typed characters search).
TListSense* SDropDownList(const tRect& bounds, int max_length);
// A drop-down list of string-table entries with `chosen` focused; null when they cannot load.
TListSense* DropDownStr(const tRect& bounds, uint16_t first_id, int count, int chosen);

}  // namespace dialogs

#endif  // DIALOGS_LOOKUPS_H_
