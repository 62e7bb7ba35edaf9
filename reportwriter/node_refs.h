// References from a node's request to its ancestors and the check of group totals. A request
// names a field of the N-th ancestor as "field(N)" and the ancestor itself as "Узел(N)"; the
// parameter provider every node's request gets answers those names first, then passes on to
// the provider in force, then to the form's own parameter record. A group total can be
// computed only when its source node hangs below its managing node by links totals can
// follow, and no request between them refers to a node of that chain.
#ifndef REPORTWRITER_NODE_REFS_H_
#define REPORTWRITER_NODE_REFS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "dblayer/dblayer.h"
#include "project/request_params.h"
#include "reportwriter/rwf_model.h"

namespace reportwriter {

// The name of an ancestor's own parameter.
inline constexpr const char* kNodeParam = "Узел";
// Sent to a node's data state for the address of a field of its current record.
inline constexpr const char* kEvGetDataAddr = "5EMCR2U1F";
struct tEvent_GetDataAddr {
  tFDItem* Node = nullptr;
  uint16_t Field = 0;
  void* Address = nullptr;
};

// What "name(N)" resolves to from a node; all empty when it does not resolve.
struct tUpLinkInfo {
  tFDItem* Node = nullptr;
  dblayer::TSubSchema* Table = nullptr;
  int Field = 0;   // the table's field count + 1 for "Узел"
  int Number = 0;  // N
};
tUpLinkInfo GetUpLinkInfo(std::string_view text, const tFDItem* node);

// The provider of the node's requests (user data: the node).
void GlobalParamFI(void* node, int code, std::string_view name, int32_t number, project::tGParamReply& reply);
// The answer of the node collection for the node, the previous provider behind it.
void ParamFI(tFDCollection* nodes, tFDItem* node, int code, std::string_view name, int32_t number,
             const project::tGParamProc& previous, project::tGParamReply& reply);
// Makes GlobalParamFI with the node the request's provider.
void InstallChiefNodesParamsSupport(tFDItem* node, requests::tRootReq* request);
// The address of the field in the node's current record as its data state answers; none when
// no one answers.
void* GetDataAddrFromDS(tFDItem* node, int field);

// The path from its last table back to its k-th table (from 1), each step linking the same
// fields the other way; none for a k outside the path.
dblayer::PTransInfo GetInvertTransInfo(const dblayer::tTransInfo* path, int k);

// Verdicts of a group total's nodes.
enum : uint8_t { kTotalOk = 0, kTotalNotBelow = 1, kTotalUpperRef = 2, kTotalBadLink = 3 };
struct tGroupTotalVerdict {
  uint8_t Verdict = kTotalOk;
  tFDItem* First = nullptr;   // the node whose request or link is at fault
  tFDItem* Second = nullptr;  // the ancestor it refers to, or its parent
};
// Raises the logged EError when either node is missing.
tGroupTotalVerdict GetGroupTotalNodesInfo(tFDItem* managing, tFDItem* source);
std::string BadGroupTotalNodesMsg(const tGroupTotalVerdict& verdict);
// Reports every group total of verdict 2 or 3 through "HG3YIXN50" of the form.
void CheckGroupTotalFields(tFSCol& form);

}  // namespace reportwriter

#endif  // REPORTWRITER_NODE_REFS_H_
