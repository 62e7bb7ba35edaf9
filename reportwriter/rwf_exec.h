// The report-form executor: one run of a form. Every node gets a data state whose records a
// data provider delivers through named events sent to that state; the executor walks the node
// tree record by record in rounds, lets every field take new data when its node moves on,
// prints one form line per round through the paginated document as print markup, and hands
// the text to the caller's result stream. Formulas and print conditions go through a formula
// engine the caller (or the process-wide factory) supplies.
//
// A run: CreateRWFExec, SetForm, SetResult, then ExecuteOnce (or PrepareExec once and
// StartExec + Execute per run, as nested forms do).
#ifndef REPORTWRITER_RWF_EXEC_H_
#define REPORTWRITER_RWF_EXEC_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "core/core.h"
#include "dblayer/dblayer.h"
#include "print/print.h"
#include "reportwriter/rwf_model.h"

namespace reportwriter {

class tRWFExec;
class tFDItemDS;
class tFFElDS;

// Executor events (on the executor).
inline constexpr const char* kEvNodeStateCreated = "4ZY3JFLUR";  // data: tFDItemDS*
inline constexpr const char* kEvNestedCreated = "3OHAI3CYR";     // data: tEvent_NestedExec
inline constexpr const char* kEvNestedStart = "BEJ90EF1F";       // data: tEvent_NestedExec
inline constexpr const char* kEvStartNode = "4SJK3XG9V";         // data: tFDItemDS*
// Provider events (on a node's data state).
inline constexpr const char* kEvBuildDataPrepare = "2BQ33D5PF";  // data: tFDItemDS*
inline constexpr const char* kEvBuildData = "2OHH9JNZ7";         // data: tFDItemDS*
inline constexpr const char* kEvItemScan = "CLNWOV677";          // data: tEvent_ItemScan
inline constexpr const char* kEvItemNum = "CYFAV1OGZ";           // data: tEvent_ItemNum
inline constexpr const char* kEvGetRowId = "DNY37EP0J";          // data: tEvent_GetRowId
inline constexpr const char* kEvCalcAggr = "C8WIIONXF";          // data: tEvent_CalcAggr
inline constexpr const char* kEvFreeData = "DB6P186QR";          // data: tFDItemDS*
inline constexpr const char* kEvGetNodeSet = "5CPHPM44J";
inline constexpr const char* kEvSortSet = "5PGVVSMEB";
inline constexpr const char* kEvGetLinker = "5DLK3BSF7";

struct tEvent_NestedExec {
  tRWFExec* Parent = nullptr;
  tRWFExec* Nested = nullptr;
  tFDItemDS* Source = nullptr;  // the state of the report field's source node
  uint8_t PerList = 0;
};
struct tEvent_ItemScan {
  tFDItemDS* State = nullptr;
  uint8_t None = 0;  // 1: no record was delivered
  uint8_t Last = 0;  // 1: the record delivered is the last
};
struct tEvent_ItemNum {
  tFDItemDS* State = nullptr;
  int32_t Count = 0;
};
struct tEvent_GetRowId {
  tFDItemDS* State = nullptr;
  int32_t RowId = 0;
};
struct tEvent_CalcAggr {
  tFDItemDS* Source = nullptr;
  tFDItemDS* Managing = nullptr;
  uint16_t Field = 0;
  void* Value = nullptr;  // the result's type and length are the field state's
  uint8_t Kind = 0;
};

// Flags of a node's data state.
enum : uint16_t {
  kDsBuilt = 1,        // the node has a record set
  kDsScanning = 2,     // records remain to be delivered
  kDsNewRecord = 4,    // moved to a new record in this round
  kDsNewSet = 8,       // got a new record set in this round
  kDsLastRecord = 0x10,
  kDsHoldsParent = 0x8000,  // holds its parent's record for pending set-level data
};

// The data state of one node during a run.
class tFDItemDS : public core::tSObject {
  VT_CLASS(tFDItemDS)
 public:
  tFDItemDS() = default;
  tFDItemDS(tRWFExec* exec, tFDItem* node) : Exec(exec), Node(node) {}

  // The provider's operations.
  void BuildDataPrepare();
  void BuildData();
  // Whether a record was delivered.
  bool ItemScan();
  int32_t ItemNum();
  int32_t GetRowId();
  void CalcAggrFunc(tFDItemDS* managing, uint16_t field, void* value, uint8_t kind);
  void FreeData();
  void LockOwnerRec();
  void UnLockOwnerRec();
  // The state of the node's parent; none for the root.
  tFDItemDS* ParentState() const;

  tRWFExec* Exec = nullptr;
  tFDItem* Node = nullptr;
  int32_t Subtree = 0;  // descendants, following the state directly
  uint16_t Flags = 0;
  uint16_t RecLocks = 0;
  uint16_t SetLocks = 0;
  dblayer::tIARecord* Record = nullptr;  // the provider's
  int32_t RecNo = 0;
  bool Built = false;
  // Keeps the handler chains of the provider events, so that sending needs no lookup.
  void EventListChange(std::string_view id, core::tEventInfo* info) override;

 private:
  enum { kChainBuild, kChainScan, kChainNum, kChainRowId, kChainAggr, kChainFree, kChainCount };
  core::tEventInfo* chains_[kChainCount] = {};
};

// The data state of one line.
class tFFStrDS : public core::tSObject {
  VT_CLASS(tFFStrDS)
 public:
  tFFStrDS() = default;
  explicit tFFStrDS(tFFStr* line) : Line(line) {}
  void ClearData() { Printed = InBlock = false; }

  tFFStr* Line = nullptr;
  std::vector<tFFElDS*> Fields;  // the states of the line's fields, left to right
  bool Printed = false;  // put into the document in this run
  bool InBlock = false;  // put into the block the document is gathering now
};

// A formula's value.
struct tFormulaValue {
  enum Kind : uint8_t { kNull, kNumber, kText, kOther };
  Kind Type = kNull;
  long double Number = 0;
  std::string Text;   // CP866; for kOther its printed form
  bool Truth = false;  // for kOther
  bool Integer = false;  // for kNumber: a whole number a formula computed as one
};

// A formula compiled by an engine.
class tFormulaCode {
 public:
  virtual ~tFormulaCode() = default;
};

// The seam through which formulas and print conditions are compiled and run. Every failure is
// raised as an exception whose message is the text shown after the executor's own prefix.
class tFormulaEngine {
 public:
  virtual ~tFormulaEngine() = default;
  // The form's common functions, once per run before anything is printed.
  virtual void Start(tRWFExec& exec, std::string_view common_functions) = 0;
  virtual std::unique_ptr<tFormulaCode> Compile(tRWFExec& exec, std::string_view text) = 0;
  virtual tFormulaValue Run(tRWFExec& exec, tFormulaCode& code) = 0;
  // The executor goes: whatever the engine keeps for it goes too.
  virtual void Release(tRWFExec&) noexcept {}
};
using tFormulaEngineFactory = std::function<std::shared_ptr<tFormulaEngine>()>;
// The factory new executors take their engine from; answers the one it replaced.
tFormulaEngineFactory SetFormulaEngineFactory(tFormulaEngineFactory factory);
class ScopedFormulaEngineFactory {
 public:
  explicit ScopedFormulaEngineFactory(tFormulaEngineFactory factory)
      : previous_(SetFormulaEngineFactory(std::move(factory))) {}
  ~ScopedFormulaEngineFactory() { SetFormulaEngineFactory(std::move(previous_)); }
  ScopedFormulaEngineFactory(const ScopedFormulaEngineFactory&) = delete;
  ScopedFormulaEngineFactory& operator=(const ScopedFormulaEngineFactory&) = delete;

 private:
  tFormulaEngineFactory previous_;
};

// The print buffer of a field: text in memory, or a stream once it grew large or was given.
class tPrnData {
 public:
  void WriteString(std::string_view text);
  void AssignStream(core::Owned<core::tStream> stream);
  bool ExistData();
  bool EmptyData();
  static void MoveData(tPrnData& target, tPrnData& source);
  core::Owned<core::tStream> ExtractImg();
  void FreeData();
  // The next printed line of width `width`; `blank` tells a piece of blanks only.
  std::string ExtractPartData(uint32_t width, uint32_t flags, bool whole_word, bool& blank);

  std::string Text;
  core::Owned<core::tStream> Stream;
  uint32_t Pos = 0;
};

// The data state of one field.
class tFFElDS : public core::tSObject {
  VT_CLASS(tFFElDS)
 public:
  tFFElDS() = default;
  tFFElDS(tRWFExec* exec, tARField* field, int line_no, int field_no);

  // The field's class, decided once.
  enum tKind : uint8_t {
    kNull, kPageBreak, kReport, kPicture, kPart, kStr, kException, kParam, kCalc, kShName, kFlName, kValue,
    kNumber, kTotal, kOther,
  };

  // Set-up by the field's class when a run is prepared.
  void Prepare();
  void TuningData();
  bool NeedFieldData();
  void FillPrnData();
  bool CalcExistDataIf();
  void LockDataNode();
  void UnLockDataNode();
  std::string GetFieldStr();
  core::Owned<core::tStream> GetFieldImg();
  bool IsFieldImage();
  void WriteString(std::string_view text);
  void AssignStream(core::Owned<core::tStream> stream);
  void ClearData();
  // The text of the field's next printed piece with its markup (line forming).
  std::string AddStrFld();
  // The value as a formula sees it.
  tFormulaValue CurrentValue() const;

  tRWFExec* Exec = nullptr;
  tARField* Field = nullptr;
  tKind Kind = kOther;
  int LineNo = 0, FieldNo1 = 0;  // from 1, for messages
  bool CondResult = false;
  bool Locked = false;
  std::string ValueText;
  tFormulaValue CalcValue;
  std::vector<uint8_t> ValueBuf;
  uint32_t ValueLen = 0;
  uint8_t ValueType = 0;
  uint8_t Decimals = 0;
  uint8_t Width = 0;
  int CEFieldNo = 0;  // 0: not looked up, -1: none
  bool Resolved = false, IsText = false, IsPhoto = false;
  int FieldNo = 0;  // of DBField in the source node's table
  std::unique_ptr<tPrnData> PartData;
  tPrnData OwnData;
  bool Blank = false;
  bool HasData = false;
  std::unique_ptr<tFormulaCode> CalcCode, CondCode;
  std::vector<uint8_t> Scratch;  // a record value read out

 private:
  void FormatValue(uint8_t type, const void* value, uint32_t flags);
  void FillValue();
  void FillGroupTotal();
  void FillParam();
  void FillCalc();

 public:
  tFDItemDS* StateOf(tFDItem* node) const;
};

// Whether a table keeps photos (photo information of kind 2): a value field "Фото" of such a
// table prints the record's photo as a picture. Data entry installs the test; none: no table
// does. Answers the test it replaced.
using tPhotoTableTest = bool (*)(dblayer::TSubSchema* table);
tPhotoTableTest SetPhotoTableTest(tPhotoTableTest test);
class ScopedPhotoTableTest {
 public:
  explicit ScopedPhotoTableTest(tPhotoTableTest test) : previous_(SetPhotoTableTest(test)) {}
  ~ScopedPhotoTableTest() { SetPhotoTableTest(previous_); }
  ScopedPhotoTableTest(const ScopedPhotoTableTest&) = delete;
  ScopedPhotoTableTest& operator=(const ScopedPhotoTableTest&) = delete;

 private:
  tPhotoTableTest previous_;
};

// The font commands that take the current font state to the field's font (none for a field
// that keeps the current font); the state becomes the field's font.
std::string AppendFontCMD(tFieldFont& current, const tFieldFont& font);

// Document statuses the executor turns into errors.
void CheckpDocStatus(const print::grTAbsDoc& doc);

class tRWFExec : public core::tSObject {
  VT_CLASS(tRWFExec)
 public:
  tRWFExec();
  // Never raises; a failing clean-up is logged.
  ~tRWFExec() override;

  // The form (freed with the executor when `owns`).
  void SetForm(tFSCol* form, bool owns);
  tFSCol* Form() const { return form_; }
  // The stream the markup goes to (the caller's).
  void SetResult(core::tStream* result) { Result = result; }

  void ExecuteOnce();
  void PrepareExec();
  void StartExec();
  void Execute();
  // The document's events and the body.
  void PrintRpForm(uint16_t code);
  // The document's write method.
  void WriteLine(std::string_view text);
  std::string GetDefaultResultName() const;
  void ClearFieldsValues();
  // Runs the nested form of a report field; its output goes into the field's data.
  void ExecAddRwf(tFFElDS& field);

  // Lookups for formulas.
  tFFElDS* FindFieldState(std::string_view name) const;
  tFDItemDS* FindNodeState(std::string_view name) const;
  tFDItemDS* NodeState(int i) const { return NodeStates[static_cast<size_t>(i)].get(); }
  int NodeCount() const { return static_cast<int>(NodeStates.size()); }
  print::grTAbsDoc* Doc() const { return doc_.get(); }
  tFormulaEngine& Engine();
  // Body lines, and a table header not yet printed, keep their fields' data until printed.
  bool LineLocksData(const tFFStr* line) const;

  std::shared_ptr<tFormulaEngine> FormulaEngine;
  std::string ResultName;
  std::vector<core::Owned<tFDItemDS>> NodeStates;
  std::vector<core::Owned<tFFStrDS>> LineStates;
  std::vector<core::Owned<tFFElDS>> FieldStates;
  core::tProgress* Progress = nullptr;
  bool OwnsProgress = false;
  bool RatioProgress = false;
  core::tStream* Result = nullptr;
  tFFElDS* NestedSink = nullptr;  // a nested run writes into the report field's data
  int32_t FirstPage = 1;
  std::string PendingText;
  bool Finished = false;
  int32_t MaxWidth = 0;
  tFieldFont CurFont;
  int Depth = 0;  // of nesting; the outermost run is 0

  // Whether the user cancels: the run's progress window reads the keys waiting (Esc, its
  // button), as between lines; false without a window. A formula engine asks it while a long
  // formula runs and ends the run with EUserInterrupt on "yes".
  bool UserCancelled();

 private:
  friend class tFFElDS;
  void CreateDefVis();
  void PreparePDoc();
  void SetParUseFlag();
  void DoPrepareNodeExec(tFDItem* node);
  void RefreshProgress(bool with_ratio);
  // Node tree.
  void ClearSubTree(int i);
  void BuildFDNode(int i);
  void TuningSubTree(int i);
  bool ClearCngFlags();
  bool EmptyFdTree() const;
  void TuningPrnForm();
  void Body();
  // Lines and pages.
  void FormOneStr();
  void DoFormStr(int line, bool forced);
  void FormHeadStr(uint32_t kinds);
  bool NeedPrintTableHdrLine(int line);
  bool LineHasData(int line);
  void PageStart();
  void SetParam(std::string_view name, int32_t value);
  // Nested forms.
  tRWFExec* AddFSCol(const std::string& name);
  void CopyParam(tRWFExec& nested);

  tFSCol* form_ = nullptr;
  bool owns_form_ = false;
  std::unique_ptr<print::grTAbsDoc> doc_;
  std::vector<std::string> sub_names_;
  std::vector<tRWFExec*> sub_execs_;  // owned
  bool borrowed_subs_ = false;
  std::vector<std::string>* subs_names_ = &sub_names_;
  std::vector<tRWFExec*>* subs_execs_ = &sub_execs_;
  bool started_ = false;
  bool doc_active_ = false;
  int32_t ratio_total_ = 0, ratio_done_ = 0;
  bool first_round_ = true;
};

// Hands every record a top-level node delivers (a node with a table, record uses, and no
// parent or the root as parent) to the export logger, in the executor's run and in every
// nested run; frees itself with the executor or the logger.
class tFDRecProtocol : public core::tSObject {
  VT_CLASS(tFDRecProtocol)
 public:
  tFDRecProtocol() = default;
  tFDRecProtocol(tRWFExec* exec, cellui::tAbsExportProtocoler* logger);

  void hnd_NodeStateCreated(core::tEventCall& call);
  void hnd_NestedCreated(core::tEventCall& call);
  void hnd_ItemScan(core::tEventCall& call);

 private:
  void Attach(tRWFExec* exec);
  cellui::tAbsExportProtocoler* logger_ = nullptr;
};

// What "5DLK3BSF7" carries: an existing linker re-targets itself and answers with itself.
class tRwfLinker;
struct tEvent_GetLinker {
  tRwfLinker* Linker = nullptr;  // out
  tFDItemDS* Parent = nullptr;
  tRWFExec* ParentExec = nullptr;
  uint8_t PerList = 0;
};

// Ties a nested run to the current record of its parent's node: a nested node over the same
// table that takes an outside set (flag 0x10), has no request of its own and is not run per
// list delivers exactly the parent's current record; any other such node reads the parent's
// current record (run per list: the parent's set) as its outside set. Made by the default
// handler of "BEJ90EF1F"; frees itself with the nested executor or the parent's node state.
class tRwfLinker : public core::tSObject {
  VT_CLASS(tRwfLinker)
 public:
  tRwfLinker() = default;
  tRwfLinker(tFDItemDS* parent, uint8_t per_list, tRWFExec* nested);
  // Frees the parent's set.
  void Done() override;

  void hnd_GetLinker(core::tEventCall& call);
  void hnd_StartNode(core::tEventCall& call);
  void hnd_BuildData(core::tEventCall& call);
  void hnd_ItemScan(core::tEventCall& call);
  void hnd_ItemNum(core::tEventCall& call);
  void hnd_GetRowId(core::tEventCall& call);
  void hnd_GetDataAddr(core::tEventCall& call);
  void hnd_WithSet(core::tEventCall& call);

 private:
  void Watch(tFDItemDS* parent);
  // The parent's records the nested node may read, built on first use for the parent's
  // current record.
  dblayer::tSAB* ParentSet();
  tFDItemDS* parent_ = nullptr;
  uint8_t per_list_ = 0;
  dblayer::tSAB* set_ = nullptr;  // owned
};

// Restricts the nodes that take an outside record set (flag 0x10) to the set: while their data
// states prepare and ask for their record sets, the set is the database layer's current
// outside set. Frees itself with the executor; with `owns` it frees the set then.
class tExternalSetFilter : public core::tSObject {
  VT_CLASS(tExternalSetFilter)
 public:
  tExternalSetFilter() = default;
  tExternalSetFilter(dblayer::tSAB* set, tRWFExec* exec, bool owns);
  ~tExternalSetFilter() override;

  void hnd_NodeStateCreated(core::tEventCall& call);
  void hnd_WithSet(core::tEventCall& call);

 private:
  dblayer::tSAB* set_ = nullptr;
  bool owns_ = false;
};

// A new executor with the default handlers of its events: node states without any other
// provider get the database provider (db_provider.h) through "4ZY3JFLUR"; nested executors
// get the same handlers.
tRWFExec* CreateRWFExec();

// The deepest nesting of forms in one run.
inline constexpr int kMaxNesting = 16;

}  // namespace reportwriter

#endif  // REPORTWRITER_RWF_EXEC_H_
