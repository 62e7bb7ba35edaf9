// Dialog templates: a tree of elements built in code under a root schema, which lays the
// elements' views out on pages of a multi-page dialog with the standard buttons and runs it.
// Elements talk to each other with template messages (class 1) and hook into the build through
// named events sent to the template itself. Included by dialogs/dialogs.h; use that header.
//
// Stream form of a template (little-endian), after the master part (flags 2, kind 2, child
// count 2, each child as an object): ID as a short string, Opt (2), Box A.X A.Y B.X B.Y (2 each,
// signed), HelpCtx (2), LabelPos (1), Title as a short string. Templates are not stream types;
// trees are built in code.
#ifndef DIALOGS_TEMPLATES_H_
#define DIALOGS_TEMPLATES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "core/collections.h"
#include "core/subjects.h"
#include "dialogs/dialog_cont.h"

namespace dialogs {

// Options of a template element (Opt). Some bits mean another thing on the root schema.
enum : uint16_t {
  toFlow = 0x0001,        // stacked below the previous element
  toFramed = 0x0002,      // a frame round the element
  toPageBreak = 0x0004,   // the page ends after this element
  toMultiLabel = 0x0008,  // label as high as its text; made even without controls
  toDisabled = 0x0010,
  toRight = 0x0020,       // schema: the "Удалить" button
  toCentred = 0x0040,     // schema: equal-width buttons
  toViewMode = 0x0080,    // element: usable in view mode; schema: view mode
  toAllPages = 0x0100,    // inserted outside the pages
  toNoDataAsk = 0x0200,   // not asked by message 1000
  toNoKindMask = 0x0400,  // not disabled by the field-kind mask of message 1001
};

// Template messages (class 1).
inline constexpr uint16_t kTemplateClass = 1;
inline constexpr uint16_t kSchemaKind = 0x8000;
enum : uint16_t {
  tmDataExist = 1000,
  tmBind = 1001,
  tmExecute = 1002,
  tmInstallOverride = 1003,
  tmFieldNames = 1004,
  tmListTables = 1005,
  tmHasJoint = 1006,
  tmSetup = 1008,
};
// Broadcast to a dialog that has a single page.
inline constexpr uint16_t cmSinglePage = 1008;

// Named events of the build, sent to the template or schema itself.
inline constexpr const char* kEvMakeViews = "IACL73W9S";
inline constexpr const char* kEvViewsMade = "KDRN89T2R";
inline constexpr const char* kEvFormButtons = "3P8O5TMJK";
inline constexpr const char* kEvFormCreated = "6FVS88NDS";
// The dialog's events continue on the schema under this id.
inline constexpr const char* kEvSchemaDialogEvent = "6SN6EF5NK";

inline constexpr const char* kMsgBadTemplate =
    "Ошибка инициализации построителя видимых элементов: некорректный шаблон";

// Marks of the views an element keeps.
enum : uint32_t {
  mkFrame = 1,
  mkLabel = 2,
  mkInput = 3,
  mkSelect = 4,
  mkSelectLine = 5,
  mkBrowser = 6,
  mkVBar = 7,
  mkIndicator = 8,
  mkHeader = 11,
  // In the button list.
  mkDelete = 3,
  mkAccept = 4,
  mkCancel = 5,
  mkHelp = 6,
};

// Views in insertion order, some of them under numeric marks; the views are not owned.
class tMarkCollection : public core::tTempCollection {
  VT_CLASS(tMarkCollection)
 public:
  struct tMarkRec {
    uint32_t Mark = 0;
    cellui::tView* Item = nullptr;
  };
  explicit tMarkCollection(int16_t limit = 5, int16_t delta = 2) : tTempCollection(limit, delta) {}
  cellui::tView* ViewAt(int index) const { return static_cast<cellui::tView*>(At(index)); }
  void MarkAtInsert(int index, uint32_t mark, cellui::tView* view);
  void MarkInsert(uint32_t mark, cellui::tView* view) { MarkAtInsert(Count(), mark, view); }
  // Drops the view's record and removes the view, not freeing it.
  void MarkDelete(cellui::tView* view);
  // The view of the first record with the mark; nil when none.
  cellui::tView* ItemOfMark(uint32_t mark) const;
  const tMarkRec& InfoAt(int index) const { return Marks.at(size_t(index)); }
  // Kind 0 by mark, 1 by view; false and 0xFFFF when absent.
  bool SearchInfo(int kind, uintptr_t key, int& index) const;
  // Empties both lists, freeing no view.
  void Clear();

  std::vector<tMarkRec> Marks;
};

// A sorted list of distinct strings.
class tStringList : public core::tSObject {
  VT_CLASS(tStringList)
 public:
  tStringList();
  ~tStringList() override;
  void Add(std::string_view text);
  // The index, or 0xFFFF when absent.
  uint16_t Search(std::string_view text);
  int Count() const { return list_->Count(); }
  std::string At(int index) const;

 private:
  core::tStringCollection* list_;
};

// Box helpers: A inclusive, B exclusive.
void boxTB(cellui::tRect& r, int x1, int y1, int x2, int y2);
void boxWH(cellui::tRect& r, int x, int y, int width, int height);
int boxWidth(const cellui::tRect& r);
int boxHeight(const cellui::tRect& r);
bool boxAssigned(const cellui::tRect& r);

// A label's text measured: "~" not counted, 3 and 10 skipped, 13 starts a line.
void TextInfo(std::string_view title, int& width, int& height);
std::string LabelText(std::string_view title);
int LabelWidth(std::string_view title);
int LabelHeight(std::string_view title);

class tVTemplate;
class tVTSchema;
class tSchemaDialog;

// The payload of message 1008: the procedure called on the template.
struct tSetupRec {
  std::function<void(core::tMessage&, tVTemplate*)> Proc;
};

class tVTemplate : public core::tMaster {
  VT_CLASS(tVTemplate)
 public:
  tVTemplate();
  ~tVTemplate() override;
  void Done() override;
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  void DispatchById(core::tMessage& message) override;

  // Virtual operations.
  virtual void AtInsert(int index, tVTemplate* child);
  virtual void SetBox(const cellui::tRect& r);
  // Kinds 0 box, 1 control box, 2 label box, 3 frame box.
  virtual void GetBox(int kind, cellui::tRect& r);
  virtual void SetTitle(std::string_view text);
  virtual void MakeViews();
  virtual void SetViewMode();
  virtual void SetOpt(uint16_t bits, bool on);
  virtual void Defaults();

  const std::string& GetID() const { return ID; }
  void SetID(std::string_view id) { ID = std::string(id.substr(0, 255)); }
  // This template, then depth first every child template in child order.
  void ForBranch(const std::function<void(tVTemplate*)>& proc);
  // "IACL73W9S" with MakeViews as its default.
  void DoMakeViews();
  // Frees every view of Controls.
  void FreeControls();
  void hnd_MakeViews(core::tEventCall& call);
  // The dialog closes: the views belong to it.
  void hnd_CloseDialog(core::tEventCall& call);
  // The main control, or nil.
  cellui::tView* MainControl() const;
  tVTemplate* ChildAt(int index) const;

  int16_t MainView = -1;
  tMarkCollection* Controls;
  std::string ID;
  uint16_t Opt = 0;
  cellui::tRect Box;
  uint16_t HelpCtx = 0;
  std::string Title;
  uint8_t LabelPos = 0;
};

// The placement of one child element during a build.
class tBuild : public core::tSObject {
  VT_CLASS(tBuild)
 public:
  // Makes the element's views, label and frame; a nil template raises the logged EError.
  explicit tBuild(tVTemplate* element);
  void FreeControls();
  tMarkCollection* GetControls() const { return Template->Controls; }
  int GetMainView() const { return Template ? Template->MainView : -1; }
  void Rectangle(cellui::tRect& r) const;
  void Place(cellui::tRect& page, cellui::tRect& r);
  void MoveTo(cellui::tPoint p, uint8_t page);
  void InsertInDialog(tSchemaDialog* dialog);

  tVTemplate* Template = nullptr;
  int16_t X = 0;
  int16_t Y = 0;
  uint8_t Width = 0;
  uint8_t Height = 0;
  uint8_t Page = 0;
};

// The payloads of the build events.
struct tEvent_FormButtons {
  tMarkCollection* Buttons = nullptr;
  uint8_t Refused = 0;
};
struct tEvent_FormCreated {
  tSchemaDialog* Dialog = nullptr;
  uint8_t Refused = 0;
};

class tSchemaDialog : public tMultiDialog {
  VT_CLASS(tSchemaDialog)
 public:
  tSchemaDialog(tVTSchema* schema, std::string_view title, const cellui::tRect& bounds);
  // Selects the view and turns to its page.
  void SelectView(cellui::tView* view);

  tVTSchema* Schema = nullptr;
};

class tVTSchema : public tVTemplate {
  VT_CLASS(tVTSchema)
 public:
  tVTSchema();
  void DefaultHandler(core::tMessage& message) override;
  void DispatchById(core::tMessage& message) override;

  // True and the dialog when it was built.
  virtual bool Build(tSchemaDialog*& dialog);
  // Builds and runs the dialog on the desktop; the ending command, 11 when nothing was built.
  virtual uint16_t Exec();
  // False when a handler refused the buttons (the list is then freed with its buttons).
  virtual bool MkButtons(int& width, tMarkCollection*& buttons);

  bool send_FormButtons(tMarkCollection* buttons);
  bool send_FormCreated(tSchemaDialog* dialog);
  void hnd_DialogClosed(core::tEventCall& call);

  tSchemaDialog* Dialog = nullptr;
};

// A frame drawn round an element, without title or icons, active while its view is focused.
class tSimpleFrame : public cellui::tFrame {
  VT_CLASS(tSimpleFrame)
 public:
  tSimpleFrame(const cellui::tRect& bounds, cellui::tView* link);
  void Draw() override;
  void HandleEvent(cellui::TEvent& e) override;

  cellui::tView* Link = nullptr;
};

// Lays out `count` items of the widths in columns: the fewest rows whose total width (each
// column its widest item + 6) is at most 78. Never more rows than items: an item wider than 72
// gives that single column's width.
void OptimizeCluster(const int* widths, int count, int& width, int& rows);
// The last template of the tree (walking order) whose ID is exactly `id`; nil when none.
tVTemplate* TemplateById(tVTemplate* root, std::string_view id);
// Option 0x0004 on the schema's last child.
void PageBreak(tVTemplate* schema);
// Message 1001 with {table, mask} to the template.
struct tBindRec {
  void* Table = nullptr;  // the dblayer table object
  uint32_t Mask = 0;
};
void SetupData(tVTemplate* element, void* table, uint32_t mask);
// A static text element: the title with option 0x0008.
tVTemplate* MakeStatic(std::string_view text);
int LastPageHeight(tVTemplate* schema);
int AbsInsBottom(tVTemplate* schema);
// Message 1003 with the flag.
void SendInstallOverride(tVTemplate* element, uint8_t flag);
// Sends a template message (class 1) with its data; whether a receiver cleared it.
bool SendTemplateMessage(tVTemplate* target, uint16_t id, void* data);

}  // namespace dialogs

#endif  // DIALOGS_TEMPLATES_H_
