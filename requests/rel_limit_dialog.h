// The dialog of a relative date: its base (today, a value, a request or a global parameter),
// the anchor taken from it and the offset in units, given as a number or a parameter.
#ifndef REQUESTS_REL_LIMIT_DIALOG_H_
#define REQUESTS_REL_LIMIT_DIALOG_H_

#include <bitset>
#include <cstdint>
#include <string>

#include "cellui/cellui.h"
#include "dialogs/dialogs.h"

namespace requests {

class tRootReq;

// The relative date's part of a limit's property record.
struct tRelLimitRecord {
  uint8_t BaseKind = 0;  // kRelBase*
  uint16_t BaseDate = 0;
  std::string BaseParam;
  int16_t Anchor = 2;
  uint8_t Start = 1;
  int16_t Unit = 2;
  int16_t Offset = 0;      // the count; below 0 backwards
  uint8_t OffsetKind = 0;  // kRelOffset*
  std::string OffsetParam;
};

enum : uint8_t { kRelBaseToday = 0, kRelBaseValue = 1, kRelBaseParam = 2, kRelBaseGParam = 3 };
enum : uint8_t { kRelOffsetNumber = 0, kRelOffsetParam = 3, kRelOffsetGParam = 5 };
// Mode flags of the request editors the dialog heeds.
enum : uint16_t { kRmRequestParams = 0x04, kRmGlobalParams = 0x08, kRmMayAddParams = 0x40 };

// The anchor list's entry of an anchor and start byte (0-5 start side, 6-11 end side), and back.
int AnchorEntry(int anchor, bool start);
void EntryAnchor(int entry, int16_t& anchor, uint8_t& start);

// The first request parameter of the type; with `may_add` and none, the new-parameter dialog
// adds one to the root's record. Empty when there is none.
std::string SampleParam(tRootReq* root, uint8_t type, bool may_add);
// The first global parameter of the type; empty when none.
std::string SampleGParam(uint8_t type);

// A parameter name with its choice list: the global parameters of the type or the request
// parameters of that type.
class tParamSense : public dialogs::TAbstractSense {
  VT_CLASS(tParamSense)
 public:
  tParamSense(const cellui::tRect& bounds, dialogs::TSenseInput* field, bool global, uint8_t type, tRootReq* root);
  void HandleEvent(cellui::TEvent& e) override;
  bool DoGetSense(const void* key) override;
  void DoInsertBrWindow(uint16_t& command) override;
  // Keeps the text when the mode stays and it is not empty; otherwise the first parameter.
  void SetGlobal(bool global);
  bool Global() const { return global_; }

 private:
  bool global_;
  uint8_t type_;
  tRootReq* root_;
};

// The kind of the offset: a number, a request parameter or a global parameter.
class tSublimitTypeSense : public dialogs::TAbstractSense {
  VT_CLASS(tSublimitTypeSense)
 public:
  tSublimitTypeSense(const cellui::tRect& bounds, dialogs::TSenseInput* field, const std::bitset<256>& allowed,
                     tRootReq* root, bool may_add);
  bool DoGetSense(const void* key) override;
  void DoInsertBrWindow(uint16_t& command) override;
  // Takes the kind when allowed and, for a request parameter, one of the 16-bit integer type
  // exists or (when adding is allowed and `may_ask`) is added.
  bool TakeKind(int kind, bool may_ask = true);
  int Kind() const { return kind_; }
  void ShowKind();

 private:
  int kind_ = 0;
  std::bitset<256> allowed_;
  tRootReq* root_;
  bool may_add_;
};

class tRelLimitDialog : public dialogs::tDialogCont {
  VT_CLASS(tRelLimitDialog)
 public:
  tRelLimitDialog(tRootReq* root, uint16_t mode, const tRelLimitRecord& record);
  void HandleEvent(cellui::TEvent& e) override;
  // The record as the controls show it now.
  tRelLimitRecord Collect();
  int BaseChoice() const;
  bool OffsetAsNumber() const;

 private:
  void ShowBase(int kind);
  void ShowOffsetKind(int kind);

  tRootReq* root_;
  uint16_t mode_;
  tRelLimitRecord record_;
  int base_choice_ = 0;
  dialogs::TListSense* base_ = nullptr;
  dialogs::TListSense* anchor_ = nullptr;
  dialogs::TListSense* direction_ = nullptr;
  dialogs::TListSense* unit_ = nullptr;
  dialogs::TInputDate* date_ = nullptr;
  dialogs::TSenseInput* base_param_line_ = nullptr;
  tParamSense* base_param_ = nullptr;
  tSublimitTypeSense* offset_kind_ = nullptr;
  cellui::tInputLine* count_ = nullptr;
  dialogs::TSenseInput* offset_param_line_ = nullptr;
  tParamSense* offset_param_ = nullptr;
};

// Runs the dialog over the record; true when accepted, the record then rewritten.
bool ExecRelLimitDialog(tRootReq* root, uint16_t mode, tRelLimitRecord& record);

}  // namespace requests

#endif  // REQUESTS_REL_LIMIT_DIALOG_H_
