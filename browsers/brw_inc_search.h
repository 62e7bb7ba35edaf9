// Incremental search in a table browser: a printable key on a column opens an input line over
// the current cell, and the text typed narrows the browser's records to those whose field in
// that column matches it. Several columns may carry a search at once; Tab and Shift+Tab move
// the input between the columns. Included by browsers/browsers.h; use that header.
#ifndef BROWSERS_BRW_INC_SEARCH_H_
#define BROWSERS_BRW_INC_SEARCH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browsers/lining.h"
#include "browsers/zn_browser.h"
#include "cellui/cellui.h"
#include "requests/requests.h"

namespace browsers {

// Asked of a browser: its incremental search answers with itself (data: tBrwIncSearch**).
inline constexpr const char* kEvFindIncSearch = "AE1DOBXJN";
inline constexpr const char* kEvFindIncSearchToo = "CWRO556SI";
// The search is applied to the browser (data: tEvent_IncrementSearch); the default narrows.
inline constexpr const char* kEvIncrementSearch = "KQS81T6W1";
// The search is cleared (data: the tBrwIncSearch); the default frees every column's request.
inline constexpr const char* kEvIncSearchClear = "AC4PF1I8Y";
// Application-wide, once per search made: a byte a handler may set to search texts without
// regard to the letters' case.
inline constexpr const char* kEvIncSearchCase = "JJ5DPG2TI";
// Milliseconds of the user's quiet after which a typed text is applied.
inline constexpr uint32_t kIncSearchQuietMillis = 300;
inline constexpr uint16_t kHelpIncSearch = 1408;
// Commands.
inline constexpr uint16_t cmBrwAddRecord = 1562;

// What is waiting to be applied.
enum : uint8_t { isNothing = 0, isNarrow = 1, isRebuild = 2, isFirstText = 3 };

// One searched column: its root request over the table and the text typed.
struct tIncRequest {
  ~tIncRequest();
  requests::tRootReq* Root = nullptr;  // owned; none while the text is empty
  uint16_t Field = 0;                  // in the browser's record
  uint8_t Type = 0;                    // the field's type code
  std::string Text;
  // A text's mask, prepared once and kept while the text stays (the table's own fields).
  std::unique_ptr<dblayer::tSABMask> Mask;
};

struct tEvent_IncrementSearch {
  std::vector<std::unique_ptr<tIncRequest>>* Requests = nullptr;
  tIncRequest* Fresh = nullptr;
};

// Puts back the browser's full record set before a search is applied anew. The default puts
// back the rows the table showed when its search began; a browser with a base set of its own
// replaces it.
using tIncRecovery = std::function<void(tZnBrowser* browser)>;
tIncRecovery& IncSearchRecovery();

class tBrwIncSearch : public cellui::tViewAttachment {
  VT_CLASS(tBrwIncSearch)
 public:
  // Installs itself on the browser; freed with it.
  explicit tBrwIncSearch(tZnBrowser* browser);
  ~tBrwIncSearch() override;

  // The browser's incremental search, or none.
  static tBrwIncSearch* Find(cellui::tView* browser);

  // Moves the input to the column in the direction (0: the current one; 1 next; -1 previous),
  // skipping columns without a field of the table and wrapping round. With the input hidden
  // and direction 0 the input opens with `key` and runs; false when there is no field column.
  bool Combine(int direction, const cellui::TEvent* key);
  // Applies what is pending.
  void DoIncrement();
  // Drops every column's search.
  void ClearSearch();
  // The idle step: what is pending is applied after the user's quiet.
  void IdleCheck();
  bool InputShown() const;

  // Whether a change from `old_text` to `new_text` in a field of the type only narrows what is
  // shown: a text typed on at the end (no "|" added) of a text or date field, or a first text.
  static bool StepWithoutRecovery(uint8_t type, const std::string& old_text,
                                  const std::string& new_text);
  // The texts' search form: "*" after every alternative, simplified as a mask.
  static std::string OptimizedForm(const std::string& text);

  // The request of the field (in the browser's record); none. Adding makes one that is
  // neither current nor fresh.
  tIncRequest* FindIncREQ(uint16_t field);
  tIncRequest* AddIncREQ(uint16_t field);
  // Frees the field's request (the current and fresh ones included).
  void DropIncREQ(uint16_t field);

  uint8_t IdleGuard = 0;
  uint8_t CaseOption = 0;
  uint8_t IncrementGuard = 0;
  uint8_t ClearGuard = 0;
  tZnBrowser* Browser = nullptr;
  std::vector<std::unique_ptr<tIncRequest>> Requests;
  tIncRequest* Current = nullptr;
  tIncRequest* Fresh = nullptr;
  tLiningBuilder* Builder = nullptr;  // owned
  uint8_t Pending = isNothing;

 private:
  void MakeREQ();
  bool MakeInput();
  bool CreateIncremDlg();
  void BuildRoot(tIncRequest& request);
  cellui::tRect CellBounds();
  void Recover();
  void SaveFullSet();
  void hnd_BrwHandleEvent(core::tEventCall& call);
  void hnd_BrwFindIncrSearch(core::tEventCall& call);
  void hnd_BrwReflectLink(core::tEventCall& call);
  void hnd_LiningTextChanged(core::tEventCall& call);
  void hnd_LiningHandleEvent(core::tEventCall& call);
  void hnd_IncrementSearch(core::tEventCall& call);
  void hnd_ClearSearch(core::tEventCall& call);
  void hnd_ReExecute(core::tEventCall& call);
  // A record added while the input is shown gets the typed texts.
  void hnd_BrwDataChange(core::tEventCall& call);
  void REQ2Record(dblayer::tIARecord* record);
  void ExecuteAll();
  // Narrows the table to the rows shown that the request keeps.
  void Execute(tIncRequest& request);
  bool FieldColumn(int column) const;

  cellui::tGroup* host_ = nullptr;
  std::vector<char> text_;  // the input's bytes
  uint32_t last_key_tick_ = 0;
  std::unique_ptr<dblayer::tSAB, void (*)(dblayer::tSAB*)> full_set_{nullptr, nullptr};
  dblayer::tTable* full_set_table_ = nullptr;  // the table object the full set was taken of
};

// A field of the table's record by name, where "TABLE^FIELD" names a field of a linked
// table; 0 when none.
int FieldNumber(dblayer::tTable* table, const std::string& name);
// The name FieldNumber finds the field by, as seen from `table`.
std::string FieldFullName(dblayer::tTable* table, int field);

// A browser that follows the incremental search of another one, its chief: whenever the
// chief applies its search, the follower searches the same texts in the corresponding fields
// of its own table. It lives on the follower and is stored with it; its local menu links and
// unlinks.
//
// Stored form, after the object's own part (none): a versioned block of version 1 holding
// the allowed chief tables (long string: 32-bit length, names each ended by NUL), the link
// fields (a stored string collection of "chief table NUL chief field NUL follower field"),
// the follower and the chief (object references). The older form has no block and no link
// fields.
inline constexpr uint16_t cmUnlinkChief = 27485;
inline constexpr uint16_t cmLinkChief = 64720;  // + the candidate's index
inline constexpr const char* kMsgUnlinkChief = "Разорвать связь с окном \"%s\"";
inline constexpr const char* kMenuLinkChief = "Создать связь c окном..";
// Asked of the follower (data: std::vector<tZnBrowser*>*): the windows it may follow; the
// default takes the desktop's table browsers whose table is an allowed one.
inline constexpr const char* kEvChiefCandidates = "D6GT4XC9T";
// Asked of a browser (data: tbhIncrementSpecLink**): the link that lives on it answers.
inline constexpr const char* kEvFindSpecLink = "8ONU7OTB6";

class tbhIncrementSpecLink : public core::tSObject {
  VT_CLASS(tbhIncrementSpecLink)
 public:
  tbhIncrementSpecLink();
  // On the follower; `allowed` are the chief tables' names each ended by NUL.
  tbhIncrementSpecLink(tZnBrowser* follower, std::string allowed);
  ~tbhIncrementSpecLink() override;

  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;

  static tbhIncrementSpecLink* Find(cellui::tView* follower);
  // Moves the chief's handlers to the new chief and sets the default link fields; none
  // unlinks.
  void SetChiefIncrBrw(tZnBrowser* chief);
  // For each field the chief shows in a column, the follower's field of the same name.
  void SetDefaultLinkFields();
  // An empty follower field means the chief field's name.
  void AddLinkField(const std::string& chief_table, const std::string& chief_field,
                    const std::string& follower_field);
  // The follower field of a chief field (reverse: the chief field of a follower field);
  // empty when none.
  std::string GetLinkField(const std::string& chief_table, const std::string& name,
                           bool reverse) const;
  std::vector<std::string> LinkFieldEntries() const;

  std::string AllowedTables;
  core::tStringCollection* LinkFields = nullptr;  // owned
  tZnBrowser* Follower = nullptr;
  tZnBrowser* Chief = nullptr;
  tBrwIncSearch* Search = nullptr;
  std::vector<tZnBrowser*> Candidates;

 private:
  void InstallOnFollower();
  void ChiefHandlers(bool install);
  tBrwIncSearch* FollowerSearch();
  void hnd_Find(core::tEventCall& call);
  void hnd_BuildLocalMenu(core::tEventCall& call);
  void hnd_HandleEvent(core::tEventCall& call);
  void hnd_Candidates(core::tEventCall& call);
  void hnd_ChiefClosed(core::tEventCall& call);
  void hnd_ChiefIncrementSearch(core::tEventCall& call);
  void hnd_ChiefBrwIncrSearchClear(core::tEventCall& call);
  void hnd_GraphLoaded(core::tEventCall& call);
  core::tStream* loading_ = nullptr;
};

}  // namespace browsers

#endif  // BROWSERS_BRW_INC_SEARCH_H_
