// The walk over a table and, recursively, its subordinate tables (those whose link fields
// hold values of the master's main key). Each step is a named event of the scanner, so that
// handler objects attached to it choose the tables visited and the work done at each.
#ifndef DBLAYER_SUB_SCAN_H_
#define DBLAYER_SUB_SCAN_H_

#include <cstdint>
#include <vector>

#include "core/named_events.h"
#include "core/sobject.h"

namespace dblayer {

class TSubSchema;
class TTabSelect1;
class tASubd;
class tSubScanner;

inline constexpr const char* kEvScanProcessTable = "JW19TJRSG";
inline constexpr const char* kEvScanPrepareTable = "K8SNZQA28";
inline constexpr const char* kEvScanTablePrepared = "2ICXNIVA9";
inline constexpr const char* kEvScanProcessSubord = "KLK25WSC0";
inline constexpr const char* kEvScanSubordKeys = "D90N4S10X";
inline constexpr const char* kEvGetSubordKeys = "CW98YLIR5";

// Table flags: 0x10 keeps a table out of the walk as a subordinate, 0x08 lets a table's own
// subordinates be walked.
inline constexpr uint8_t kSubFlagNotScanned = 0x10;
inline constexpr uint8_t kSubFlagScanSubord = 0x08;

// What every event of a walk carries.
struct tScanParam {
  tSubScanner* Scanner = nullptr;
  TTabSelect1* Master = nullptr;  // none for the start table
  int16_t KeyField = -1;          // the master's main-key field
  TSubSchema* SubSchema = nullptr;
  std::vector<int>* LinkFields = nullptr;  // the fields referring to the master key
  TTabSelect1* Table = nullptr;
  uint8_t Stop = 0;
};

class tSubScanner : public core::tSObject {
  VT_CLASS(tSubScanner)
 public:
  tSubScanner() = default;
  void Done() override;

  // Walks from the table's current selection; false when the walk was stopped or the
  // databases could not be reached.
  bool ProcessTable(TTabSelect1* table);
  bool InitLDBMS(TTabSelect1* table);
  void DoneLDBMS();
  // True when the parameter's stop flag is clear after the visit.
  bool SendProcessTable(tScanParam& param);
  void FillEventParam(tScanParam& param, TTabSelect1* master, TTabSelect1* table,
                      std::vector<int>* link_fields, TSubSchema* sub_schema, int16_t key_field);

  void default_ProcessTable(core::tEventCall& call);
  void default_PrepareTable(core::tEventCall& call);
  void default_ProcessSubord(core::tEventCall& call);
  void default_SubordKeys(core::tEventCall& call);

 private:
  bool TransferByKey(tScanParam& param, uint8_t mode, size_t index, const std::string& key);

  // The sub-schemas on the current path.
  std::vector<TSubSchema*> active_;
  tASubd* working_ = nullptr;
  tASubd* full_ = nullptr;
};

// The default gathering of link fields: the candidate's key-part fields of the master key's
// class, in field order.
void default_GetSubordKeys(core::tEventCall& call);

// Keeps the walk to declared links; dies with its scanner.
class thScanEntities : public core::tSObject {
  VT_CLASS(thScanEntities)
 public:
  explicit thScanEntities(tSubScanner* scanner);

 private:
  void hnd_ProcessTable(core::tEventCall& call);
  void hnd_ProcessSubord(core::tEventCall& call);
};

// Selection with subordinate tables by the moments of the fields mask: a master record
// qualifies when one of its own moments or one of its subordinate records does.
bool SelectWithSubTables(TTabSelect1* table, int code, uint8_t mask, uint16_t date1,
                         int32_t time1, uint16_t date2, int32_t time2);

}  // namespace dblayer

#endif  // DBLAYER_SUB_SCAN_H_
