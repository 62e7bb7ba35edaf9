// The procedural side of requests that other units use without touching the request classes:
// the registry of special request kinds and the recalculation of a limit on demand.
#ifndef REQUESTS_REQ_API_H_
#define REQUESTS_REQ_API_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "requests/limits.h"
#include "requests/request_tree.h"
#include "requests/tbd_names.h"

namespace requests {

// A registered special request kind, in registration order.
struct tUserReqInfo {
  std::string Id;
  std::string Name;
  int32_t Value = 0;
};

// Adds the kind to the registry (an identifier already there is left as it was).
void RegisterUserReq(std::string_view id, std::string_view name, int32_t value);
const std::vector<tUserReqInfo>& RegisteredUserReqs();
// Empties the registry (the end of the run).
void ClearUserReqRegistry();

// Recalculates a limit that is recalculated on demand (flag 0x80); anything else stays.
void ReCalcLimit(tLimit* limit);
// Recalculates such limits of the whole tree and tells its special requests to recalculate.
void ReCalcLimits(tRequest* tree);

// Payload of "1X6DQ5W8J": may the parameter be deleted (mode 0) or changed (mode 1; its new
// name and type given), or is it unused (mode 2). The question to the user is asked at most
// once per round: Asked remembers that it was answered yes.
inline constexpr const char* kEvUserReqCanChange = "1X6DQ5W8J";
enum : uint16_t { kParamDelete = 0, kParamChange = 1, kParamUsed = 2 };
struct tEvent_CanChangeParam {
  std::string Name;
  std::string NewName;
  uint8_t NewType = 0;
  uint16_t Mode = kParamDelete;
  uint8_t Result = 1;
  uint8_t Asked = 0;
};
// Asks "<Удаляемый|Изменяемый> ...<tail>" once per round (OK and Cancel); whether to go on.
bool ConfirmParamChange(tEvent_CanChangeParam& e, const char* tail);

// Logic codes of the building routines: negation × 2 + (1 for "or").
enum : int { kCodeAnd = 0, kCodeOr = 1, kCodeNotAnd = 2, kCodeNotOr = 3 };

// A root over the table with the code's negation and operation, set up.
tRootReq* NewRootReq(dblayer::TSubSchema* table, int code);
// A logic node that takes the path over, inserted as the owner's first child.
tLogicReq* NewLogicReq(tLogicReq* owner, dblayer::PTransInfo path, int code);

// A sub-request over its own table (none: its condition's table), taking the path over.
tReqLimit* NewReqLimit(dblayer::TSubSchema* own_table, dblayer::PTransInfo path, int code);
// A field condition taking the limits over, inserted as the owner's first child; with a path
// the field is the path's last field (written into its last step) and the path is taken over.
tLimitReq* NewRequest(tLogicReq* owner, int operation, dblayer::PTransInfo path, tLimit* second,
                      tLimit* first, int field);
// A path whose first step links the two tables by the two fields, followed by the given path
// (taken); none when the given path does not start at the second table.
dblayer::PTransInfo CreateTransInfo(std::string_view first_table, std::string_view first_field,
                                    std::string_view second_table, dblayer::PTransInfo then,
                                    std::string_view second_field);
// The tree operations; nothing without an owner.
void InsertReq(tLogicReq* owner, tRequest* request);
void InsertReqBefore(tLogicReq* owner, tRequest* request, tRequest* before);
void DeleteReq(tLogicReq* owner, tRequest* request);
// Adds "равно" with the record's current value of the field (the name cut to 10 characters).
void addReqRec(tRootReq* root, dblayer::PTransInfo path, dblayer::tIARecord* record,
               std::string_view field);
// Limits: a constant with a copy of the value, request and global parameters, and a relative
// date from today by a 16-bit offset.
tLimit* NewVLimit(uint16_t flags, uint8_t type, uint32_t spec, const void* value);
tLimit* NewPLimit(uint16_t flags, std::string_view name);
tLimit* NewGPLimit(uint16_t flags, std::string_view name);
tLimit* NewRLimit(uint16_t flags, bool start, int anchor, int16_t offset, int unit);
// A limit whose value is the record set (taken over) of the table, compared through its list
// field; the caller's flags as given.
tLimit* NewVSetLimit(uint16_t flags, dblayer::TSubSchema* table, std::string_view list_field,
                     dblayer::tSAB* set);
// A global parameter whose value is a record set, compared through the list field.
tLimit* NewGPSetLimit(uint16_t flags, std::string_view list_field, std::string_view name);
// Link limits: the field of the linked window's current record (NewLFLimit), or the window's
// records compared through the field (NewLLLimit).
tLimit* NewLFLimit(uint16_t flags, tLinkInfo* link, std::string_view field);
tLimit* NewLLLimit(uint16_t flags, tLinkInfo* link, std::string_view field);

// Conditions made one by one before their root exists: each is chained after the previous one
// (none starts a chain) and CreateRootReq gives the chain to a new root, the last made first.
// The limits and the path are taken over; with a path the field is the path's last field. A
// table or field that is not found raises the logged EError in the system's words, frees what
// was given and leaves the chain as it was. A chain given to no root is freed with
// FreeReqChain.
tLimitReq* CreateRequest(dblayer::PTransInfo path, int operation, std::string_view table,
                         tLimitReq* previous, tLimit* second, tLimit* first,
                         std::string_view field);
// A root over the table with the logic code holding the chain that ends with `last`, set up.
tRootReq* CreateRootReq(std::string_view table, int code, tLimitReq* last);
void FreeReqChain(tLimitReq*& last);

// The routine for each child of a logic node, or for every node below it; nothing for other
// nodes.
void ForEach(tRequest* node, const std::function<void(tRequest*)>& visit);
void ForBranch(tRequest* node, const std::function<void(tRequest*)>& visit);
// Gives the root its links (its result-set lists' requests too) and sets it up.
void SetUpLinks(tRootReq* root, tLinker* linker);

// The node's line with every "~" removed.
std::string DrawReq(tRequest* request);
// Renumbers the branch for editing.
void GetReadyForEdit(tRequest* request);
// The node's privilege level (the flags' high byte).
void SetReqRPL(tRequest* request, uint8_t level);
// Sets the tree up again.
void ReSetRequest(tRequest* request);
// Frees the tree and clears the handle.
void FreeReqHandle(tRequest*& request);

// A value given to nNewRequestTrans, by the tag of the caller's argument.
enum : uint8_t {
  kArgInteger = 0,
  kArgBoolean = 1,
  kArgChar = 2,
  kArgExtended = 3,
  kArgString = 4,
  kArgPointer = 5,
  kArgVariant = 13,
};
struct tReqValue {
  uint8_t Tag = kArgInteger;
  int32_t Int = 0;            // integer and logical
  long double Real = 0;       // extended
  std::string Text;           // short string
  const void* Ptr = nullptr;  // a value in the field's own representation
  core::Variant Var;          // variant

  static tReqValue Of(uint8_t tag, int32_t value) {
    tReqValue v;
    v.Tag = tag;
    v.Int = value;
    return v;
  }
  static tReqValue OfReal(long double value) {
    tReqValue v = Of(kArgExtended, 0);
    v.Real = value;
    return v;
  }
  static tReqValue OfText(std::string_view text) {
    tReqValue v = Of(kArgString, 0);
    v.Text = std::string(text);
    return v;
  }
  static tReqValue OfPointer(const void* value) {
    tReqValue v = Of(kArgPointer, 0);
    v.Ptr = value;
    return v;
  }
  static tReqValue OfVariant(core::Variant value) {
    tReqValue v = Of(kArgVariant, 0);
    v.Var = std::move(value);
    return v;
  }
};
// A field condition on the table's field with limits made from the values (the second marked
// as second value), inserted into the root as its first child; the path, when given, leads to
// the table. Raises the logged EError in the system's words when the table, the field, a
// value or a value's type is wrong.
tLimitReq* nNewRequestTrans(tRootReq* root, int operation, dblayer::PTransInfo path,
                            const std::vector<tReqValue>& values, std::string_view field,
                            std::string_view table);
tLimitReq* nNewRequest(tRootReq* root, int operation, std::string_view table,
                       const std::vector<tReqValue>& values, std::string_view field);

// Applies the root to a table object (narrowed to the result when the request had an effect)
// or to a record set (narrowed by "and"); 0 without a request, else 1.
int ExecRequest(tRequest* request, core::TObject* target);
// A deep copy of a root: its tree, parameters and their values, its table, provider and links.
tRootReq* CopyReq(tRootReq* root);
// Merges the source root into the destination by the logic code. The merge is built on a copy
// and takes effect only when it succeeds: the destination then holds the merged tree and the
// source is freed; a failure raises and leaves both as they were.
void AttachRequest(tRootReq* source, tRootReq*& destination, int code);
// A root on the sub-request's table with its logic, copies of its children and those
// parameters of the root it came from that it uses.
tRootReq* ReqLimitToRootReq(tRequest* sub);
// A sub-request with the root's path and logic holding a copy of the root's tree, given to the
// field condition when one is passed.
tReqLimit* RootReqToReqLimit(tRequest* root, tLimitReq* condition);

// What the editors read and write of a node. Pointers point at the node's own objects; a
// different pointer given to SetReqProperty is taken over (the former object freed).
struct tReqProperty {
  uint16_t Flags = 0;
  tRootReq* Root = nullptr;
  tRequest* Owner = nullptr;  // the logic node; for a sub-request its field condition
  tRequest* Next = nullptr;
  tRequest* Previous = nullptr;
  dblayer::tMemRecord* ParamRec = nullptr;
  project::tGParamProc GParam;
  tLinker* Linker = nullptr;
  dblayer::TSubSchema* Table = nullptr;
  dblayer::tTransInfo* Path = nullptr;
  uint8_t LogicCode = 0;
  tRSCollection* RSList = nullptr;
  int32_t Field = -1;           // a field condition's field
  tRequest* FieldNode = nullptr;  // a special request itself, a logic node's first child
  uint8_t FieldType = 0;
  uint32_t FieldSpec = 0;
  dblayer::tFieldList* FieldList = nullptr;
  int16_t GroupField = -1;
  uint8_t GroupFunction = 0;
  uint8_t Operation = 0;
  tLimit* First = nullptr;
  tLimit* Second = nullptr;
  tReqLimit* Sub = nullptr;
};
void GetReqProperty(tRequest* request, tReqProperty& property);
void SetReqProperty(tRequest* request, tReqProperty& property);

// What the editors read of a limit.
struct tLimProperty {
  uint8_t Kind = 255;  // 255 with flag 0x20: no limit
  uint16_t Flags = kLfNotSetUp;
  uint16_t Size = 0;
  const void* Value = nullptr;
  std::string Name;  // parameter, link field, or a relative date's offset parameter
  uint32_t Spec = 0;
  uint8_t Type = 0;
  uint8_t BaseKind = 0;  // relative date: 0 today, 1 a date, 2 a request parameter, 3 a global one
  uint8_t LinkKind = 0;
  tLinkInfo* Link = nullptr;
  uint16_t BaseDate = 0;
  std::string BaseName;
  int16_t Anchor = 0;
  uint8_t Start = 0;
  int16_t Unit = 0;
  int16_t Offset = 0;     // a parameter offset gives only its sign
  uint8_t OffsetKind = 0;  // 0 a number, 3 a request parameter, 5 a global one
};
// Raises the logged EError for a relative date whose base is of another kind.
void GetLimProperty(tLimit* limit, tLimProperty& property);
// Changes the limit by its kind: a constant takes the value pointer (external) or the format;
// a parameter its name; a link limit its kind, link and field; a relative date its base (by
// BaseKind), shape, offset (by OffsetKind; the sign from Offset, minus below 1) and is
// recalculated.
void SetLimProperty(tLimit* limit, const tLimProperty& property);

// Asks every limit and special request of the tree whether the parameter may be deleted
// (mode 0), changed to the new name and type (mode 1) or is not used (mode 2).
bool CanChangeReqParam(tRequest* tree, std::string_view name, std::string_view new_name,
                       uint8_t new_type, uint16_t mode);

// Default values of new records from an "and" request without negation: each child "равно"
// without a link path whose value is there (a link limit only with a current record) marks
// the record's field of the same name with flag 0x1000000 (MarkDefaultFields; whether it
// marked any) and gives it its value (SetDefaultFields, into the marked fields).
inline constexpr uint32_t kFieldDefaultFromRequest = 0x1000000;
bool MarkDefaultFields(dblayer::tIARecord* record, tRequest* request);
void SetDefaultFields(dblayer::tIARecord* record, tRequest* request);

// Moves the tree to another table with the same field names and sets it up; whether it still
// matches.
bool TransferToTable(tRequest* request, dblayer::TSubSchema* table);
// The loaded object as a root of the table (none: as stored), its invalid parts removed; the
// object is freed when it raises.
tRootReq* CheckLoadResult(core::tSObject* object, std::string_view table_name,
                          std::string_view request_name);
// The request NAME of the resource file FILE given as "FILE - NAME" (a relative FILE in the
// database's folder), checked for the table; raises the logged EError in the system's words.
tRootReq* LoadRequest(std::string_view table_name, std::string_view text);
// The request stored in the module's resource of type 55 under the name, checked for the
// table; a missing resource raises the core's logged EError.
tRootReq* LoadRequestRF(core::ModuleHandle module, std::string_view table_name,
                        std::string_view name);

// The value lists' request over a table: a root of the table's description that runs on the
// table and takes equality conditions by text. InstallListRequests puts this maker into the
// dialogs' seam (InitRequests does it) and RemoveListRequests puts the former one back.
dialogs::tListRequest* NewListRequest(dblayer::tTable* table);
void InstallListRequests();
void RemoveListRequests();

}  // namespace requests

#endif  // REQUESTS_REQ_API_H_
