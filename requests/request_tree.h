// The request tree: a root (tRootReq) over one table, logic nodes (tLogicReq) that combine
// their children by "and" or "or", optionally negated and carried along a link path, field
// conditions (tLimitReq) that compare a field with limits by one of 32 operations or select by
// a sub-request (tReqLimit), and special requests (tUserReq) that pluggable kinds serve through
// named events. Applying a node narrows a record set of its table (a dblayer::tSAB).
//
// Set-up decides flag bit 3 (the node does not match the database) and tells the root why,
// through the layer's "HG3YIXN50" (dblayer::NotifyInvalid), in the system's own words.
#ifndef REQUESTS_REQUEST_TREE_H_
#define REQUESTS_REQUEST_TREE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "dblayer/dblayer.h"
#include "project/request_params.h"
#include "requests/limits.h"
#include "requests/link_info.h"
#include "requests/rs_list.h"

namespace requests {

// Stream type numbers, on disk: never renumber.
inline constexpr int16_t kIdLogicReq = static_cast<int16_t>(48771);
inline constexpr int16_t kIdLimitReq = static_cast<int16_t>(48772);
inline constexpr int16_t kIdRootReq = static_cast<int16_t>(48773);
inline constexpr int16_t kIdUserReq = static_cast<int16_t>(48774);
inline constexpr int16_t kIdReqLimit = static_cast<int16_t>(48775);
inline constexpr int16_t kIdSupLogicReq = static_cast<int16_t>(48776);

// Node flags (low byte); the high byte is the request's privilege level.
inline constexpr uint16_t kRfLogic = 0x0001;
inline constexpr uint16_t kRfInvalid = 0x0008;
inline constexpr uint16_t kRfUser = 0x0020;
inline constexpr uint16_t kRfNoParamRec = 0x0040;  // oldest root layout without parameters
inline constexpr uint16_t kRfNewLayout = 0x0080;

// Logic operations.
enum : uint8_t { kOpAnd = 1, kOpOr = 2 };

// Field-condition operations.
enum : uint8_t {
  kOpBetweenOpen = 1,
  kOpEqual = 2,
  kOpMatchCase = 13,
  kOpMatchNoCase = 14,
  kOpCodeFirst = 15,
  kOpCodeLast = 20,
  kOpInList = 21,
  kOpNotInList = 22,
  kOpPresent = 23,
  kOpAbsent = 24,
  kOpRepeats = 25,
  kOpNoRepeats = 26,
  kOpUser = 27,
  kOpSound = 28,
  kOpUnique = 29,
  kOpOSK = 30,
  kOpMin = 31,
  kOpMax = 32,
  kOpLast = 32,
};
// Group functions.
enum : uint8_t { kGroupMax = 4, kGroupMin = 5, kGroupDistinct = 6 };

// Events of special requests (on the request's own list) and of the application.
inline constexpr const char* kEvUserReqInit = "D7CVQC5F7";
inline constexpr const char* kEvUserReqCopy = "CHYORPU9F";
inline constexpr const char* kEvUserReqApply = "EAEMJBWJ7";
inline constexpr const char* kEvUserReqText = "TVG5OQCZ";
inline constexpr const char* kEvUserReqReCalc = "5SED6H4S3";
inline constexpr const char* kEvUserReqSetup = "D8MTJR78Z";
inline constexpr const char* kEvPrepareUserReq = "15HGAFUIB";
inline constexpr const char* kEvLoadOldUserReq = "FL5QOVJA";

class tLogicReq;
class tRootReq;
class tLimitReq;

// The record set a node narrows; none means the caller has no set yet.
using SetPtr = core::Owned<dblayer::tSAB>;

// Weight information of a node for ordering the children of an "and" node.
struct tWeightInfo {
  dblayer::TSubSchema* Table = nullptr;
  int16_t Field = -1;
  uint16_t Length = 0;
  uint32_t Flags = 0;
  dblayer::TSubSchema* RefTable = nullptr;
  bool Costly = false;
  bool NotKey = false;
  bool ThroughPath = false;
};

// Payload of "EAEMJBWJ7": the caller's set in and out (owned by the payload while it runs).
struct tEvent_UserReqApply {
  SetPtr Set;
  uint8_t Result = 0;
  uint8_t Error = 0;
};
// Payload of "FL5QOVJA": the stream at the old special request's data.
struct tEvent_LoadOldUserReq {
  core::tStream* Stream = nullptr;
  class tUserReq* Request = nullptr;
};
// Payload of "15HGAFUIB".
struct tEvent_PrepareUserReq {
  class tUserReq* Request = nullptr;
  uint8_t Refused = 0;
};

class tRequest : public core::tSObject {
  VT_CLASS(tRequest)
 public:
  tRequest() { flags_ = kRfNewLayout; }
  // Leaves the owner first.
  void Done() override;

  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  // Takes a path over; a path of one table is dropped.
  virtual void SetUpTransfer(dblayer::PTransInfo path);
  // Narrows the caller's set (none: the node makes one); whether the node had an effect.
  virtual bool Apply(SetPtr& set) { (void)set; return false; }
  // The level below the root (the root 0).
  virtual int GetIndent() const;
  // The node's line for the request inspector.
  virtual void GetStrRepresentation(std::string& text);
  virtual std::string GetEditParam() const { return std::string{0, 1}; }
  // Decides flag bit 3.
  virtual void Setup();
  // The table the node's conditions apply to.
  virtual dblayer::TSubSchema* GetTable() const;
  virtual tRootReq* GetRoot();
  // The node as a logic node, none for a condition: a virtual call, where the tree is walked
  // on every insertion.
  virtual tLogicReq* AsLogic() { return nullptr; }
  // Calls `limit` on every limit slot of the branch; false stops.
  using LimitVisitor = std::function<bool(tLimit*& slot, tRequest* node)>;
  virtual bool ForEachLimit(const LimitVisitor& visit) { (void)visit; return true; }
  virtual void TransferToTable(dblayer::TSubSchema* table);
  // Sets the node up; whether it is valid.
  virtual bool ValidateRequest();
  virtual void GetWeightInfo(tWeightInfo& info) { info = tWeightInfo{}; }

  tLogicReq* Owner() const { return owner_; }
  int16_t Index() const { return index_; }
  uint16_t Flags() const { return flags_; }
  void SetFlags(uint16_t flags) { flags_ = flags; }
  bool Invalid() const { return (flags_ & kRfInvalid) != 0; }
  dblayer::tTransInfo* Path() const { return path_.get(); }
  // The owner's operation (and when there is no owner).
  uint8_t OwnerOperation() const;
  // The dotted number from the root ("*" for the root).
  std::string Number() const;
  // The path's text: ".field-table(field)" per step, the leading "." removed.
  std::string PathName() const;

 protected:
  friend class tLogicReq;
  // Path, flags and reserved word.
  void StorePath(core::tStream& stream);
  void LoadPath(core::tStream& stream);
  // Tells the root the text; marks the node.
  void Invalidate(std::string_view text = {});
  // Carries the node's own set into the caller's set along the path.
  void ApplyTransfer(SetPtr& set, SetPtr own);
  // The first part of every node's line: indent, number, " [+]" when asked, a blank.
  std::string BaseLine(bool branch = false) const;

  tLogicReq* owner_ = nullptr;
  int16_t index_ = 0;
  uint16_t reserved_ = 0;
  uint16_t flags_ = 0;
  dblayer::PTransInfo path_;
};

class tLogicReq : public tRequest {
  VT_CLASS(tLogicReq)
 public:
  tLogicReq() { flags_ |= kRfLogic; }
  tLogicReq(uint8_t operation, bool negation) : tLogicReq() {
    operation_ = operation;
    negation_ = negation ? 1 : 0;
  }
  // Frees the children.
  void Done() override;

  int16_t StoreID() const override { return kIdLogicReq; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  bool Apply(SetPtr& set) override;
  tLogicReq* AsLogic() override { return this; }
  void GetStrRepresentation(std::string& text) override;
  std::string GetEditParam() const override { return std::string{0, 1, 0x20, 2}; }
  void Setup() override;
  bool ForEachLimit(const LimitVisitor& visit) override;
  void TransferToTable(dblayer::TSubSchema* table) override;
  bool ValidateRequest() override;

  // Tree maintenance: the node leaves its former owner; Insert puts it first, InsertBefore
  // before `before` (at the end when `before` is not a child). Delete does not free it.
  void Insert(tRequest* request);
  void InsertBefore(tRequest* request, tRequest* before);
  void Delete(tRequest* request);
  void ForEach(const std::function<void(tRequest*)>& visit);
  void ForBranch(const std::function<void(tRequest*)>& visit);
  void Enumerate();

  const std::vector<tRequest*>& Children() const { return children_; }
  uint8_t Operation() const { return operation_; }
  void SetOperation(uint8_t operation) { operation_ = operation; }
  bool Negation() const { return negation_ != 0; }
  void SetNegation(bool negation) { negation_ = negation ? 1 : 0; }
  // The weight order: negative puts a first.
  static int CompareReq(tRequest* a, tRequest* b);

 protected:
  void StoreList(core::tStream& stream);
  void LoadList(core::tStream& stream);
  void FreeChildren();

  uint8_t negation_ = 0;
  uint8_t operation_ = kOpAnd;
  std::vector<tRequest*> children_;  // owned
  // While set, Setup takes the children's flags as they stand instead of setting them up.
  bool children_set_up_ = false;
};

class tSupLogicReq : public tLogicReq {
  VT_CLASS(tSupLogicReq)
 public:
  using tLogicReq::tLogicReq;
  void Done() override;
  int16_t StoreID() const override { return kIdSupLogicReq; }
  void Setup() override;
  bool ValidateRequest() override;

  tRSCollection* RSList() const { return rs_list_; }
  // Takes the list over (frees the former).
  void SetRSList(tRSCollection* list);

 protected:
  tRSCollection* rs_list_ = nullptr;  // owned
};

class tRootReq : public tSupLogicReq {
  VT_CLASS(tRootReq)
 public:
  // Takes the provider in force.
  tRootReq();
  tRootReq(dblayer::TSubSchema* table, uint8_t operation);
  void Done() override;

  int16_t StoreID() const override { return kIdRootReq; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  bool Apply(SetPtr& set) override;
  std::string GetEditParam() const override { return std::string{0, 1, 2}; }
  dblayer::TSubSchema* GetTable() const override { return table_; }
  tRootReq* GetRoot() override { return this; }
  void TransferToTable(dblayer::TSubSchema* table) override;

  // All records of the table narrowed by the root (the whole table when nothing narrowed it).
  SetPtr GetResult();

  void SetTable(dblayer::TSubSchema* table) { table_ = table; }
  tLinker* Linker() const { return linker_; }
  void SetLinker(tLinker* linker) { linker_ = linker; }
  const project::tGParamProc& GParam() const { return gparam_; }
  void SetGParam(project::tGParamProc proc) { gparam_ = proc; }
  dblayer::tMemRecord* ParamRec() const { return param_rec_; }
  // Takes the record over.
  void SetParamRec(dblayer::tMemRecord* record);
  tLimitContext LimitContext() const;

 private:
  dblayer::TSubSchema* table_ = nullptr;
  tLinker* linker_ = nullptr;
  project::tGParamProc gparam_;
  dblayer::tMemRecord* param_rec_ = nullptr;  // owned
};

// The result of a root request over all records of its table (the whole table when the request
// left no set); none for no request. Another node raises the logged EError. A root that needs
// its own result while it is computed (a list value naming itself) raises the logged EError.
SetPtr GetReqResult(tRequest* request);

class tReqLimit : public tSupLogicReq {
  VT_CLASS(tReqLimit)
 public:
  using tSupLogicReq::tSupLogicReq;
  int16_t StoreID() const override { return kIdReqLimit; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  void Setup() override;
  dblayer::TSubSchema* GetTable() const override;
  tRootReq* GetRoot() override;
  void TransferToTable(dblayer::TSubSchema* table) override;

  tLimitReq* Condition() const { return condition_; }
  void SetCondition(tLimitReq* condition) { condition_ = condition; }
  dblayer::TSubSchema* OwnTable() const { return own_table_; }
  void SetOwnTable(dblayer::TSubSchema* table) { own_table_ = table; }

 private:
  dblayer::TSubSchema* own_table_ = nullptr;
  tLimitReq* condition_ = nullptr;
};

class tLimitReq : public tRequest {
  VT_CLASS(tLimitReq)
 public:
  tLimitReq() = default;
  // Takes the limits over; the second one is marked as the second value.
  tLimitReq(uint8_t operation, int field, tLimit* first, tLimit* second = nullptr);
  void Done() override;

  int16_t StoreID() const override { return kIdLimitReq; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  bool Apply(SetPtr& set) override;
  void GetStrRepresentation(std::string& text) override;
  std::string GetEditParam() const override;
  void Setup() override;
  bool ForEachLimit(const LimitVisitor& visit) override;
  void TransferToTable(dblayer::TSubSchema* table) override;
  bool ValidateRequest() override;
  void GetWeightInfo(tWeightInfo& info) override;
  // Whether the field list fits: every number at least 1.
  virtual bool SetUpfList();

  uint8_t Operation() const { return operation_; }
  void SetOperation(uint8_t operation) { operation_ = operation; }
  int Field() const { return field_; }
  void SetField(int field) { field_ = static_cast<int16_t>(field); }
  tLimit* First() const { return first_; }
  tLimit* Second() const { return second_; }
  // Frees the former limit.
  void SetFirst(tLimit* limit);
  void SetSecond(tLimit* limit);
  tReqLimit* SubRequest() const { return sub_; }
  // Takes the sub-request over (frees the former).
  void SetSubRequest(tReqLimit* sub);
  dblayer::tFieldList* FieldList() const { return field_list_.get(); }
  void SetFieldList(dblayer::PFieldList list) { field_list_ = std::move(list); }
  int GroupField() const { return group_field_; }
  uint8_t GroupFunction() const { return group_func_; }
  void SetGroup(int field, uint8_t function) {
    group_field_ = static_cast<int16_t>(field);
    group_func_ = function;
  }

 private:
  bool CheckAllFields();
  // What the set-up of both limits asks of the condition, looked up once.
  struct tLimitSetUp {
    tLimitContext Context;
    dblayer::TSubSchema* Table = nullptr;
    bool HasField = false;
    uint8_t FieldType = 0;
  };
  bool SetUpLimit(tLimit*& slot, bool first, const tLimitSetUp& facts);
  bool ApplyPropertyOp(SetPtr& set);
  bool ApplyListOp(SetPtr& set);
  // Narrows the working set of a long-text condition to the records linked to the given set.
  void NarrowToLinked(dblayer::tSAB* work, dblayer::tSAB* given);
  // A pattern search in the stored text of a text-bodied table.
  void TBDSelect(SetPtr& work, int mode, const void* pattern);
  // Whether the sub-request's result-set list makes a join of several tables.
  bool Joined() const;
  // The working set for a joined sub-request (the caller's set under "and" without a path,
  // narrowed by the sub-request) and the join built on it.
  core::Owned<dblayer::tJoiner> PrepareJoin(SetPtr& set, SetPtr& work);
  // Grouping, counting and uniqueness over the join (none: the table itself); other
  // operations leave the working set as it is.
  void ApplyGroupOp(dblayer::tJoiner* joiner, SetPtr& work, const void* first, const void* second);
  void GroupOp(dblayer::tJoiner* joiner, SetPtr& work, const void* first, const void* second);
  void GroupTable(SetPtr& work, const void* first, const void* second);
  void GroupJoin(dblayer::tJoiner* joiner, SetPtr& work, const void* first, const void* second);
  void DistinctJoin(dblayer::tJoiner* joiner, SetPtr& work);
  void DistinctJoinByCount(dblayer::tJoiner* joiner, SetPtr& work, int32_t low, int32_t high);
  // Moves the join's first table to `table` and finds the join fields again by their names.
  void TransferJoin(dblayer::TSubSchema* table);

  tReqLimit* sub_ = nullptr;  // owned
  uint8_t operation_ = 0;
  int16_t field_ = -1;
  dblayer::PFieldList field_list_;
  int16_t group_field_ = -1;
  uint8_t group_func_ = 0;
  tLimit* second_ = nullptr;  // owned
  tLimit* first_ = nullptr;   // owned
  // A pattern's compiled form, kept while its text, operation and field stay.
  std::unique_ptr<dblayer::tSABMask> mask_;
};

class tUserReq : public tRequest {
  VT_CLASS(tUserReq)
 public:
  tUserReq() { flags_ |= kRfUser; }
  explicit tUserReq(std::string_view kind) : tUserReq() { kind_ = std::string(kind); }

  int16_t StoreID() const override { return kIdUserReq; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  bool Apply(SetPtr& set) override;
  void GetStrRepresentation(std::string& text) override;
  void Setup() override;
  bool ForEachLimit(const LimitVisitor& visit) override;

  // Sends "D7CVQC5F7": the kind creates the parameters with their defaults.
  void InitInstance();
  // A new special request of the same flags and kind; "CHYORPU9F" lets the kind copy its
  // parameters into it. The caller owns it.
  tUserReq* CopyInstance();
  const std::string& Kind() const { return kind_; }
  // The stored form does not keep the kind: a kind's handler that comes back with the
  // request names it again.
  void SetKind(std::string_view kind) { kind_ = std::string(kind); }

 private:
  std::string kind_;
};

// Asks the registered kinds to take the request over ("15HGAFUIB"); false when one refused.
bool PrepareUserReq(tUserReq* request);

// The relation of every record of the table; none for none.
SetPtr AllRecords(dblayer::TSubSchema* table);
// Whether the operation takes a second value / a sub-request.
bool HasSecondValue(int operation);
bool HasSubRequest(int operation);
// Whether the value of a user test (operation 27) is a test the program gave in memory: a
// constant pointing to it. Any other value holds data, which is never called.
bool IsProgramTest(const tLimit* limit);

// While one lives on this thread, the trees read from streams are the program's own requests,
// which it runs for itself whoever is logged in: the tables they name are found whatever the
// session's level. What a user loads stays within the session's reach.
class tProgramRequestLoading {
 public:
  tProgramRequestLoading();
  ~tProgramRequestLoading();
  tProgramRequestLoading(const tProgramRequestLoading&) = delete;
  tProgramRequestLoading& operator=(const tProgramRequestLoading&) = delete;

 private:
  bool saved_;
};

void InitRequestTypes();

}  // namespace requests

#endif  // REQUESTS_REQUEST_TREE_H_
