// The database data provider: the standard answerer of a run's node events. Each node becomes a
// root request on its table whose link to the parent's current record is a condition on a
// request parameter of the parent ("field(1)", or "Узел(1)" for list links); the records are
// read through a selection table of the node's table, sorted by the node's sort fields. A node
// tied by "равно" on a unique field of its table, with no request of its own, is read by one
// key search per parent record instead (direct mode). For totals it computes the records of a
// node that belong to an ancestor's current record, carrying sets along the link path.
//
// The executor's default handler of "4ZY3JFLUR" attaches one builder to every node state; other
// answerers (the in-memory provider, the nested run's linker, the outside restriction) sit in
// front of it on the same events.
#ifndef REPORTWRITER_DB_PROVIDER_H_
#define REPORTWRITER_DB_PROVIDER_H_

#include <cstdint>
#include <string>

#include "core/core.h"
#include "dblayer/dblayer.h"
#include "reportwriter/rwf_exec.h"

namespace requests {
class tRootReq;
}

namespace reportwriter {

// What "5CPHPM44J" carries: the records of the state's node that belong to the target state's
// current record (the node's own set when the target is the state itself). The answer is a set
// (the caller's to free unless Shared) or a root request (the caller's), or nothing.
struct tEvent_GetNodeSet {
  tFDItemDS* State = nullptr;
  tFDItemDS* Target = nullptr;
  uint8_t NeedSet = 0;
  requests::tRootReq* Request = nullptr;  // out
  uint8_t Shared = 0;                     // out: the set stays the answerer's
  dblayer::tSAB* Set = nullptr;           // out
};
// What "5PGVVSMEB" carries: a selection of the state's node to put in the node's order.
struct tEvent_SortSet {
  tFDItemDS* State = nullptr;
  dblayer::TTabSelect1* Table = nullptr;
};

class tFDZNBuilder : public core::tSObject {
  VT_CLASS(tFDZNBuilder)
 public:
  tFDZNBuilder() = default;
  // Answers the state's provider events; closes itself with the state.
  explicit tFDZNBuilder(tFDItemDS* state);
  // Frees the node's own set, the root request, the node's set and the selection.
  void Done() override;

  void hnd_BuildDataPrepare(core::tEventCall& call);
  void hnd_BuildData(core::tEventCall& call);
  void hnd_ItemScan(core::tEventCall& call);
  void hnd_ItemNum(core::tEventCall& call);
  void hnd_GetRowId(core::tEventCall& call);
  void hnd_CalcAggr(core::tEventCall& call);
  void hnd_FreeData(core::tEventCall& call);
  void hnd_GetNodeSet(core::tEventCall& call);
  void hnd_SortSet(core::tEventCall& call);
  void hnd_GetDataAddr(core::tEventCall& call);

  uint8_t Direct = 0;  // one key search on the parent's current value
  uint8_t HasRec = 0;  // direct mode: found and not yet delivered
  std::string LinkParam;
  int32_t FoundRow = 0;  // direct mode: the found record (0 none)
  dblayer::tTabSelect* Selection = nullptr;  // owned: the records delivered, in order
  dblayer::tSAB* NodeSet = nullptr;          // owned: the set for the parent's current record
  dblayer::tSAB* OwnSet = nullptr;           // owned: the node's own request's result, once a run
  requests::tRootReq* RootReq = nullptr;     // owned

 private:
  // A new root request on the node's table asking the node's ancestors for parameters.
  requests::tRootReq* CreateRoot() const;
  // Adds the node's own request: merged when it changes during the run, else as the list of
  // its result.
  void AddFDItemReq(requests::tRootReq*& root) const;
  // The node's own set, or all records of its table; none without a table.
  dblayer::tSAB* OwnOrAll() const;
  // The parent's answer: its current record when it is the target itself.
  void AskUpper(tEvent_GetNodeSet& ask) const;
  // A set of the node's target table carried from the source set by the link's kind.
  void TransferEx(dblayer::tSAB* target, int target_field, int source_field, uint8_t kind, dblayer::tSAB* source) const;
  void TransferCode(dblayer::tSAB* target, int target_field, int source_field, uint8_t kind, dblayer::tSAB* source) const;

  tFDItemDS* state_ = nullptr;
  int32_t rows_ = 0;  // the selection's records, counted when it was built
};

// The executor's default answer to "4ZY3JFLUR": a builder on the new node state.
void hnd_RWFExecPrepareNodeExecZN(core::tEventCall& call);

}  // namespace reportwriter

#endif  // REPORTWRITER_DB_PROVIDER_H_
