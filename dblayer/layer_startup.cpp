// The layer's start-up table.
#include "dblayer/layer_startup.h"

#include "dblayer/bound_record.h"
#include "dblayer/compound_record.h"
#include "dblayer/data_changer.h"
#include "dblayer/db_stat.h"
#include "dblayer/field_text.h"
#include "dblayer/records.h"
#include "dblayer/schema.h"
#include "dblayer/trans_man.h"

namespace dblayer {

namespace {

void Nothing() {}

void InitIntData() {
  InitRecordTypes();
  InitCompoundRecordTypes();
}

// One count per unit of the table, in its order.
std::vector<int>& Counts() {
  static std::vector<int> counts(LayerStartUpUnits().size(), 0);
  return counts;
}

}  // namespace

const std::vector<tStartUpUnit>& LayerStartUpUnits() {
  // Clock synchronisation loads its tools at the first synchronisation, the engine's own unit
  // has no body, and the record and description events are looked up by name when sent.
  static const std::vector<tStartUpUnit> units = {
      {53, "Type2Str", InitConverters, nullptr},
      {54, "IntData", InitIntData, nullptr},
      {74, "znDescr", InitSchemaTypes, nullptr},
      {77, "IntData4", InitBoundRecordTypes, nullptr},
      {99, "TimeSync", Nothing, nullptr},
      {100, "Zn_Init", Nothing, nullptr},
      {101, "TransMan", TransPrep, TransExitProc},
      {107, "Changer", InitDataChanger, nullptr},
      {108, "DBUtils", Nothing, nullptr},
      // The access statistics build on the units above.
      {109, "DBStat", InitZnProto, DoneZnProto},
  };
  return units;
}

void LayerStartUp() {
  const std::vector<tStartUpUnit>& units = LayerStartUpUnits();
  for (size_t i = 0; i < units.size(); ++i)
    if (Counts()[i]++ == 0) units[i].Init();
}

void LayerShutDown() {
  const std::vector<tStartUpUnit>& units = LayerStartUpUnits();
  for (size_t i = units.size(); i-- > 0;) {
    if (Counts()[i] == 0) continue;
    if (--Counts()[i] == 0 && units[i].Done != nullptr) units[i].Done();
  }
}

}  // namespace dblayer
