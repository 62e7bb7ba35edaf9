// Template elements over database records: an input line, lookup or memo for one field of the
// dialog's record, the value list of a linked table narrowed to the current key, the window a
// value list opens, the routines that let the active record changer save first, and the
// completion of a record dialog's template from the database description (missing fields and
// the input of the tables that refer to the record). Browsers, record changers and the lists
// of referring tables belong to higher layers: they come in through the seams below. Included
// by dialogs/dialogs.h; use that header.
//
// Stream forms (after the template's): tDBField FieldName (11, a length byte and 10
// characters), TableName (9); tQualityItem TableName (9), FieldName (11); tQuality, after the
// master part, LinkTable (9), LinkField (11).
#ifndef DIALOGS_TEMPLATE_FIELDS_H_
#define DIALOGS_TEMPLATE_FIELDS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/dblayer.h"
#include "dialogs/date_inputs.h"
#include "dialogs/paragraph.h"
#include "dialogs/templates.h"

namespace dialogs {

// Options of the field elements, beside those of every template.
enum : uint16_t {
  toNoLink = 0x0800,      // the linked table shown whole, the browser gets no linked field
  toTallList = 0x1000,    // a vertical bar when the list is higher than 3 lines
  toBarOnFrame = 0x2000,  // with a frame: the horizontal bar stays on the frame line
  toHeader = 0x4000,      // a header line over the browser
};

inline constexpr uint16_t kMsgImportName = 29017;

// Seams.
inline constexpr const char* kEvCreateQualityBrowser = "85INY25SY";
inline constexpr const char* kEvLastChangerSaveData = "E8DCV3OXF";

// Payloads of messages 1004 and 1005.
struct tCollectRec {
  std::string TableName;
  tStringList* List = nullptr;
};

// The field-kind mask of the record dialogs: 1 for input and duplication (1, 3), 2 for change
// (2), 0 otherwise.
uint32_t FieldFlags(int operation);
// The columns a field's value takes when shown.
int RealFullSize(dblayer::tIARecord* record, int field);
// The standard input of a field: a typed input by the field's type over its bytes in the
// record; no lookups here (they come with the data-entry layer).
cellui::tView* CreateIntInptLine(const cellui::tRect& bounds, dblayer::tIARecord* record, int field);
cellui::tView* CreateIntInpt_Ref(const cellui::tRect& bounds, dblayer::tIARecord* record, int field,
                                 cellui::tView* input);

class tDBField : public tVTemplate {
  VT_CLASS(tDBField)
 public:
  tDBField(std::string_view table_name = {}, std::string_view field_name = {});
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void DefaultHandler(core::tMessage& m) override;
  void MakeViews() override;
  void SetViewMode() override;
  // On the memo's dispatch event: message 29017 (the import name the export and import dialogs
  // ask; Extra a std::string to fill) is answered with the bound table's long name in capitals.
  void hnd_MemoDispatch(core::tEventCall& call);
  // The bound field's number, 0 when not bound.
  int FieldNumber() const;

  std::string FieldName;
  std::string TableName;
  dblayer::tTable* Table = nullptr;

 private:
  void MakeInput(const cellui::tRect& c, dblayer::tIARecord* r, int n);
  void MakeMemo(const cellui::tRect& c, dblayer::tIARecord* r, int n);
};

// A restrictor that compares with the value inside the dialog's record, as it is when the
// table re-applies its conditions.
class tVOneLimit : public dblayer::tOneLimit {
  VT_CLASS(tVOneLimit)
 public:
  tVOneLimit(dblayer::TTabSelect1* table, const void* value_addr, int field, uint8_t kind,
             uint8_t mode);
  void DoRestrict(dblayer::TTabSelect1* table) override;
  dblayer::TAbsRestrictor* CopyRestrict(dblayer::TTabSelect1* table) override;

  const void* ValueAddr = nullptr;
};

// A request of the requests layer as the list elements use it: it names its table and, run
// over that table, narrows it to the request's result. A browser may carry one; the browser
// that gets a root request through ConnectBrw also gets conditions added to it.
class tListRequest {
 public:
  virtual ~tListRequest() = default;
  virtual std::string TableName() = 0;
  // Raises when the request cannot run.
  virtual void Run(dblayer::tTable* table) = 0;
  // Adds a condition on a field: operation 2 equal to the text, 21 in the linked list, 0 none.
  virtual void AddCondition(std::string_view, int, std::string_view) {}
  // Forgets the result, so the next run starts again.
  virtual void Reset() {}
};
// The root request over a table, from the requests layer; none by default.
using tRootRequestHook = std::function<tListRequest*(dblayer::tTable* table)>;
tRootRequestHook& RootRequestHook();

// What the value lists need of a table browser; the browsers layer makes them. A group, so
// that the one the browsers layer makes holds its table browser as its view.
class tValueListBrowser : public cellui::tGroup {
  VT_CLASS(tValueListBrowser)
 public:
  explicit tValueListBrowser(const cellui::tRect& bounds) : cellui::tGroup(bounds) {}
  virtual int32_t RowCount() = 0;
  virtual int TotalColumnWidth() = 0;
  virtual cellui::tView* HeaderView() { return nullptr; }
  // Reads the table again (its conditions applied) and takes its row count.
  virtual void ReRead();
  // The text of a row through the line event: blank while a handler holds it back.
  std::string LineText(int32_t row);
  // Deletes the column of a field from what the browser shows; nothing here.
  virtual void HideColumn(int) {}
  // The line event's default: the row's fields from the table, the linked one left out.
  void DefaultGetStr(core::tEventCall& call);

  cellui::tScrollBar* HBar = nullptr;
  cellui::tScrollBar* VBar = nullptr;
  dblayer::tTable* Table = nullptr;
  // The linked field a record entered through the browser gets the current key in.
  int LinkedField = 0;
  const void* LinkedValue = nullptr;
  // The request the browser shows the result of (owned), when it has one.
  std::unique_ptr<tListRequest> Request;
  // Changes of records become views, other record operations are refused.
  uint8_t ReadOnly = 0;
  // The browser whose current record this one follows (ConnectBrw), and whether it must read
  // its table again before it is drawn.
  tValueListBrowser* LinkMaster = nullptr;
  uint8_t NeedReRead = 0;
  // Prepares the browser with the saved preparation of that name; false when there is none.
  virtual bool PrepareAs(std::string_view) { return false; }
};

// Events of a browser that its value-list handler answers.
inline constexpr const char* kEvBrwEditRec = "1SBE38JR4";
inline constexpr const char* kEvBrwRecovery = "DHKHIFG1T";
inline constexpr const char* kEvBrwFindHQuality = "HRPTQVVHE";
inline constexpr const char* kEvBrwGetStr = "12SLQVJ7K";
inline constexpr const char* kEvBrwGetFullStr = "1FJZX21HC";
// The text of a line (both line events); the browser's default reads it from the table.
struct tEvent_BrwGetStr {
  int32_t Row = 0;
  std::string Text;
};
// A record operation asked of the browser; a handler may refuse it.
struct tEvent_BrwEditRec {
  uint16_t Operation = 0;
  uint8_t Refused = 0;
};

class tbhQuality;

// Ties a browser to a value list: the browser shows blank lines until the first idle tick
// fills it, its linked field takes the current key and is never shown, and the active
// changer saves first before a record of the list is edited. Frees itself with the browser.
// The value lists attach one to every browser the seam makes.
class tbhQuality : public core::tSObject {
  VT_CLASS(tbhQuality)
 public:
  tbhQuality(tValueListBrowser* browser, const void* value_addr, std::string_view field_name);
  void hnd_HandleEvent(core::tEventCall& call);
  void hnd_BrwEditRec(core::tEventCall& call);
  void hnd_BrwRecovery(core::tEventCall& call);
  void hnd_BrwFindHQuality(core::tEventCall& call);
  void hnd_BrwGetStr(core::tEventCall& call);
  // Fills the browser from its table once.
  void Fill();

  tValueListBrowser* Browser = nullptr;
  uint8_t SaveFirst = 1;
  uint8_t Filled = 0;
};

class tQualityItem;
class tQuality;

struct tEvent_vtnuqCreateQualityBrowser {
  cellui::tRect Bounds;
  cellui::tScrollBar* HBar = nullptr;
  cellui::tScrollBar* VBar = nullptr;
  dblayer::tTable* Table = nullptr;
  std::string FieldName;
  const void* ValueAddr = nullptr;
  tValueListBrowser* Browser = nullptr;
};
// Makes a value list's browser when no handler of "85INY25SY" made one: the browsers layer
// puts its table browser here while it is started. None by default.
using tValueListBrowserMaker =
    std::function<tValueListBrowser*(const tEvent_vtnuqCreateQualityBrowser&)>;
tValueListBrowserMaker& ValueListBrowserMaker();

// The linked table of a value list.
class tQuality : public core::tMaster {
  VT_CLASS(tQuality)
 public:
  explicit tQuality(std::string_view link_table = {});
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void DefaultHandler(core::tMessage& m) override;
  // A table over the linked records; false when none could be made.
  virtual bool MakeTable(dblayer::tTable*& table, bool open);
  void SetTableControl(std::function<void(dblayer::tTable*, tQuality*)> proc) {
    TableControl = std::move(proc);
  }
  tQualityItem* Item() const;

  std::string LinkTable;
  std::string LinkField;
  std::function<void(dblayer::tTable*, tQuality*)> TableControl;
};

class tQualityItem : public tVTemplate {
  VT_CLASS(tQualityItem)
 public:
  tQualityItem(std::string_view title = {}, std::string_view table_name = {},
               std::string_view field_name = {});
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void GetBox(int kind, cellui::tRect& r) override;
  void Defaults() override;
  void DefaultHandler(core::tMessage& m) override;
  void MakeViews() override;
  virtual bool MakeBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                           tValueListBrowser*& browser, cellui::tScrollBar* v_bar);
  // Through "85INY25SY" (the browser takes the table); with_handler attaches a tbhQuality. A
  // browser already made is freed when the event raises.
  tValueListBrowser* CreateQualityBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                                          const void* value_addr, std::string_view field_name,
                                          dblayer::tTable* table, cellui::tScrollBar* v_bar,
                                          bool with_handler = true);

  std::string TableName;
  std::string FieldName;
  const void* ValueAddr = nullptr;

 protected:
  // The choice window over `table` (taken, freed with the window): a browser from `make` with
  // the two bars, `control` called on it, run modally on the desktop.
  void RunChoice(dblayer::tTable* table, bool with_header,
                 const std::function<tValueListBrowser*(const cellui::tRect&, cellui::tScrollBar*,
                                                        cellui::tScrollBar*)>& make,
                 const std::function<void(tValueListBrowser*)>& control);
};

class tNonUniqueQuality : public tQualityItem {
  VT_CLASS(tNonUniqueQuality)
 public:
  tNonUniqueQuality(std::string_view title = {}, std::string_view table_name = {},
                    std::string_view link_table = {}, std::string_view field_name = {});
  void Load(core::tStream& s) override;
  void DefaultHandler(core::tMessage& m) override;
  bool MakeBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                   tValueListBrowser*& browser, cellui::tScrollBar* v_bar) override;
  using tBrowserControl =
      std::function<void(tNonUniqueQuality*, tMarkCollection*, tValueListBrowser*)>;
  void SetBrwControl(tBrowserControl proc) { BrowserControl = std::move(proc); }
  // The choice window over the linked table, run modally.
  void ExecChoice();
  // The linked field name the browser gets: none with option 0x0800.
  std::string BrowserField() const;

  tQuality* Quality = nullptr;
  tBrowserControl BrowserControl;
};

// The request a list element shows: a handler of "F2D0UBFCW" on the element fills it.
inline constexpr const char* kEvGetRequest = "F2D0UBFCW";
struct tEvent_GetRequest {
  tListRequest* Request = nullptr;
};
// Preparing a list's browser ("FF4F0HXMO"); the browser's events "JY2TJRYMQ" and "1GPY60X4L"
// come to the element as "K2122VYAD" and "J9G72PSQD" afterwards.
inline constexpr const char* kEvPrepareBrowser = "FF4F0HXMO";
inline constexpr const char* kEvBrwRouted1 = "JY2TJRYMQ";
inline constexpr const char* kEvBrwRouted2 = "1GPY60X4L";
inline constexpr const char* kEvListRouted1 = "K2122VYAD";
inline constexpr const char* kEvListRouted2 = "J9G72PSQD";
struct tEvent_PrepareBrowser {
  tValueListBrowser* Browser = nullptr;
};

// A browser over the result of a request the element asks for.
class tDBList : public tQualityItem {
  VT_CLASS(tDBList)
 public:
  explicit tDBList(std::string_view title = {});
  void DefaultHandler(core::tMessage& m) override;
  bool MakeBrowser(const cellui::tRect& bounds, cellui::tScrollBar* h_bar,
                   tValueListBrowser*& browser, cellui::tScrollBar* v_bar) override;
  // The request from the handlers (owned by the caller); nil when none gave one. What a handler
  // left is freed when the event raises.
  tListRequest* GetRequest();
  // The request's table with the request run on it; false without a request or table.
  bool GetTable(dblayer::tTable*& table, tListRequest*& request);
  void PrepareBrowser(tValueListBrowser* browser);
  void ExecChoice();

  uint8_t WithHeader = 1;
  uint8_t PrepareAs = 1;
  uint8_t ReadOnly = 0;
  std::string PrepareName;

 private:
  void default_PrepareBrowser(core::tEventCall& call);
  void hnd_Routed1(core::tEventCall& call);
  void hnd_Routed2(core::tEventCall& call);
  void Attach(tValueListBrowser* browser, tListRequest* request);
};

// The row-number indicator of a value list's browser: " current:last " on the frame line, the
// colon on a fixed column, drawn active while the browser is focused.
class tDlgInd : public cellui::tIndicator {
  VT_CLASS(tDlgInd)
 public:
  tDlgInd(const cellui::tRect& bounds, tValueListBrowser* browser);
  void HandleEvent(cellui::TEvent& e) override;
  void Draw() override;
  // The text drawn, and the cell it starts at.
  std::string Text() const;
  int TextStart() const;

  tValueListBrowser* Brw = nullptr;
};

// A bar over `r` turned by `vertical`: one column wide at its left, or one row high at its top.
cellui::tScrollBar* MkScrollBar(const cellui::tRect& r, bool vertical);
// Makes `linked` follow the current record of `browser`: its request (a root request over its
// table when it has none) gets a condition on `field_name`, kind 1 equal to `key_text`, kind 2
// in the linked list, any other none; the request is reset and the browser reads again.
void ConnectBrw(tValueListBrowser* browser, tValueListBrowser* linked, int kind,
                std::string_view field_name, std::string_view key_text);
// The window of a browser: bars on its borders, counter room d by the row count, sized to the
// rows and columns. The window owns the browser afterwards.
void MkWindow(tValueListBrowser* browser, std::string_view title, cellui::tWindow*& window,
              bool with_header);

// The active record changer, as the data-entry layer supplies it.
class tChangerLink {
 public:
  virtual ~tChangerLink() = default;
  virtual uint16_t GetState() = 0;
  virtual void SetState(uint16_t state) = 0;
  virtual cellui::tView* Dialog() = 0;
  // Saves the record (raises on failure).
  virtual void finish_Change_Rec(int mode) = 0;
  // The record being changed; nil when the changer shows none.
  virtual dblayer::tIARecord* Record() { return nullptr; }
};
using tActiveChangerHook = std::function<tChangerLink*()>;
tActiveChangerHook& ActiveChangerHook();
tChangerLink* ActiveChanger();
struct tEvent_LastChangerSaveData {
  uint8_t Result = 0;
};
// Whether dependent windows may go on: the active changer saved its record, or had none to
// save.
bool LastChangerSaveData();

// ---- Completing a record dialog ------------------------------------------------------------

// One table that refers to a record through a link field.
struct tLinkEntry {
  std::string Table;
  std::string LinkField;
  std::string Relation;
};
using tLinkedListHook =
    std::function<std::vector<tLinkEntry>(std::string_view table, std::string_view key_field)>;
// The referring tables of a key field; by default every table of the main database with a
// key or reference field over the same description field.
tLinkedListHook& UpdateLinkedListHook();
std::vector<tLinkEntry> UpdateLinkedList(std::string_view table, std::string_view key_field);

// The input of the tables that refer to the record.
class tJointInput : public tVTemplate {
  VT_CLASS(tJointInput)
 public:
  tJointInput(std::string_view field_name, std::string_view table_name);
  void Defaults() override;
  void DefaultHandler(core::tMessage& m) override;
  void SetTitle(std::string_view text) override;
  void SetParams(uint16_t kind, std::vector<tLinkEntry> links, uint16_t param);
  void MakeViews() override;

  std::string TableName;
  std::string FieldName;
  uint16_t Kind = 1;
  dblayer::tIARecord* Record = nullptr;
  std::vector<tLinkEntry> Links;
  uint16_t Param = 0;
};
// The captions of the referring tables (at most 35 characters each).
std::vector<std::string> MakeSItems(const std::vector<tLinkEntry>& links);

// The parameters a joint input hands its box (message 2222, class 0): the links (taken), the
// operation, the key field's length and the key value in the record.
inline constexpr uint16_t kMsgJointParams = 2222;
struct tJointParams {
  std::vector<tLinkEntry>* Links = nullptr;
  uint16_t Kind = 0;
  int KeyLen = 0;
  const void* KeyAddr = nullptr;
  int Mode = 0;
};
// The records of a referring table worked on: the browsers layer answers this event on the
// box with the table's records linked to the key.
inline constexpr const char* kEvJointPress = "JointInputPress";
struct tEvent_JointPress {
  int Item = 0;
  const tLinkEntry* Link = nullptr;
  uint16_t Kind = 0;
  std::string Key;  // the key value's bytes
};

// The box a joint input shows for its referring tables (its captions, the record's key field):
// by default a tJointInputView; the browsers put their sub-schema box in its place while they
// run. The box gets the links and the key by message 2222.
using tJointViewBuilder = std::function<TInputCheckBox*(const cellui::tRect& bounds, std::vector<std::string> captions,
                                                        std::string_view key_field)>;
tJointViewBuilder& JointViewHook();
// The key field's bytes in the record of the active changer, when the field is `size` long.
bool ChangerKey(std::string_view key_field, size_t size, std::string& key);

// The check boxes of the referring tables; pressing one works with that table's records under
// the current key, once the record is saved.
class tJointInputView : public TInputCheckBox {
  VT_CLASS(tJointInputView)
 public:
  tJointInputView(const cellui::tRect& bounds, std::vector<std::string> captions,
                  std::string_view key_field);
  void HandleEvent(cellui::TEvent& e) override;
  void Press(int item) override;

  uint16_t ValueWord = 0;
  std::vector<tLinkEntry> Links;
  uint16_t Kind = 0;
  int Mode = 0;
  std::string KeyField;
  std::string Key;  // the key value's bytes, as long as the key field

 private:
  // Copies the key from the changer's record when its key field has the box's length.
  void TakeKey();
};

// A field element for the table's field (by name, else alias): false when the table or field
// does not exist or the field may not be edited in this kind of operation (while non-editable
// fields are not offered); a non-editable field offered is disabled.
bool DBFieldOf(std::string_view table_name, std::string_view field_name, uint16_t kind,
               tDBField*& element);
void AddFields(std::string_view table_name, uint16_t kind, tVTemplate* schema,
               const std::vector<std::string>& excluded);
tJointInput* AddJoint(std::string_view table_name, uint16_t kind, tVTemplate* schema,
                      const std::vector<std::string>& excluded_tables, dblayer::tTable* joint_table);
void CompleteSchema(std::string_view table_name, uint16_t kind, tVTemplate* schema,
                    const std::vector<std::string>& excluded_fields,
                    const std::vector<std::string>& excluded_tables, dblayer::tTable* joint_table);
// The last field element of the tree with exactly that table and field name.
tDBField* SearchDBField(tVTemplate* root, std::string_view table_name, std::string_view field_name);

}  // namespace dialogs

#endif  // DIALOGS_TEMPLATE_FIELDS_H_
