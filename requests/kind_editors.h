// The editors of the special request kinds: the request editor shows a special request as
// numbered items; editing one fires the request's "FQLJNQA2B", which, when no kind answers
// itself, becomes the application's "ADEGSU2W6". Our handler of that event finds the kind's
// handler and runs the editor of the item, which changes the handler in place. Cancelled or
// failed, an editor leaves the handler and the parameter record as they were.
#ifndef REQUESTS_KIND_EDITORS_H_
#define REQUESTS_KIND_EDITORS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cellui/cellui.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "requests/special_kinds.h"

namespace requests {

inline constexpr const char* kEvUserReqEdit = "FQLJNQA2B";
inline constexpr const char* kEvEditUserReq = "ADEGSU2W6";

// What the request editor gives: the request, the chosen item's place on the desktop (lists
// open there), the item's number and the editor's window. Changed is set when an editor
// changed the handler.
struct tEditReqRecord {
  tUserReq* Request = nullptr;
  cellui::tRect Rect{};
  int Item = 0;
  cellui::tView* Editor = nullptr;
  uint8_t Changed = 0;
};

// Fires the request's edit event; unanswered, asks the application. Whether anything changed.
bool EditUserRequest(tEditReqRecord& record);

// The editors, by kind; each answers whether the handler changed.
bool EditRecRequest(tRecordRequestHnd* handler, tEditReqRecord& record);
bool EditDOWRequest(tDOWRequestHnd* handler, tEditReqRecord& record);
bool EditTechInfoRequest(tTechInfoRequestHnd* handler, tEditReqRecord& record);
bool EditGrProjRequest(tGrProjRequest* handler, tEditReqRecord& record);
bool EditDopRequest(tDopReqHandler* handler, tEditReqRecord& record);

// Texts the editors show.
inline constexpr const char* kMsgNeedNonZeroOrParam =
    "Необходимо задать ненулевое значение или указть параметр.";
inline constexpr const char* kMsgNeedNonZero = "Необходимо ввести ненулевое значение";
inline constexpr const char* kMsgChooseFields = "Необходимо выбрать %d полей";
inline constexpr const char* kMsgNoFields = "Не указаны поля";

// Type classes as bits (1 << class) and the type codes 0 to 22 of the classes in a set.
uint32_t ClassSet(std::initializer_list<uint8_t> classes);
uint32_t GetTypes(uint32_t classes);
// The names of the global parameters of the request whose class is in the set.
std::vector<std::string> GetGParams(tUserReq* request, uint32_t classes);
// The first global parameter of a class in the set (from 1), or 0xFFFF.
int FindGParam(const project::tGParamProc& gp, uint32_t classes);
// The first global parameter whose type code is in the 32-bit set, or 0xFFFF.
int nSampleGParam(const project::tGParamProc& gp, uint32_t types);
// The first field of the request's parameter record of a class in the set (from 1); with none,
// the new-parameter dialog adds one of the type (the record is replaced when accepted).
// 0xFFFF when there is none and none was added.
int FindReqParameter(tUserReq* request, uint32_t classes, uint8_t type, uint32_t specifics);

// The interval dialog of a date comparison: per row (years, months, days and, for date and
// time, the time of day) a value or a parameter. Accepted, the rows go into the handler;
// "Па~р~аметры" edits the parameter record; cancelled, the handler gets back what it had.
enum : uint16_t { cmDiffParams = 21946 };
class tDiffDialog : public dialogs::tDialogCont {
  VT_CLASS(tDiffDialog)
 public:
  tDiffDialog(tRecordRequestHnd* handler, std::string_view title);
  void HandleEvent(cellui::TEvent& e) override;
  // "Принять": a row must have a parameter or a value other than zero; then the rows are
  // written to the handler.
  bool WorkMitExit() override;
  int Rows() const { return rows_; }
  // The row's source (tRecordRequestHnd::kSource*); false when it cannot be had.
  bool SetRowSource(int row, uint8_t source);
  uint8_t RowSource(int row) const { return sources_[row]; }
  void SetRowValue(int row, int32_t value);
  // Writes the rows to the handler; Restore puts back what the handler had at the start.
  void WriteRows();
  void Restore();

 private:
  struct Row {
    dialogs::TListSense* chooser = nullptr;
    dialogs::TSenseInput* param_line = nullptr;
    class tDiffParamSense* param = nullptr;
    dialogs::TAbstractInput* value = nullptr;
  };
  void ReadRows();
  void ShowRow(int row);
  void EditParams();

  tRecordRequestHnd* handler_;
  int rows_;
  // The parameter record as it was: a parameter the dialog added goes when it is cancelled.
  core::Owned<dblayer::tMemRecord> saved_params_;
  bool params_replaced_ = false;
  uint8_t saved_constants_[16] = {};
  std::string saved_names_[4];
  uint8_t saved_sources_[4] = {};
  uint8_t sources_[4] = {};
  int32_t values_[4] = {};
  Row row_[4];
};

// The list of field pairs of a group projection; the working lists are the dialog's own.
enum : uint16_t { cmPairAdd = 1000, cmPairDelete = 1001, cmPairEdit = 1002 };
class tFieldsPairDlg : public dialogs::tDialogCont {
  VT_CLASS(tFieldsPairDlg)
 public:
  tFieldsPairDlg(const tSubFieldsList& source, const tSubFieldsList& destination);
  void HandleEvent(cellui::TEvent& e) override;
  bool WorkMitExit() override;
  void AddItem();
  void EditItem();
  void DelItem();
  void Refresh();
  tSubFieldsList& Source() { return source_; }
  tSubFieldsList& Destination() { return destination_; }
  int Focused() const;
  // The line of a pair: the source name padded to 10, " = ", the destination name.
  std::string Line(size_t i) const;

 private:
  tSubFieldsList source_;
  tSubFieldsList destination_;
  cellui::tListBox* list_ = nullptr;
};

// The fields of the table chosen in a marking list, the database made current meanwhile:
// their names joined by the byte 0 in the table's order. False when cancelled or none marked.
bool GetSubFields(dblayer::TSubSchema* table, dblayer::tASubd* database, std::string& names);

// The request editor window the additional request of a group projection is edited in; its
// unit installs it. True when the window was accepted (the request stays as edited).
using tReqInspectorHook = bool (*)(tRootReq* request, uint16_t options);
tReqInspectorHook SetReqInspectorHook(tReqInspectorHook hook);

// Installed by InitRequests, removed by DoneRequests.
void InitKindEditors();
void DoneKindEditors();

}  // namespace requests

#endif  // REQUESTS_KIND_EDITORS_H_
