// The executor's phases, the node data states and the rounds of the body.
#include "reportwriter/rwf_exec.h"

#include <algorithm>
#include <clocale>
#include <cstring>

#include "core/case_tables.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "reportwriter/db_provider.h"
#include "reportwriter/embed_binary.h"
#include "reportwriter/node_refs.h"
#include "reportwriter/rwf_file.h"
#include "requests/requests.h"

namespace reportwriter {

// Runs a report form: it makes a state for each node, line and field, walks the node tree record
// by record and writes the text to a result stream or, for a nested form, to a field of the parent
// run. PrepareExec makes the states, StartExec resets them for a run, and Execute drives Body,
// whose rounds advance the tree, tune the fields and print. Lock counts on the node states keep a
// record or set in place until its users let go. Data providers, the record protocol, the outside
// filter and the nested run's linker all take part through event handlers.
VT_DEFINE_CLASS(tFDItemDS, core::tSObject, 0)
VT_DEFINE_CLASS(tFFStrDS, core::tSObject, 0)
VT_DEFINE_CLASS(tFFElDS, core::tSObject, 0)
VT_DEFINE_CLASS(tRWFExec, core::tSObject, 0)
VT_DEFINE_CLASS(tFDRecProtocol, core::tSObject, 0)
VT_DEFINE_CLASS(tExternalSetFilter, core::tSObject, 0)
VT_DEFINE_CLASS(tRwfLinker, core::tSObject, 0)

namespace {

// The static is local so that it is built on first use, whichever unit's start-up code asks for it
// first.
tFormulaEngineFactory& EngineFactory() {
  static tFormulaEngineFactory factory;
  return factory;
}

// Without an engine every formula is refused in the executor's own words.
class tNoFormulaEngine : public tFormulaEngine {
 public:
  void Start(tRWFExec&, std::string_view) override { Refuse(); }
  std::unique_ptr<tFormulaCode> Compile(tRWFExec&, std::string_view) override { Refuse(); }
  tFormulaValue Run(tRWFExec&, tFormulaCode&) override { Refuse(); }

 private:
  // Being noreturn lets Compile and Run above do without a return value.
  [[noreturn]] static void Refuse() { core::Raise(core::EError("Формулы отчета не поддерживаются.")); }
};

void DefaultNestedCreated(core::tEventCall& call);
void DefaultNestedStart(core::tEventCall& call);

// Numbers in the markup and in the converters' texts are written with "." whatever locale a
// formula sets for the process: while the run lasts its thread keeps a "C" locale of its own.
class tCNumbers {
 public:
  // If newlocale fails, c_ stays null and both constructor and destructor leave the thread's
  // locale alone. A successful second newlocale takes over the locale passed as its base, so its
  // result replaces c_; after a failure the base is still valid and is kept.
  tCNumbers() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (c_ == static_cast<locale_t>(nullptr)) return;
    // Dates and times a formula writes keep the process's category (the engine's setting).
    if (const char* time = std::setlocale(LC_TIME, nullptr); time != nullptr)
      if (locale_t with_time = newlocale(LC_TIME_MASK, time, c_); with_time != static_cast<locale_t>(nullptr))
        c_ = with_time;
    old_ = uselocale(c_);
  }
  ~tCNumbers() {
    if (c_ == static_cast<locale_t>(nullptr)) return;
    // The former locale goes back before the free, because a locale the thread still uses must not
    // be freed. Nested runs each keep one of these objects and unwind in reverse, so the outer run
    // gets its own "C" locale back.
    uselocale(old_);
    freelocale(c_);
  }
  tCNumbers(const tCNumbers&) = delete;
  tCNumbers& operator=(const tCNumbers&) = delete;

 private:
  locale_t c_;
  locale_t old_ = LC_GLOBAL_LOCALE;
};

void InstallDefaults(tRWFExec* exec) {
  core::InstallEventHandler(exec, kEvNodeStateCreated, core::Proc2EventHandler(&hnd_RWFExecPrepareNodeExecZN));
  core::InstallEventHandler(exec, kEvNestedCreated, core::Proc2EventHandler(&DefaultNestedCreated));
  core::InstallEventHandler(exec, kEvNestedStart, core::Proc2EventHandler(&DefaultNestedStart));
}

// AddFSCol makes nested executors with a plain new, without the default handlers, so they are
// installed here. The event arrives before the nested PrepareExec, whose node states already need
// them. The handlers include this one, which carries the defaults on to deeper nesting.
void DefaultNestedCreated(core::tEventCall& call) {
  auto* data = static_cast<tEvent_NestedExec*>(call.Data);
  if (data != nullptr && data->Nested != nullptr) InstallDefaults(data->Nested);
}

// The nested run's linker: the one it has re-targets itself, else a new one.
void DefaultNestedStart(core::tEventCall& call) {
  auto* data = static_cast<tEvent_NestedExec*>(call.Data);
  if (data == nullptr || data->Nested == nullptr || data->Source == nullptr) return;
  tEvent_GetLinker ask{nullptr, data->Source, data->Parent, data->PerList};
  core::SendEvent(data->Nested, kEvGetLinker, &ask);
  // Nobody keeps the pointer: the linker closes itself with the nested run or with the parent
  // state it watches. On later runs of the same executor it answers kEvGetLinker, so no second one
  // is made.
  if (ask.Linker == nullptr) new tRwfLinker(data->Source, data->PerList, data->Nested);
}

// Notes whether a request asks for a parameter whose value changes during the run.
struct tParUse {
  project::tGParamProc previous;
  bool changing = false;
};

// Stands in front of the request's own parameter procedure and passes its answers through
// unchanged. When a name has been resolved to a positive number, it also asks for that parameter's
// flags and notes kSpecChanging.
void ParUseGPFunc(void* user_data, int code, std::string_view name, int32_t number, project::tGParamReply& reply) {
  auto* c = static_cast<tParUse*>(user_data);
  if (c->previous) reply = c->previous.Ask(code, name, number);
  if (code == project::kGpNumber && reply.Number > 0 && c->previous &&
      (static_cast<uint32_t>(c->previous.Ask(project::kGpFlags, name, reply.Number).Number) & kSpecChanging) != 0)
    c->changing = true;
}

}  // namespace

// An executor keeps the engine it already has, so a new factory affects those that ask for their
// first engine later. An empty factory brings back the refusing engine.
tFormulaEngineFactory SetFormulaEngineFactory(tFormulaEngineFactory factory) {
  tFormulaEngineFactory old = std::move(EngineFactory());
  EngineFactory() = std::move(factory);
  return old;
}

// Use this instead of a plain new for an outermost run: it installs the handlers that prepare node
// data and start nested forms.
tRWFExec* CreateRWFExec() {
  auto* exec = new tRWFExec();
  InstallDefaults(exec);
  return exec;
}

// Node data states ---------------------------------------------------------------------------

tFDItemDS* tFDItemDS::ParentState() const {
  if (Node == nullptr || Node->Owner() == nullptr) return nullptr;
  return static_cast<tFDItemDS*>(Node->Owner()->DataState);
}

// Keeps the head of each handler list at hand, so that the calls made for each record go straight
// to it without a search by name. The order of kIds must match the kChain indexes used with
// chains_; swapping two entries would send scans to the wrong handlers.
void tFDItemDS::EventListChange(std::string_view id, core::tEventInfo* info) {
  static constexpr const char* kIds[kChainCount] = {kEvBuildData, kEvItemScan, kEvItemNum,
                                                    kEvGetRowId,  kEvCalcAggr, kEvFreeData};
  for (int i = 0; i < kChainCount; ++i)
    if (id == kIds[i]) chains_[i] = info;
}

void tFDItemDS::BuildDataPrepare() {
  core::SendEvent(this, kEvBuildDataPrepare, this);
}

void tFDItemDS::BuildData() {
  // Set before the event, so that FreeData also releases what a failed build left behind.
  Built = true;
  struct Finish {
    tFDItemDS* s;
    ~Finish() {
      s->Flags |= kDsBuilt | kDsScanning | kDsNewSet;
      s->RecNo = 0;
    }
  };
  {
    // The inner block ends before ItemScan, so the flags are set and RecNo is 0 when the first
    // record is fetched, which then makes RecNo 1. Finish does this on an exception too.
    Finish finish{this};
    core::SendEventDirectly(chains_[kChainBuild], this);
  }
  if (Node->RecUses != 0) ItemScan();
}

// Fetches the next record and returns whether one was delivered. The handler reports the end in
// two ways: None = 1 means there was no record this time, a nonzero Last means that the record
// just delivered is the final one. In the second case the call still returns true, and the next
// one stops at the flag if it is still set.
bool tFDItemDS::ItemScan() {
  if (Flags & kDsLastRecord) return false;
  tEvent_ItemScan data{this, 0, 0};
  core::SendEventDirectly(chains_[kChainScan], &data);
  const bool delivered = data.None != 1;
  if (delivered) {
    Flags |= kDsNewRecord;
    ++RecNo;
  }
  if (data.Last != 0) Flags |= kDsLastRecord;
  return delivered;
}

int32_t tFDItemDS::ItemNum() {
  tEvent_ItemNum data{this, 0};
  core::SendEventDirectly(chains_[kChainNum], &data);
  return data.Count;
}

int32_t tFDItemDS::GetRowId() {
  tEvent_GetRowId data{this, 0};
  core::SendEventDirectly(chains_[kChainRowId], &data);
  return data.RowId;
}

void tFDItemDS::CalcAggrFunc(tFDItemDS* managing, uint16_t field, void* value, uint8_t kind) {
  tEvent_CalcAggr data{this, managing, field, value, kind};
  core::SendEventDirectly(chains_[kChainAggr], &data);
}

void tFDItemDS::FreeData() {
  // Built is kept apart from kDsBuilt: TuningSubTree drops that flag when a set is finished, but
  // the data remain until this call, so a rebuild can still release them.
  if (!Built) return;
  Built = false;
  // The mark of a held owner record survives, since the lock it stands for is counted in the
  // owner; TuningSubTree needs the mark to give the lock back.
  Flags &= kDsHoldsParent;
  RecLocks = 0;
  SetLocks = 0;
  core::SendEventDirectly(chains_[kChainFree], this);
}

void tFDItemDS::LockOwnerRec() {
  if (tFDItemDS* p = ParentState()) ++p->RecLocks;
}

void tFDItemDS::UnLockOwnerRec() {
  tFDItemDS* p = ParentState();
  // The count stops at zero: it is unsigned in effect, and FreeData of the owner may already have
  // cleared it while a child still believed it held a lock.
  if (p != nullptr && p->RecLocks != 0) --p->RecLocks;
}

// Document status -----------------------------------------------------------------------------

void CheckpDocStatus(const print::grTAbsDoc& doc) {
  switch (doc.Status) {
    case 0:
    case print::kDocNoWriter:
    case print::kDocFooterPastEnd: return;
    case print::kDocHeaderNoRoom: core::RaiseLogged("Заголовок формы и/или страницы не помещается на странице.");
    case print::kDocBlockTooLong: core::RaiseLogged("Неразрывный текст формы не помещается на странице!");
    default: core::RaiseLogged(core::Format("Ошибка при форматировании на страницы. Код %d", doc.Status));
  }
}

// The executor ---------------------------------------------------------------------------------

tRWFExec::tRWFExec() = default;

tRWFExec::~tRWFExec() {
  // Clean-up errors are logged, never passed on: a destructor must not raise.
  const auto guarded = [](const char* what, auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      core::LogPrintLn(core::Format("Ошибка при освобождении печатной формы (%s): ", what) + e.what());
    } catch (...) {
      core::LogPrintLn(core::Format("Ошибка при освобождении печатной формы (%s)", what));
    }
  };
  if (FormulaEngine) FormulaEngine->Release(*this);
  guarded("документ", [&] { doc_.reset(); });
  guarded("подотчеты", [&] {
    for (tRWFExec*& sub : sub_execs_) core::DisposeObject(sub);
    sub_execs_.clear();
  });
  // States go before the form because they are reached through, and write to, its fields, lines
  // and nodes. A DataState pointer is cleared just where it still points at this run's state, so
  // the state of another run on the same form is left in place.
  guarded("состояния", [&] {
    // The form may outlive the run: none of its lines or fields keeps a state that goes.
    for (auto& f : FieldStates)
      if (f->Field->DataState == f.get()) f->Field->DataState = nullptr;
    for (auto& l : LineStates)
      if (l->Line->DataState == l.get()) l->Line->DataState = nullptr;
    FieldStates.clear();
    LineStates.clear();
    for (auto& s : NodeStates)
      if (s && s->Node != nullptr && s->Node->DataState == s.get()) s->Node->DataState = nullptr;
    NodeStates.clear();
  });
  guarded("прогресс", [&] {
    if (OwnsProgress) core::DisposeObject(Progress);
  });
  guarded("форма", [&] {
    if (owns_form_) core::DisposeObject(form_);
  });
}

void tRWFExec::SetForm(tFSCol* form, bool owns) {
  // Setting the form already held does not dispose it, so the same call can be used to change who
  // owns it.
  if (owns_form_ && form_ != form) core::DisposeObject(form_);
  form_ = form;
  owns_form_ = owns;
}

tFormulaEngine& tRWFExec::Engine() {
  if (!FormulaEngine) {
    if (EngineFactory()) FormulaEngine = EngineFactory()();
    if (!FormulaEngine) FormulaEngine = std::make_shared<tNoFormulaEngine>();
  }
  return *FormulaEngine;
}

// The folder is cut first, so that a dot in a folder name is not taken for the extension. For
// example "forms.old\list.v2.rwf" becomes "list.v2.rwf", then "list.v2", then "list.v2.RPT".
// Without a form the result is ".RPT".
std::string tRWFExec::GetDefaultResultName() const {
  std::string name = form_ != nullptr ? form_->FileName : std::string();
  const size_t slash = name.find_last_of("\\/:");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name + ".RPT";
}

// A progress object set by the caller stays in use and is not owned; the destructor disposes just
// the one created here.
void tRWFExec::CreateDefVis() {
  if (Progress != nullptr) return;
  Progress = core::CreateProgressWindowDef("Подождите", "Выполнение печатной формы");
  OwnsProgress = Progress != nullptr;
  RatioProgress = true;
}

// Turns a refusal of the progress object into EUserInterrupt, which unwinds the run through
// Execute's clean-up. UserCancelled asks the same question without raising.
void tRWFExec::RefreshProgress(bool with_ratio) {
  if (Progress == nullptr) return;
  bool go;
  if (with_ratio && ratio_total_ > 0)
    go = Progress->UpdateRatio(static_cast<float>(ratio_done_) / static_cast<float>(ratio_total_));
  else
    go = Progress->UpDate();
  if (!go) core::Raise(core::EUserInterrupt());
}

bool tRWFExec::UserCancelled() { return Progress != nullptr && !Progress->UpDate(); }

void tRWFExec::ExecuteOnce() {
  CreateDefVis();
  PrepareExec();
  StartExec();
  core::StatusMessage("Формирование печатной формы");
  struct Restore {
    ~Restore() {
      try {
        core::EnableStatus();
      } catch (...) {
      }
    }
  } restore;
  Execute();
}

// Relies on nodes coming parents first with each subtree in one unbroken stretch. Every new state
// adds one to the Subtree of each ancestor, so the descendants of state i are i + 1 to i +
// Subtree. With nodes A, B under A, C under B and D under A, the counts become 3, 1, 0 and 0. The
// event comes last, when handlers can already reach the state through the node.
void tRWFExec::DoPrepareNodeExec(tFDItem* node) {
  auto state = core::Owned<tFDItemDS>(new tFDItemDS(this, node));
  tFDItemDS* s = state.get();
  NodeStates.push_back(std::move(state));
  node->DataState = s;
  for (tFDItem* a = node->Owner(); a != nullptr; a = a->Owner())
    if (auto* as = static_cast<tFDItemDS*>(a->DataState)) ++as->Subtree;
  core::SendEvent(this, kEvNodeStateCreated, s);
}

void tRWFExec::PrepareExec() {
  if (form_ == nullptr || form_->Nodes() == nullptr) core::RaiseLogged("Печатная форма не задана.");
  FirstPage = 1;
  PreparePDoc();
  form_->SetNFlags();
  // Comes before the states are made, since it works on the form's nodes alone; CopyParam must
  // have marked a nested form's changing parameters by this time.
  SetParUseFlag();
  // Former states go first, so that no node or field points at a freed one.
  for (auto& s : NodeStates)
    if (s->Node->DataState == s.get()) s->Node->DataState = nullptr;
  FieldStates.clear();
  LineStates.clear();
  NodeStates.clear();
  tFDCollection& nodes = *form_->Nodes();
  // Cleared for all nodes at once, so the walk over ancestors in DoPrepareNodeExec cannot count
  // into a state left from elsewhere.
  for (int i = 0; i < nodes.Count(); ++i) nodes.Node(i)->DataState = nullptr;
  for (int i = 0; i < nodes.Count(); ++i) DoPrepareNodeExec(nodes.Node(i));
  for (int l = 0; l < form_->Count(); ++l) {
    tFFStr* line = form_->Line(l);
    LineStates.push_back(core::Owned<tFFStrDS>(new tFFStrDS(line)));
    line->DataState = LineStates.back().get();
    for (int f = 0; f < line->Count(); ++f) {
      tARField* field = line->Field(f);
      if (field == nullptr) continue;
      field->DataState = nullptr;
    }
  }
  for (int l = 0; l < form_->Count(); ++l) {
    tFFStr* line = form_->Line(l);
    for (int f = 0; f < line->Count(); ++f) {
      tARField* field = line->Field(f);
      if (field == nullptr) continue;
      if (auto* part = dynamic_cast<tRFPartValue*>(field);
          part != nullptr && (part->SrcField() == nullptr || part->SrcField()->DataState == nullptr))
        core::RaiseLogged(core::Format("Поле \"Часть значения\". Не найден источник данных. Возможно, "
                                       "поле-источник находится в отчёте после данного.\rСтрока %d, поле %d.",
                                       l + 1, f + 1));
      FieldStates.push_back(core::Owned<tFFElDS>(new tFFElDS(this, field, l + 1, f + 1)));
      field->DataState = FieldStates.back().get();
      LineStates[static_cast<size_t>(l)]->Fields.push_back(FieldStates.back().get());
      FieldStates.back()->Prepare();
    }
  }
  // Sent when all node and field states exist, so handlers may look at the whole form.
  for (auto& s : NodeStates) s->BuildDataPrepare();
}

// Finds out by trial which nodes depend on parameters that change during the run. A copy of the
// request is validated with ParUseGPFunc in front of its parameter procedure, so the form's own
// request is not touched. A request that fails validation is marked as changing too, the cautious
// choice. The ancestors' support goes in first, because the watcher must wrap it.
void tRWFExec::SetParUseFlag() {
  tFDCollection& nodes = *form_->Nodes();
  for (int i = 0; i < nodes.Count(); ++i) {
    tFDItem* node = nodes.Node(i);
    node->Flags &= static_cast<uint16_t>(~kNodeChangingParam);
    if (node->Request() == nullptr) continue;
    core::Owned<requests::tRootReq> copy(requests::CopyReq(node->Request()));
    if (copy == nullptr) continue;
    InstallChiefNodesParamsSupport(nodes.Node(0), copy.get());
    tParUse context;
    context.previous = copy->GParam();
    copy->SetGParam(project::tGParamProc{&ParUseGPFunc, &context});
    if (!copy->ValidateRequest() || context.changing) node->Flags |= kNodeChangingParam;
  }
}

void tRWFExec::StartExec() {
  CurFont = tFieldFont{};
  CurFont.Flags = 0;
  for (auto& f : FieldStates) {
    f->CondResult = false;
    f->ValueText.clear();
    f->CalcValue = tFormulaValue{};
    f->OwnData.FreeData();
    if (f->PartData) f->PartData->FreeData();
    f->HasData = false;
    f->Locked = false;
  }
  tFDCollection& nodes = *form_->Nodes();
  nodes.Running = false;
  project::tGParamReply reply;
  // The start notice is sent while Running is false; the flag goes up right after it. Without
  // nodes there is nobody to notify.
  if (nodes.Count() > 0) ParamFI(&nodes, nodes.Node(0), project::kGpStart, {}, 0, project::GetGParamProc(), reply);
  nodes.Running = true;
  Finished = false;
  PendingText.clear();
  doc_active_ = false;
  first_round_ = true;
  ratio_total_ = ratio_done_ = 0;
  if (doc_) {
    doc_->Status = 0;
    doc_->ReInit();
    doc_->CurPage = FirstPage;
    doc_->Cluster->ClearCluster();
    doc_->Continuity = false;
  }
  if (core::GetEventInfo(this, kEvStartNode) != nullptr)
    for (auto& s : NodeStates) core::SendEvent(this, kEvStartNode, s.get());
  started_ = true;
}

void tRWFExec::Execute() {
  tCNumbers c_numbers;
  // started_ is not lowered after a run, so a repeated run needs its own StartExec call, as
  // ExecAddRwf makes.
  if (!started_) StartExec();
  // A run that fails hands nothing half-written to the caller: the result stream is cut back
  // to where the run began.
  const int32_t start = Result != nullptr && NestedSink == nullptr ? Result->GetPos() : -1;
  try {
    if (!form_->CommonFuncs.empty()) Engine().Start(*this, form_->CommonFuncs);
    PrintRpForm(print::kDocBody);
    CheckpDocStatus(*doc_);
  } catch (...) {
    PendingText.clear();
    if (start >= 0) {
      try {
        Result->Seek(start);
        Result->Truncate();
      } catch (const std::exception& e) {
        core::LogPrintLn(e.what());
      }
    }
    throw;
  }
}

// The tree -----------------------------------------------------------------------------------

void tRWFExec::ClearSubTree(int i) {
  tFDItemDS* s = NodeState(i);
  for (int k = 1; k <= s->Subtree; ++k) NodeState(i + k)->FreeData();
}

// Rebuilds node i and its descendants, parents first. That order matters: freeing a node zeroes
// its lock count, so it must happen before the children add theirs through LockOwnerRec. Nodes
// with neither record nor set uses are freed but not built.
void tRWFExec::BuildFDNode(int i) {
  const int last = i + NodeState(i)->Subtree;
  for (int k = i; k <= last; ++k) {
    RefreshProgress(false);
    tFDItemDS* s = NodeState(k);
    s->FreeData();
    if (s->Node->RecUses != 0 || s->Node->SetUses != 0) {
      s->BuildData();
      s->LockOwnerRec();
    }
  }
}

// Moves the direct children of node i one step on, or the topmost nodes for -1. An unbuilt child
// is built when its parent has a new record. A built one first lets its own held children advance;
// when nothing holds its record any more, the data below are cleared and the next record is
// fetched. If there is none, it stops scanning and releases its owner, which may then advance in
// turn.
void tRWFExec::TuningSubTree(int i) {
  const int first = i < 0 ? 0 : i + 1;
  const int last = i < 0 ? NodeCount() - 1 : i + NodeState(i)->Subtree;
  tFDItem* parent = i < 0 ? nullptr : NodeState(i)->Node;
  for (int j = first; j <= last; ++j) {
    tFDItemDS* s = NodeState(j);
    if (s->Node->Owner() != parent) continue;
    RefreshProgress(false);
    if (!(s->Flags & kDsBuilt)) {
      tFDItemDS* ps = s->ParentState();
      if (ps == nullptr || (ps->Flags & kDsNewRecord)) BuildFDNode(j);
      continue;
    }
    // Gives back the lock that ClearCngFlags took on the owner's record for a set in use, once the
    // set has no users left.
    if ((s->Flags & kDsHoldsParent) && s->SetLocks == 0) {
      s->UnLockOwnerRec();
      s->Flags &= ~kDsHoldsParent;
    }
    if (s->RecLocks > 0) TuningSubTree(j);
    if ((s->Flags & kDsBuilt) && (s->Flags & kDsScanning) && s->RecLocks == 0) {
      ClearSubTree(j);
      if (s->Node->RecUses != 0 && s->ItemScan()) {
        // The new record's flag is what makes the unbuilt children build themselves in this call.
        TuningSubTree(j);
      } else {
        s->Flags &= ~kDsScanning;
        s->UnLockOwnerRec();
      }
    }
    if ((s->Flags & kDsBuilt) && !(s->Flags & kDsScanning) && s->SetLocks == 0)
      s->Flags &= ~(kDsBuilt | kDsLastRecord);
  }
}

// Ends the round's news and tells Body whether the round can be printed. A new set that is in use
// locks the owner's record, so the owner cannot move on under it. A used record of a node with
// children that nothing holds makes the round incomplete, and Body goes round again without
// printing it.
bool tRWFExec::ClearCngFlags() {
  for (auto& s : NodeStates) {
    s->Flags &= ~kDsLastRecord;
    if (s->Flags & kDsNewSet) {
      if (s->SetLocks > 0) {
        s->LockOwnerRec();
        s->Flags |= kDsHoldsParent;
      }
      s->Flags &= ~kDsNewSet;
    }
  }
  bool complete = true;
  for (auto& s : NodeStates) {
    if (!(s->Flags & kDsNewRecord)) continue;
    if (s->RecLocks == 0) {
      if (s->Subtree == 0) {
        s->Flags &= ~kDsScanning;
        s->UnLockOwnerRec();
      } else if (s->Node->RecUses != 0) {
        complete = false;
      }
    }
    s->Flags &= ~kDsNewRecord;
  }
  return complete;
}

bool tRWFExec::EmptyFdTree() const {
  for (auto& s : NodeStates)
    if (s->Flags & kDsBuilt) return false;
  return true;
}

void tRWFExec::TuningPrnForm() {
  for (auto& f : FieldStates) f->TuningData();
}

void tRWFExec::Body() {
  for (;;) {
    // The order of a round is fixed: the tree advances and raises the marks for new sets and
    // records, the fields are tuned while those marks are up, then ClearCngFlags takes them down.
    TuningSubTree(-1);
    if (RatioProgress) {
      for (auto& s : NodeStates) {
        tFDItem* owner = s->Node->Owner();
        if (owner == nullptr || owner->Owner() != nullptr) continue;
        // Progress counts records of the nodes directly under a topmost node. Two such nodes with
        // 40 and 60 records give 100, and one more is added below, so the last record shows
        // 100/101 and the bar does not fill before the document is closed.
        if (first_round_ && (s->Flags & kDsNewSet)) ratio_total_ += s->ItemNum();
        if (s->Flags & kDsNewRecord) ++ratio_done_;
      }
      if (first_round_) ++ratio_total_;
    }
    first_round_ = false;
    TuningPrnForm();
    if (!ClearCngFlags()) continue;
    // The document is opened at the first complete round, when the fields have already been tuned
    // to their first data.
    if (!doc_active_) {
      doc_active_ = true;
      doc_->Activate();
      CheckpDocStatus(*doc_);
    }
    FormOneStr();
    RefreshProgress(RatioProgress);
    // Tested after printing, so the round in which the tree runs empty still reaches FormOneStr.
    if (EmptyFdTree()) break;
  }
  // Raised before Deactivate, so that a page footer asked for from here on also carries the form
  // footer.
  Finished = true;
  doc_->Page->SizePage = print::kRollPage;
  doc_->Deactivate();
  // The last line loses its line end when it closes with this command: the tested tail is 7
  // characters long, and cutting 2 leaves "#FFD#" as the end of the text.
  if ((form_->Options & kOptPagingByForm) && PendingText.size() > 6 && PendingText.ends_with("#FFD#\r\n"))
    PendingText.resize(PendingText.size() - 2);
  if (!PendingText.empty()) {
    const std::string text = std::move(PendingText);
    PendingText.clear();
    if (NestedSink != nullptr)
      NestedSink->WriteString(text);
    else if (Result != nullptr)
      Result->WriteString(text);
  }
}

void tRWFExec::PrintRpForm(uint16_t code) {
  switch (code) {
    case print::kDocPageHeader: PageStart(); break;
    case print::kDocPageFooter:
      FormHeadStr(Finished ? (1u << kStrPageFooter) | (1u << kStrFormFooter) : (1u << kStrPageFooter));
      break;
    case print::kDocBody: Body(); break;
    default: break;
  }
}

// Writes one line late: the text given now is held back and the one before it goes out. After
// calls with A and B, A is written and B waits, so Body can still trim the last line and Execute
// can drop it on failure.
void tRWFExec::WriteLine(std::string_view text) {
  if (!PendingText.empty()) {
    if (NestedSink != nullptr)
      NestedSink->WriteString(PendingText);
    else if (Result != nullptr)
      Result->WriteString(PendingText);
  }
  PendingText.assign(text);
}

void tRWFExec::ClearFieldsValues() {
  for (auto& f : FieldStates) f->ClearData();
  for (auto& l : LineStates) l->ClearData();
}

tFFElDS* tRWFExec::FindFieldState(std::string_view name) const {
  for (auto& f : FieldStates)
    if (core::SameText(f->Field->Name, name)) return f.get();
  return nullptr;
}

tFDItemDS* tRWFExec::FindNodeState(std::string_view name) const {
  for (auto& s : NodeStates)
    if (core::SameText(s->Node->Name, name)) return s.get();
  return nullptr;
}

// Unknown names and parameters of types other than the three integer ones are left alone without
// an error.
void tRWFExec::SetParam(std::string_view name, int32_t value) {
  dblayer::tMemRecord* params = form_->Nodes()->Params();
  if (params == nullptr) return;
  const int n = params->FieldFromName(name);
  if (n <= 0) return;
  const uint8_t type = params->FieldType(n);
  if (type == dblayer::ftLongInt || type == dblayer::ftInteger || type == dblayer::ftWord)
    params->SetAsIntegerByNumber(n, value);
}

// Nested forms ---------------------------------------------------------------------------------

void tRWFExec::CopyParam(tRWFExec& nested) {
  dblayer::tMemRecord* from = form_->Nodes()->Params();
  dblayer::tMemRecord* to = nested.form_->Nodes()->Params();
  if (from == nullptr || to == nullptr) return;
  for (int n = 1; n <= to->FieldNum(); ++n) {
    const std::string name = to->FieldName(n);
    const int m = from->FieldFromName(name);
    if (m <= 0) continue;
    const uint8_t ft = from->FieldType(m), tt = to->FieldType(n);
    std::vector<uint8_t> value(std::max<uint32_t>(from->FieldLen(m), 16) + 16, 0);
    from->GetField(m, value.data());
    if (ft == tt) {
      std::vector<uint8_t> target(std::max<uint32_t>(to->FieldLen(n), 16) + 16, 0);
      std::copy_n(value.begin(), std::min(value.size(), target.size()), target.begin());
      to->SetField(n, target.data());
    } else if (ft >= dblayer::ftShortInt && ft <= dblayer::ftExtended && tt >= dblayer::ftShortInt &&
               tt <= dblayer::ftExtended) {
      std::vector<uint8_t> target(32, 0);
      if (!dblayer::NumericConvert(value.data(), ft, target.data(), tt))
        core::Raise(core::Exception("Не удалось конвертировать параметр\"" + name +
                                    "\" основного отчета в параметр вложенного отчета."));
      to->SetField(n, target.data());
    } else {
      core::Raise(core::Exception("Тип параметра \"" + name +
                                  "\" основного отчета не совпадает с типом параметра вложенного отчета."));
    }
  }
  // Parameters named after a field of the parent are rewritten before each nested run, so they are
  // marked as changing. This has to precede the nested PrepareExec, where SetParUseFlag reads the
  // mark.
  for (int n = 1; n <= to->FieldNum(); ++n)
    if (FindFieldState(to->FieldName(n)) != nullptr)
      to->SetSpecific(n, to->FieldSpecific(n) | kSpecChanging);
}

// Returns the prepared executor for a nested form, opening the form on first use. Names and
// executors are two parallel lists sorted without regard to case, so both take insertions at the
// same index. The new executor enters them after PrepareExec has succeeded; a failure before that
// frees it and leaves the lists as they were.
tRWFExec* tRWFExec::AddFSCol(const std::string& report_name) {
  const std::string name = SubRWFFileName(form_, report_name);
  std::vector<std::string>& names = *subs_names_;
  std::vector<tRWFExec*>& execs = *subs_execs_;
  auto at = std::lower_bound(names.begin(), names.end(), name,
                             [](const std::string& a, const std::string& b) { return core::CompareText(a, b) < 0; });
  const size_t index = static_cast<size_t>(at - names.begin());
  if (at != names.end() && core::SameText(*at, name) && execs[index] != nullptr) return execs[index];
  core::Owned<tFSCol> form = OpenRWF(name);
  core::Owned<tRWFExec> nested(new tRWFExec());
  nested->SetForm(form.release(), true);
  nested->FormulaEngine = FormulaEngine;
  nested->Depth = Depth + 1;
  CopyParam(*nested);
  tEvent_NestedExec data{this, nested.get(), nullptr, 0};
  core::SendEvent(this, kEvNestedCreated, &data);
  nested->PrepareExec();
  names.insert(at, name);
  execs.insert(execs.begin() + static_cast<std::ptrdiff_t>(index), nested.release());
  return execs[index];
}

void tRWFExec::ExecAddRwf(tFFElDS& field) {
  auto* report = static_cast<tRFReport*>(field.Field);
  // Also stops a form that contains itself, which would otherwise open fresh copies without end.
  if (Depth + 1 >= kMaxNesting)
    core::RaiseLogged(core::Format("Слишком глубокая вложенность отчетов (%d): ", kMaxNesting) +
                      SubRWFFileName(form_, report->ReportName));
  tRWFExec* sub = AddFSCol(report->ReportName);
  // Taken out of the lists while it runs, so that a form that uses itself gets a fresh one.
  std::vector<std::string>& names = *subs_names_;
  std::vector<tRWFExec*>& execs = *subs_execs_;
  size_t index = 0;
  while (index < execs.size() && execs[index] != sub) ++index;
  const std::string name = names[index];
  names.erase(names.begin() + static_cast<std::ptrdiff_t>(index));
  execs.erase(execs.begin() + static_cast<std::ptrdiff_t>(index));
  core::Owned<tRWFExec> running(sub);
  struct GiveBack {
    tRWFExec* parent;
    core::Owned<tRWFExec>& sub;
    std::string name;
    // Runs before the destructor of running, on success and on failure. It cuts the borrowed sink,
    // progress and lists, then puts the executor back. The place is looked up again because the
    // run may have changed the lists. If the name is there already, running keeps ownership and
    // frees this executor.
    ~GiveBack() {
      sub->NestedSink = nullptr;
      sub->Progress = nullptr;
      if (sub->borrowed_subs_) {
        sub->subs_names_ = &sub->sub_names_;
        sub->subs_execs_ = &sub->sub_execs_;
        sub->borrowed_subs_ = false;
      }
      std::vector<std::string>& n = *parent->subs_names_;
      std::vector<tRWFExec*>& e = *parent->subs_execs_;
      auto at = std::lower_bound(n.begin(), n.end(), name,
                                 [](const std::string& a, const std::string& b) { return core::CompareText(a, b) < 0; });
      if (at != n.end() && core::SameText(*at, name)) return;  // added meanwhile: this one goes
      const auto i = at - n.begin();
      n.insert(at, name);
      e.insert(e.begin() + i, sub.release());
    }
  } give_back{this, running, name};
  sub->ClearFieldsValues();
  // A nested run without cached forms of its own uses the parent's lists, so a form used at
  // several levels is opened and prepared once and then shared.
  if (sub->sub_names_.empty()) {
    sub->subs_names_ = subs_names_;
    sub->subs_execs_ = subs_execs_;
    sub->borrowed_subs_ = true;
  }
  // The parent's current field values go into the parameters named after them.
  if (dblayer::tMemRecord* to = sub->form_->Nodes()->Params()) {
    for (int n = 1; n <= to->FieldNum(); ++n) {
      tFFElDS* source = FindFieldState(to->FieldName(n));
      if (source == nullptr) continue;
      const uint8_t tt = to->FieldType(n);
      std::vector<uint8_t> target(std::max<uint32_t>(to->FieldLen(n), 16) + 16, 0);
      bool ok = false;
      // The sources are tried in order: raw bytes of the same type, numeric conversion, a
      // formula's number (the 10 bytes of an extended value), then text. If none fits, the
      // parameter keeps its former value. A text parameter of length 20 gets a buffer of max(20,
      // 16) + 16 = 36 bytes, so at most 35 bytes are copied and a closing zero remains.
      if (!source->ValueBuf.empty() && source->ValueType == tt) {
        std::copy_n(source->ValueBuf.begin(), std::min(source->ValueBuf.size(), target.size()), target.begin());
        ok = true;
      } else if (!source->ValueBuf.empty() && source->ValueType >= dblayer::ftShortInt &&
                 source->ValueType <= dblayer::ftExtended && tt >= dblayer::ftShortInt && tt <= dblayer::ftExtended) {
        ok = dblayer::NumericConvert(source->ValueBuf.data(), source->ValueType, target.data(), tt);
      } else if (source->CalcValue.Type == tFormulaValue::kNumber && tt >= dblayer::ftShortInt &&
                 tt <= dblayer::ftExtended) {
        uint8_t raw[10] = {};
        std::memcpy(raw, &source->CalcValue.Number, 10);
        ok = dblayer::NumericConvert(raw, dblayer::ftExtended, target.data(), tt);
      } else if (tt == dblayer::ftAsciz || tt == dblayer::ftMemo) {
        const std::string text = source->CalcValue.Type == tFormulaValue::kText ? source->CalcValue.Text : source->ValueText;
        std::copy_n(text.begin(), std::min(text.size(), target.size() - 1), target.begin());
        ok = true;
      }
      if (ok) to->SetField(n, target.data());
    }
  }
  tEvent_NestedExec data{this, sub, field.StateOf(report->SrcNode()), report->PerList};
  // Must precede StartExec, whose kEvStartNode the linker answers using the parent state it
  // receives here.
  core::SendEvent(this, kEvNestedStart, &data);
  sub->Progress = Progress;
  // The nested run keeps the user's chance to cancel but does not move the outer run's ratio.
  sub->RatioProgress = false;
  sub->NestedSink = &field;
  sub->StartExec();
  sub->Execute();
}

}  // namespace reportwriter

namespace reportwriter {

// The record protocol -------------------------------------------------------------------------------

tFDRecProtocol::tFDRecProtocol(tRWFExec* exec, cellui::tAbsExportProtocoler* logger) : logger_(logger) {
  Attach(exec);
  core::InstallEventHandler(exec, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  core::InstallEventHandler(logger, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
}

void tFDRecProtocol::Attach(tRWFExec* exec) {
  core::InstallEventHandler(exec, kEvNodeStateCreated,
                            core::tEventHandler::Of<&tFDRecProtocol::hnd_NodeStateCreated>(this));
  core::InstallEventHandler(exec, kEvNestedCreated, core::tEventHandler::Of<&tFDRecProtocol::hnd_NestedCreated>(this));
}

void tFDRecProtocol::hnd_NodeStateCreated(core::tEventCall& call) {
  // The event is passed on first, so the data provider's handlers are in place before the protocol
  // adds its own in front of them.
  core::PassEvent(call);
  core::InstallEventHandler(static_cast<tFDItemDS*>(call.Data), kEvItemScan,
                            core::tEventHandler::Of<&tFDRecProtocol::hnd_ItemScan>(this));
}

void tFDRecProtocol::hnd_NestedCreated(core::tEventCall& call) {
  core::PassEvent(call);
  if (auto* nested = static_cast<tEvent_NestedExec*>(call.Data)->Nested) Attach(nested);
}

void tFDRecProtocol::hnd_ItemScan(core::tEventCall& call) {
  // The record has to be fetched before it can be logged.
  core::PassEvent(call);
  auto* scan = static_cast<tEvent_ItemScan*>(call.Data);
  tFDItemDS* state = scan->State;
  if (scan->None == 1 || state == nullptr || state->Record == nullptr) return;
  tFDItem* node = state->Node;
  if (node->Table() == nullptr || node->RecUses == 0) return;
  // Nodes more than one level below a topmost node are not logged.
  if (node->Owner() != nullptr && node->Owner()->Owner() != nullptr) return;
  logger_->ProtocolObjects(state->Record);
}

}  // namespace reportwriter

namespace reportwriter {

// The outside restriction ----------------------------------------------------------------------

tExternalSetFilter::tExternalSetFilter(dblayer::tSAB* set, tRWFExec* exec, bool owns) : set_(set), owns_(owns) {
  core::InstallEventHandler(exec, kEvNodeStateCreated,
                            core::tEventHandler::Of<&tExternalSetFilter::hnd_NodeStateCreated>(this));
  core::InstallEventHandler(exec, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
}

tExternalSetFilter::~tExternalSetFilter() {
  if (!owns_) return;
  try {
    core::DisposeObject(set_);
  } catch (const std::exception& e) {
    core::LogPrintLn(e.what());
  }
}

void tExternalSetFilter::hnd_NodeStateCreated(core::tEventCall& call) {
  core::PassEvent(call);
  auto* state = static_cast<tFDItemDS*>(call.Data);
  if (!(state->Node->Flags & kNodeOuterLimit)) return;
  const core::tEventHandler with_set = core::tEventHandler::Of<&tExternalSetFilter::hnd_WithSet>(this);
  core::InstallEventHandler(state, kEvGetNodeSet, with_set);
  core::InstallEventHandler(state, kEvBuildDataPrepare, with_set);
}

void tExternalSetFilter::hnd_WithSet(core::tEventCall& call) {
  // The restricting set is a global setting, so it holds just while the passed event is handled,
  // and the former one returns even when a handler raises.
  struct Restore {
    dblayer::tSAB* previous;
    ~Restore() { dblayer::SetRestrictingSAB(previous); }
  } restore{dblayer::SetRestrictingSAB(set_)};
  core::PassEvent(call);
}

}  // namespace reportwriter

namespace reportwriter {

// The nested run's linker ---------------------------------------------------------------------

tRwfLinker::tRwfLinker(tFDItemDS* parent, uint8_t per_list, tRWFExec* nested) : per_list_(per_list) {
  using H = core::tEventHandler;
  core::InstallEventHandler(nested, kEvGetLinker, H::Of<&tRwfLinker::hnd_GetLinker>(this));
  core::InstallEventHandler(nested, kEvStartNode, H::Of<&tRwfLinker::hnd_StartNode>(this));
  core::InstallEventHandler(nested, core::kEvClose, H::Of<&core::tSObject::CloseSelf>(this));
  Watch(parent);
}

// Moves the close handler from the old parent state to the new one; otherwise the end of a state
// no longer used would close the linker.
void tRwfLinker::Watch(tFDItemDS* parent) {
  const core::tEventHandler close = core::tEventHandler::Of<&core::tSObject::CloseSelf>(this);
  if (parent_ != nullptr && parent_ != parent) core::RemoveEventHandler(parent_, core::kEvClose, close);
  parent_ = parent;
  core::InstallEventHandler(parent_, core::kEvClose, close);
}

void tRwfLinker::Done() {
  try {
    core::DisposeObject(set_);
  } catch (const std::exception& e) {
    core::LogPrintLn(e.what());
  }
  set_ = nullptr;
  tSObject::Done();
}

void tRwfLinker::hnd_GetLinker(core::tEventCall& call) {
  auto* ask = static_cast<tEvent_GetLinker*>(call.Data);
  Watch(ask->Parent);
  per_list_ = ask->PerList;
  // Another parent record: its set is built anew when asked.
  core::DisposeObject(set_);
  set_ = nullptr;
  ask->Linker = this;
  call.Handled = true;
}

// Builds the restricting set on first request and keeps it until hnd_GetLinker or Done drops it.
// In list mode it is narrowed by the parent node's whole set, which is disposed here unless marked
// as shared; otherwise it is narrowed to the parent's current row. Without a valid row the set is
// made empty, so the nested form shows nothing rather than everything. A node without a table
// gives null.
dblayer::tSAB* tRwfLinker::ParentSet() {
  if (set_ != nullptr || parent_ == nullptr || parent_->Node->Table() == nullptr) return set_;
  core::Owned<dblayer::tSAB> set(dblayer::fGetRecRelTable(parent_->Node->Table()));
  if (set == nullptr) return nullptr;
  if (per_list_ != 0) {
    tEvent_GetNodeSet ask{parent_, parent_, 1};
    core::SendEvent(parent_, kEvGetNodeSet, &ask);
    if (ask.Request != nullptr) core::DisposeObject(ask.Request);
    if (ask.Set != nullptr) {
      set->LogicOper(engine::kLogicAnd, ask.Set);
      if (!ask.Shared) core::DisposeObject(ask.Set);
    }
  } else {
    const int32_t row = parent_->GetRowId();
    if (row > 0)
      set->Select(engine::kLogicAnd, 2, 0, &row, nullptr);
    else
      dblayer::MakeEmpty(set.get());
  }
  set_ = set.release();
  return set_;
}

// ParentSet is evaluated before the restriction changes, so its own queries to the parent node
// still run under the former one.
void tRwfLinker::hnd_WithSet(core::tEventCall& call) {
  struct Restore {
    dblayer::tSAB* previous;
    ~Restore() { dblayer::SetRestrictingSAB(previous); }
  } restore{dblayer::SetRestrictingSAB(ParentSet())};
  core::PassEvent(call);
}

// Decides anew at each run how a nested node is tied to the parent. Cached executors keep their
// node states, so handlers of the last run are removed first; they would pile up or outlive a
// change of mode. A node marked for outer limiting and on the parent's table gets the restricting
// set. If it also has no request and the parent passes a single record, it takes that record
// directly.
void tRwfLinker::hnd_StartNode(core::tEventCall& call) {
  core::PassEvent(call);
  auto* state = static_cast<tFDItemDS*>(call.Data);
  using H = core::tEventHandler;
  const std::pair<const char*, H> answers[] = {
      {kEvBuildData, H::Of<&tRwfLinker::hnd_BuildData>(this)},   {kEvItemScan, H::Of<&tRwfLinker::hnd_ItemScan>(this)},
      {kEvItemNum, H::Of<&tRwfLinker::hnd_ItemNum>(this)},       {kEvGetRowId, H::Of<&tRwfLinker::hnd_GetRowId>(this)},
      {kEvGetDataAddr, H::Of<&tRwfLinker::hnd_GetDataAddr>(this)},
  };
  for (const auto& [id, handler] : answers) core::RemoveEventHandler(state, id, handler);
  const H with_set = H::Of<&tRwfLinker::hnd_WithSet>(this);
  core::RemoveEventHandler(state, kEvGetNodeSet, with_set);
  core::RemoveEventHandler(state, kEvBuildDataPrepare, with_set);
  tFDItem* node = state->Node;
  if (!(node->Flags & kNodeOuterLimit) || node->Table() == nullptr || node->Table() != parent_->Node->Table()) return;
  core::InstallEventHandler(state, kEvGetNodeSet, with_set);
  core::InstallEventHandler(state, kEvBuildDataPrepare, with_set);
  if (per_list_ != 0 || node->Request() != nullptr) return;
  for (const auto& [id, handler] : answers) core::InstallEventHandler(state, id, handler);
}

void tRwfLinker::hnd_BuildData(core::tEventCall& call) {
  static_cast<tFDItemDS*>(call.Data)->Record = parent_->Record;
  call.Handled = true;
}

// At the first call RecNo is 0, so the record is delivered and tFDItemDS::ItemScan raises RecNo to
// 1; a later call finds 1 and reports none.
void tRwfLinker::hnd_ItemScan(core::tEventCall& call) {
  auto* scan = static_cast<tEvent_ItemScan*>(call.Data);
  // Exactly one record: the parent's current one.
  scan->None = scan->State->RecNo > 0 ? 1 : 0;
  scan->Last = 1;
  call.Handled = true;
}

void tRwfLinker::hnd_ItemNum(core::tEventCall& call) {
  static_cast<tEvent_ItemNum*>(call.Data)->Count = 1;
  call.Handled = true;
}

void tRwfLinker::hnd_GetRowId(core::tEventCall& call) {
  static_cast<tEvent_GetRowId*>(call.Data)->RowId = parent_->GetRowId();
  call.Handled = true;
}

void tRwfLinker::hnd_GetDataAddr(core::tEventCall& call) {
  auto* ask = static_cast<tEvent_GetDataAddr*>(call.Data);
  // Handled is set even when no address is found, so the provider is not asked in its place. With
  // a record of 5 fields, numbers 1 to 5 give field addresses, 6 gives the parent's set, and
  // others leave Address as it came.
  call.Handled = true;
  dblayer::tIARecord* record = parent_->Record;
  if (record == nullptr) return;
  if (ask->Field == record->FieldNum() + 1) {
    ask->Address = ParentSet();
    return;
  }
  if (ask->Field < 1 || ask->Field > record->FieldNum()) return;
  auto* address = static_cast<uint8_t*>(record->GetFieldAddr(ask->Field));
  // The top bit is masked off so that the comparison sees the bare type. For text and binary
  // fields the last byte is then zeroed in the parent's own record, so readers find an end: with
  // length 20 that is byte 19.
  const uint8_t type = record->FieldType(ask->Field) & 0x7F;
  if (address != nullptr && (type == dblayer::ftAsciz || type == dblayer::ftMemo || type == dblayer::ftBinary) &&
      record->FieldLen(ask->Field) > 0)
    address[record->FieldLen(ask->Field) - 1] = 0;
  ask->Address = address;
}

}  // namespace reportwriter
