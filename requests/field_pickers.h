// The field viewer: a tree of a table, its fields, the tables linked to each field and their
// fields, from which a table, a field, several fields or a field through links is picked; and
// the pickers that run it in a pop-up window under the element being edited.
#ifndef REQUESTS_FIELD_PICKERS_H_
#define REQUESTS_FIELD_PICKERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "dblayer/dblayer.h"

namespace requests {

// Viewer options.
enum : uint32_t {
  kFvChooseFields = 0x1,
  kFvChooseTables = 0x2,
  kFvNoExpand = 0x8,
  kFvHideRoot = 0x10,
  kFvShowTableName = 0x20,
  kFvNoExpandColumn = 0x40,
  kFvKeyLetters = 0x80,
  kFvTableMarks = 0x100,
  kFvEmbedded = 0x200,
  kFvMarkSeveral = 0x400,
  kFvNoTitles = 0x800,
  kFvTypeSearch = 0x1000,
  kFvSelfLinks = 0x8000,
  kFvTextField = 0x10000,
  kFvTextChoice = 0x20000,
  kFvTextAnyType = 0x40000,
};

// Item flags.
enum : uint16_t {
  kFiShowOwner = 0x0001,
  kFiExpandable = 0x0002,
  kFiChoosable = 0x0004,
  kFiField = 0x0008,
  kFiTable = 0x0010,
  kFiExpanded = 0x0020,
  kFiLetter = 0x0040,
  kFiNoExpandColumn = 0x0080,
  kFiMarked = 0x0100,
  kFiDescending = 0x0200,
  kFiDirected = 0x0400,
  kFiNoTitle = 0x0800,
};

// Commands of the viewer.
enum : uint16_t {
  cmSwitchNameMode = 38571,
};

// The status lines of the viewer's two name modes.
inline constexpr const char* kStrictNamesStatus = "F9W40OAVN";
inline constexpr const char* kLooseNamesStatus = "FMNI6UT5F";
// The keys of those status lines, answered on the application's "7FZX2NV8G".
void InitPickerStatusKeys();
void DonePickerStatusKeys();

// What may be chosen: 0 in a filter lets everything through.
struct tFieldFilters {
  uint32_t Types = 0;       // bit t: type code t
  uint32_t FieldFlags = 0;  // shares a bit with the field's flag word
  std::string Class;        // the field class, at most 10 characters
  uint16_t Spec = 0;        // the field's specific word
  uint32_t TableFlags = 0;  // shares a bit with the table's flag word
};

// A line of the tree.
struct tFieldItem {
  tFieldItem* Parent = nullptr;
  dblayer::TSubSchema* Table = nullptr;  // table items only
  uint16_t Flags = 0;
  uint16_t Level = 0;
  // A field item: the field's number; a table item under a field: its field that links it.
  int16_t Field = -1;
  std::string Name;
  // The table a field item belongs to, or a table item's own.
  dblayer::TSubSchema* OwnTable() const { return Table != nullptr ? Table : Parent ? Parent->Table : nullptr; }
};

// What the session lets the pickers show; the login's session (project/session.h) and its
// secret fields answer unless tests install others.
struct tPickerAccess {
  // The session's access level (0 most rights): tables below it are not offered.
  uint8_t (*SessionLevel)() = nullptr;
  // Fields that are never offered (the users' passwords).
  bool (*IsSecretField)(dblayer::TSubSchema* table, int field) = nullptr;
};
// Installs the hooks for its lifetime and restores the previous ones.
class tPickerAccessInstaller {
 public:
  explicit tPickerAccessInstaller(const tPickerAccess& access);
  ~tPickerAccessInstaller();
  tPickerAccessInstaller(const tPickerAccessInstaller&) = delete;
  tPickerAccessInstaller& operator=(const tPickerAccessInstaller&) = delete;

 private:
  tPickerAccess previous_;
};
// Whether a table is offered: its flag word has bit 0 and its level is not below the session's.
bool TableOffered(dblayer::TSubSchema* table);
// Whether the field holds secrets the session never sees (the installed tPickerAccess): no
// request names it.
bool SecretField(dblayer::TSubSchema* table, int field);
// The session's access level the pickers heed (0 most rights).
uint8_t PickerSessionLevel();

// The data record of GetData / SetData: a link path and a field list (either may be null).
struct tFieldChoice {
  dblayer::PTransInfo Path;
  dblayer::PFieldList Fields;
};

class tFieldViewer : public cellui::tListViewer {
  VT_CLASS(tFieldViewer)
 public:
  // Without a root table the tree starts with every offered table of `database`.
  tFieldViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
               dblayer::TSubSchema* root, int16_t initial_field, uint16_t max_depth, uint32_t options,
               const tFieldFilters& filters, dblayer::tASubd* database = nullptr);
  ~tFieldViewer() override;

  core::PString GetPalette() const override;
  void HandleEvent(cellui::TEvent& e) override;
  std::string GetText(int16_t item, int16_t max_len) override;
  void FocusItem(int16_t item) override;
  uint16_t DataSize() override { return uint16_t(sizeof(tFieldChoice*)); }
  // `rec` is a tFieldChoice* to fill; SetData takes a const tFieldChoice*.
  void GetData(void* rec) override;
  void SetData(const void* rec) override;

  // The choice: a new path (and, when several fields may be marked, a field list); both null
  // when several fields may be marked and none is.
  tFieldChoice GetChoice();
  // Focuses the item the path ends at (switching the name mode when the path needs it) and
  // marks the listed fields under it.
  void SetChoice(const dblayer::tTransInfo* path, const dblayer::tFieldList* fields);
  // 0: linked fields must have the same class; 1: the same type and length suffices.
  void SetMode(int mode);
  int Mode() const { return mode_; }
  void ExpandLevel(int line);
  void CollapseBranch(int line);
  // Space: marks or unmarks the line; false when it may not be marked.
  bool MarkItem(int line);
  // Ends the modal run with 10 when there is something to choose.
  void SelectIt();

  int Count() const { return int(items_.size()); }
  const tFieldItem* Item(int line) const { return line >= 0 && line < Count() ? items_[size_t(line)].get() : nullptr; }
  int SearchLength() const { return search_len_; }

 private:
  std::unique_ptr<tFieldItem> NewItem(tFieldItem* parent, dblayer::TSubSchema* table, int field);
  bool FieldChoosable(dblayer::TSubSchema* table, int field) const;
  bool FieldExpandable(dblayer::TSubSchema* table, int field) const;
  bool Links(dblayer::TSubSchema* from, int from_field, dblayer::TSubSchema* to, int to_field, int mode) const;
  void Insert(std::unique_ptr<tFieldItem> item);
  int LineOf(const tFieldItem* item) const;
  void Rebuild();
  void SyncRange();
  void ClearMarks();
  dblayer::PTransInfo PathTo(const tFieldItem* item, bool with_field) const;
  bool TypeSearch(cellui::TEvent& e);

  dblayer::TSubSchema* root_table_;
  int16_t initial_field_;
  int mode_ = 0;
  uint32_t options_;
  uint16_t max_depth_;
  tFieldItem* marked_parent_ = nullptr;
  int marked_count_ = 0;
  std::unique_ptr<tFieldItem> hidden_root_;
  std::vector<std::unique_ptr<tFieldItem>> items_;
  tFieldFilters filters_;
  dblayer::tASubd* database_;
  int search_len_ = 0;
  bool searching_ = false;
};

// Options of the flat list.
enum : uint16_t {
  kOfKeyLetters = 0x0080,
  kOfEmbedded = 0x0200,
  kOfDirected = 0x4000,
};

// The fields of one table that pass the filters, in field order, for marking (with a direction)
// and ordering.
class tOwnFieldViewer : public cellui::tListViewer {
  VT_CLASS(tOwnFieldViewer)
 public:
  tOwnFieldViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                  dblayer::TSubSchema* table, uint16_t options, const tFieldFilters& filters);
  core::PString GetPalette() const override;
  void HandleEvent(cellui::TEvent& e) override;
  std::string GetText(int16_t item, int16_t max_len) override;
  // The marked fields in list order, a descending one negative; none when nothing is marked.
  dblayer::PFieldList GetChoice() const;
  // Marks each listed field (descending when negative and embedded) and moves it to its place
  // in the list's order.
  void SetChoice(const dblayer::tFieldList* fields);
  // Space: unmarked, marked, (with directions) descending, unmarked.
  void CycleMark(int line);
  int Count() const { return int(items_.size()); }
  const tFieldItem* Item(int line) const { return line >= 0 && line < Count() ? &items_[size_t(line)] : nullptr; }

 private:
  dblayer::TSubSchema* table_;
  uint16_t options_;
  tFieldItem owner_;
  std::vector<tFieldItem> items_;
};

// The pop-up list window for an element's rectangle (desktop coordinates), its interior left
// for the viewer; not run.
cellui::tListWindow* MakeSelWin(const cellui::tRect& element);

// The pickers; rectangles are the edited element's, in desktop coordinates.
dblayer::PTransInfo SelectTableFromEx(dblayer::TSubSchema* root, const cellui::tRect& rect, uint32_t table_flags,
                                      uint32_t options, const dblayer::tTransInfo* current,
                                      dblayer::tASubd* database = nullptr);
dblayer::PTransInfo SelectTableFrom(dblayer::TSubSchema* root, const cellui::tRect& rect, uint32_t table_flags,
                                    const dblayer::tTransInfo* current, dblayer::tASubd* database = nullptr);
// True when accepted: the path and the field list are replaced.
bool SelectFTFrom(dblayer::PTransInfo& path, dblayer::PFieldList& fields, dblayer::TSubSchema* table,
                  const cellui::tRect& rect, uint32_t options, const tFieldFilters& filters);
dblayer::PTransInfo SelectFieldFrom(dblayer::TSubSchema* table, int current_field, const cellui::tRect& rect,
                                    const tFieldFilters& filters, const dblayer::tTransInfo* current);
// The chosen field's number, -1 when cancelled.
int SelectOwnFieldFrom(dblayer::TSubSchema* table, int current_field, const cellui::tRect& rect,
                       const tFieldFilters& filters);

}  // namespace requests

#endif  // REQUESTS_FIELD_PICKERS_H_
