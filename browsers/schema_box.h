// The sub-schema input box of a record dialog: one check box per subordinate table linked to
// the record by its key, marked when that table has data for the record.
#ifndef BROWSERS_SCHEMA_BOX_H_
#define BROWSERS_SCHEMA_BOX_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dblayer/schema.h"
#include "dialogs/date_inputs.h"
#include "dialogs/template_fields.h"

namespace browsers {

inline constexpr size_t kSchemaBoxMaxItems = 32;
inline constexpr size_t kSchemaItemWidth = 30;
// Alt+Z, like command 1580 (the dialog's "П~р~осмотр"), views the current item's file.
inline constexpr uint16_t kbSchemaBoxView = 0x2C00;
inline constexpr const char* kMsgMainKeyChanged = "Главный ключ редактируемой записи изменен!";

// One subordinate table: the title table (may be empty), the table, its link field and its
// text field (may be empty).
struct tSchemaLink {
  std::string TitleTable;
  std::string Table;
  std::string LinkField;
  std::string TextField;
};
// An item's text (at most 30 characters) by the main database's description.
std::string SchemaItemText(const tSchemaLink& link, dblayer::TSchemaDef* def);

struct tSchemaBoxLayout {
  int Columns = 1;
  int Rows = 0;
  int Width = 0;
};
// One column below 6 items or when the two halves' widest texts exceed 60 together; else two
// columns, the larger half first.
tSchemaBoxLayout SchemaBoxLayout(const std::vector<std::string>& texts);

class tSchemaIP_Box : public dialogs::TInputCheckBox {
  VT_CLASS(tSchemaIP_Box)
 public:
  tSchemaIP_Box() = default;
  // Marks a changed record's items on idle ticks (option ofValidate, which it sets).
  tSchemaIP_Box(const cellui::tRect& bounds, std::vector<tSchemaLink> links, std::vector<std::string> texts);
  // Takes the links' key, the mode (1 add, 2 change) and the dialog's flags, and sets the key.
  void SetCollection(const std::string& key, int mode, uint16_t flags);
  // Copies the key and clears the marks; in change mode computes them: one item per idle
  // tick while the option ofValidate is set, else all at once.
  virtual void SetKeyValue(const std::string& key);
  // The dialog's parameters (kMsgJointParams) reach SetCollection; idle ticks sweep the marks.
  void HandleEvent(cellui::TEvent& e) override;
  // One step of the marking sweep when it is due; false when none was.
  bool SweepStep();
  bool Mark(int item) override;
  // Opens the item's table for the key, the main record stored first (unless the dialog's
  // option 0x0008 lets it open unstored), run modally: the text window of a table with one
  // text field (or whose text is its binary data); the one record of a table linked by a unique
  // field in its record dialog (in a joint input, or when the table is no plain one); else a
  // browser of the records linked to the key, a new record there taking the key. The link
  // field cannot be changed there. Then the item's mark is computed again: state 2.
  void Press(int item) override;
  // After a subordinate table was opened (state 2) the dialog's check (520) and leaving the box
  // (521) store the main record again first; the state returns to 0. A main key changed
  // meanwhile would leave the subordinate records behind: the dialog is cancelled with its
  // message instead.
  bool Valid(uint16_t command) override;
  // Whether the item's table has data for the key.
  bool ComputeMark(int item);
  // Views the file named in the item's record for the key ("mmFileName") with its table's
  // viewer: only for a table linked by a unique field whose record exists; false when nothing
  // was shown (a missing file says so).
  virtual bool ExecMultiMedia(int item);

  std::vector<tSchemaLink> Links;
  std::string Key;
  int Mode = 0;
  uint16_t Flags = 0;
  uint8_t State = 0;
  uint32_t Marks = 0;
  int SweepNext = -1;       // the next item to mark; -1 done
  uint32_t SweepLast = 0;   // the tick of the sweep's last step
  uint32_t SweepDelay = 0;  // before its next step
  bool DirectEdit = false;
  bool Busy = false;
  // In a joint input: the record's key field, whose value the box takes again when the dialog
  // shows the record anew (after it was stored).
  std::string KeyField;

 private:
  void OpenText(dblayer::tTable* table, const tSchemaLink& link);
  void EditDirect(dblayer::tTable* table, int link_field, uint32_t link_flags);
  void Browse(dblayer::tTable* table, dblayer::TSubSchema* sub, const tSchemaLink& link);
  cellui::tGroup* Host();
};

// What a press asks of data entry: the text or binary-data window of the subordinate record
// under the key (the table taken), run modally. The default gives the text-window service of
// the linked texts the main record of the active changer, whose key field holds the key.
struct tSchemaBoxServices {
  std::function<void(dblayer::tTable* table, const tSchemaLink& link, const std::string& key_field)> TextWindow;
};
tSchemaBoxServices& SchemaBoxServices();
class ScopedSchemaBoxServices {
 public:
  explicit ScopedSchemaBoxServices(const tSchemaBoxServices& services);
  ~ScopedSchemaBoxServices();
  ScopedSchemaBoxServices(const ScopedSchemaBoxServices&) = delete;
  ScopedSchemaBoxServices& operator=(const ScopedSchemaBoxServices&) = delete;

 private:
  tSchemaBoxServices saved_;
};

// The sweep that marks the items of a changed record one per idle tick: it starts this long
// after the key is set, then waits this long between items (milliseconds).
inline constexpr uint32_t kSchemaSweepStart = 200;
inline constexpr uint32_t kSchemaSweepStep = 300;

// The box for a record dialog: none unless bit 1 of the flags is set or without links; the
// first 32 links, laid out from the column and row given.
tSchemaIP_Box* GetBrChoise(int column, int row, const std::vector<tSchemaLink>& links, uint16_t flags);
// The box of a template dialog's joint input (dialogs::JointViewHook while the browsers run): the
// sub-schema box with direct editing, its links and key given by message 2222.
dialogs::TInputCheckBox* MakeJointBox(const cellui::tRect& bounds, std::vector<std::string> captions,
                                      std::string_view key_field);
void InitSchemaBox();
void DoneSchemaBox();

}  // namespace browsers

#endif  // BROWSERS_SCHEMA_BOX_H_
