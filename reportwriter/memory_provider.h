// A data provider that answers a run's node events from rows held in memory, given as JSON:
// every record is an object whose keys are field names of the node's table (values: strings,
// numbers, true/false; dates as "DD.MM.YYYY", times as "HH:MM:SS"), and whose key named after
// a child node (its name, else its table's name) holds that child's rows for the record. The
// top value is the root's record (an object) or records (an array). The database provider is
// the one programs use; this one serves tests, tools and benchmarks.
#ifndef REPORTWRITER_MEMORY_PROVIDER_H_
#define REPORTWRITER_MEMORY_PROVIDER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core.h"
#include "reportwriter/rwf_exec.h"

namespace reportwriter {

struct tJsonMember;

// One JSON value; texts are kept in CP866.
struct tJsonValue {
  enum Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind Type = kNull;
  bool Bool = false;
  long double Number = 0;
  std::string Text;
  std::vector<tJsonValue> Items;                             // array
  // Object, in order. (A pair of a name and a value would need the value's type complete.)
  std::vector<tJsonMember> Members;
  // The member of that name (case-blind), none when absent or not an object.
  const tJsonValue* Member(std::string_view name) const;
};

// A member of an object: its name and its value.
struct tJsonMember {
  std::string first;
  tJsonValue second;
};

// Parses UTF-8 JSON; bad input raises the logged EError naming the place ("Ошибка в данных
// узлов, позиция N: …"). Nesting deeper than 64 levels is refused.
tJsonValue ParseJsonRows(std::string_view text);

// Sets the record's fields from the row's values (the record zeroed first); `node` names the
// row's node in messages.
void FillRecord(dblayer::tMemRecord& record, const tJsonValue& row, std::string_view node);

class tMemoryDataProvider : public core::tSObject {
  VT_CLASS(tMemoryDataProvider)
 public:
  tMemoryDataProvider() = default;
  explicit tMemoryDataProvider(tJsonValue rows) : rows_(std::move(rows)) {}
  ~tMemoryDataProvider() override;

  // Answers the node states of the executor and of every nested executor it creates.
  void Attach(tRWFExec* exec);

  // What the run asked, per node name (its name, else its table's name, else "root").
  struct tCounts {
    int Builds = 0;
    int Scans = 0;
  };
  const std::map<std::string, tCounts>& Counts() const { return counts_; }

  void hnd_NodeStateCreated(core::tEventCall& call);
  void hnd_NestedCreated(core::tEventCall& call);
  void hnd_BuildData(core::tEventCall& call);
  void hnd_ItemScan(core::tEventCall& call);
  void hnd_ItemNum(core::tEventCall& call);
  void hnd_GetRowId(core::tEventCall& call);
  void hnd_CalcAggr(core::tEventCall& call);
  void hnd_FreeData(core::tEventCall& call);
  void hnd_GetDataAddr(core::tEventCall& call);
  void hnd_StateClosed(core::tEventCall& call);

 private:
  struct tNodeData {
    const std::vector<tJsonValue>* Rows = nullptr;
    std::vector<tJsonValue> Own;  // the root's single record
    int Index = -1;
    core::Owned<dblayer::tMemRecord> Record;
  };
  static std::string Key(const tFDItem* node);
  const tJsonValue* CurrentRow(tFDItemDS* state) const;
  void Fill(tFDItemDS* state, tNodeData& data);

  tJsonValue rows_;
  std::map<tFDItemDS*, tNodeData> data_;
  std::map<std::string, tCounts> counts_;
};

}  // namespace reportwriter

#endif  // REPORTWRITER_MEMORY_PROVIDER_H_
