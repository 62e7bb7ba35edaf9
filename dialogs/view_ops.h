// Operations on the views of template elements (show, hide, enable, move data, find, focus),
// the field-control creation events through which any unit may supply a field's input line or
// lookup, the help-context query by name and the idle tick of template dialogs. Included by
// dialogs/dialogs.h; use that header.
#ifndef DIALOGS_VIEW_OPS_H_
#define DIALOGS_VIEW_OPS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "dialogs/templates.h"

namespace dblayer {
class tIARecord;
}

namespace dialogs {

// Field-creation events, sent on the application.
inline constexpr const char* kEvCreateInput = "314BRYOXS";
inline constexpr const char* kEvInputCreated = "BF6BCDQR8";
inline constexpr const char* kEvBeforeSelect = "3QMR347CG";
inline constexpr const char* kEvCreateSelect = "4G5JFH7W0";
inline constexpr const char* kEvSelectCreated = "43E59APM8";
inline constexpr const char* kEvHelpContext = "8CWK1HH3J";

// A view, a collection of elements, a template (its Controls), or nil.
using tScanItems = std::vector<core::TObject*>;
// Called for every view met; setting `stop` ends the scan with that view.
using tScanProc = std::function<void(cellui::tView* view, bool& stop)>;

cellui::tView* ScanViews(const tScanItems& items, const tScanProc& proc);
// The same scan, keeping the focus of the views' dialog on a view that can be selected.
cellui::tView* ScanViewsAndCheckCurrent(const tScanItems& items, const tScanProc& proc);

void ChangeVisible(const tScanItems& items, bool labels_greyed, bool visible);
void ChangeEnable(const tScanItems& items, bool enabled);
// 0 controls to data (522), 1 data to controls (43908), 2 both, 522 first.
void ViewDataOper(const tScanItems& items, int operation);

bool IsControl(core::TObject* element, cellui::tView* view);
bool EnabledControl(core::TObject* element);
cellui::tView* SelectableView(core::TObject* element);
void SelectControl(core::TObject* element);
// The first view of the class or one derived from it.
cellui::tView* SearchByType(core::TObject* element, const core::TMetaClass* cls);

struct tEvent_HelpContext {
  std::string Name;
  uint16_t HelpCtx = 0;
};
uint16_t GetHelpContext(std::string_view name);

// The builders of a field's input line and lookup (by default CreateIntInptLine and
// CreateIntInpt_Ref); the data-entry layer supplies better ones.
using tInputFieldBuilder =
    std::function<cellui::tView*(const cellui::tRect& bounds, dblayer::tIARecord* record, int field)>;
using tSelectFieldBuilder = std::function<cellui::tView*(
    const cellui::tRect& bounds, dblayer::tIARecord* record, int field, cellui::tView* input)>;
tInputFieldBuilder& InputFieldBuilder();
tSelectFieldBuilder& SelectFieldBuilder();

struct tEvent_CreateInputField {
  cellui::tRect Bounds;
  dblayer::tIARecord* Record = nullptr;
  int16_t Field = 0;
  cellui::tView* View = nullptr;
  uint8_t Refused = 0;
};
struct tEvent_CreateSelectField {
  cellui::tRect Bounds;
  dblayer::tIARecord* Record = nullptr;
  int16_t Field = 0;
  cellui::tView* Input = nullptr;
  cellui::tView* View = nullptr;
  uint8_t Refused = 0;
};
// The record-input mode while a record dialog is being built: bit 0 a new record, bit 1 a change
// (1 add, 3 change); 0 at other times. The field handlers of the select fields read it.
enum : uint8_t { kInputModeAdd = 0x01, kInputModeChange = 0x02 };
uint8_t RecordInputMode();
// Sets the mode for its life and puts the former one back.
class tRecordInputMode {
 public:
  explicit tRecordInputMode(uint8_t mode);
  ~tRecordInputMode();
  tRecordInputMode(const tRecordInputMode&) = delete;
  tRecordInputMode& operator=(const tRecordInputMode&) = delete;

 private:
  uint8_t previous_;
};

// A lookup's display line, when the lookup view has one (by default a lookup's own text field).
// A line that already has an owner is the dialog's own input: it is not inserted again.
using tDisplayLineOf = std::function<cellui::tView*(cellui::tView* lookup)>;
tDisplayLineOf& DisplayLineOf();

// Through the events; the bounds come back as the handlers left them. Nil when refused.
cellui::tView* CreateInputField(cellui::tRect& bounds, dblayer::tIARecord* record, int field);
cellui::tView* CreateSelectField(const cellui::tRect& bounds, dblayer::tIARecord* record,
                                 int field, cellui::tView* input);

// Whether a database transaction runs; set by the unit's start.
using tTransactionCheck = std::function<bool()>;
// On the idle event: an idle tick to the application unless a transaction runs.
void hnd_Idle(core::tEventCall& call);

// The unit's start and end: the application handlers of the creation events and the idle tick.
void InitViewOps(tTransactionCheck in_transaction = nullptr);
void DoneViewOps();

}  // namespace dialogs

#endif  // DIALOGS_VIEW_OPS_H_
