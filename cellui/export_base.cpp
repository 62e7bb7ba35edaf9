// The export base: targets fed line by line with a progress window, the master of targets,
// and the application-level export questions.
#include "cellui/cellui.h"

#include <algorithm>
#include <vector>

namespace cellui {

// Feeds data line by line into export targets and lets event handlers take part in each stage.
// Showing, preparing and stepping each send an event whose record carries the question and
// collects the answer, with a Default method passed along as the handler. ImportStream drives the
// copying: it cuts the stream into lines, hands them to ImportChar and reports the ratio through
// StepProgress. The module shares one set of hooks, one list of creators that fill a new master,
// and one current master, which DoneExportUnit releases.
VT_DEFINE_CLASS(tExport, core::tSubject, 0)
VT_DEFINE_CLASS(tDummyExport, tExport, 0)
VT_DEFINE_CLASS(tAbsExpMaster, core::tMaster, 0)
VT_DEFINE_CLASS(tAbsExportProtocoler, core::tSObject, 0)

namespace {
tExportHooks g_hooks;
std::vector<tExpMasterCreator>* g_creators = nullptr;
tAbsExpMaster* g_master = nullptr;
// A cancel from this ratio on still leaves the export marked as completed.
constexpr float kCompletedRatio = 0.9f;

// Sends the question on the object; the default passes it to the application's list.
void ForwardToApp(core::tEventCall& call, const char* app_event) {
  core::SendEvent(core::GetAppEventList(), app_event, call.Data);
}
void ForwardNeedProtocol(core::tEventCall& call) { ForwardToApp(call, kEvAppNeedProtocolExport); }
void ForwardGetProtocoler(core::tEventCall& call) { ForwardToApp(call, kEvAppGetExportProtocoler); }
}  // namespace

// The swap returns the previous hooks, so a caller can put them back later.
tExportHooks SetExportHooks(tExportHooks hooks) {
  std::swap(g_hooks, hooks);
  return hooks;
}

const tExportHooks& ExportHooks() { return g_hooks; }

// ---- Target ---------------------------------------------------------------------------------

tExport::tExport() : core::tSubject(2) {}

tExport::~tExport() {
  delete Progress;
  Progress = nullptr;
}

void tExport::SetVisible(bool on) {
  uint8_t flag = on ? 1 : 0;
  core::SendEventEx(this, kEvExportSetVisible, &flag,
                    core::tEventHandler::Of<&tExport::DefaultVisible>(this));
}

void tExport::DefaultVisible(core::tEventCall& call) {
  if (*static_cast<uint8_t*>(call.Data)) {
    Visualize();
  } else {
    core::DisposeObject(Progress);
    Progress = nullptr;
  }
}

void tExport::Visualize() {
  // Showing twice keeps the window that is already open.
  if (Progress != nullptr) return;
  Progress = core::CreateProgressWindowDef("Экспорт данных", "Копируем " + GetInName());
}

bool tExport::PrepareForImport(core::tSObject* source) {
  tEvent_ExportPrepare rec{source, 0};
  core::SendEventEx(this, kEvExportPrepare, &rec,
                    core::tEventHandler::Of<&tExport::DefaultPrepare>(this));
  return rec.Failed == 0;
}

void tExport::DefaultPrepare(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_ExportPrepare*>(call.Data);
  // A failure already set in the record skips the target's own preparation.
  if (!rec->Failed && !DoPrepareForImport(rec->Source, nullptr)) rec->Failed = 1;
}

bool tExport::DoPrepareForImport(core::tSObject* source, void* arg) {
  // Cleared before the hook runs, so whatever the hook sets remains. Without a hook, preparation
  // counts as successful.
  Prepared = 0;
  return g_hooks.prepare == nullptr || g_hooks.prepare(this, source, arg);
}

bool tExport::Import(std::string_view line) {
  // The length test comes first because size() - 2 would wrap for shorter lines.
  if (line.size() > 1 && line.substr(line.size() - 2) == "\r\n") return ImportChar(line);
  std::string text(line);
  text += "\r\n";
  return ImportChar(text);
}

bool tExport::ImportStream(core::tStream* s) {
  // A missing or empty stream still gives the target one empty call, but no progress step.
  if (s == nullptr || s->GetSize() == 0) return ImportChar(std::string_view());
  int32_t saved = s->GetPos();
  int32_t size = s->GetSize();
  bool result = true;
  try {
    s->Seek(0);
    // Read a block at a time; the lines are handed on one by one as before.
    constexpr int32_t kBlock = 0xFFF0;
    std::string block, line;
    size_t at = 0;
    int32_t read = 0, done = 0;
    while (result && done < size) {
      if (at == block.size()) {
        // The block limit of 0xFFF0 keeps the count within the 16 bits that Read is given.
        const int32_t n = std::min(size - read, kBlock);
        block.resize(size_t(n));
        s->Read(block.data(), uint16_t(n));
        read += n;
        at = 0;
      }
      const size_t end = block.find('\n', at);
      const size_t take = (end == std::string::npos ? block.size() : end + 1) - at;
      line.append(block, at, take);
      at += take;
      // A line cut by the block's end stays in `line` while the next block is read. At the end of
      // the stream an unterminated rest goes out as the last line: "ab\ncd" gives "ab\n" at ratio
      // 0.6 and "cd" at 1.
      if (end == std::string::npos && read < size) continue;
      done += int32_t(line.size());
      // When ImportChar fails, StepProgress is not called, so Completed keeps its earlier value.
      if (!ImportChar(line) || !StepProgress(float(done) / float(size))) result = false;
      line.clear();
    }
  } catch (...) {
    // The caller's stream position is restored on this path as well before the exception goes on.
    s->Seek(saved);
    throw;
  }
  s->Seek(saved);
  return result;
}

bool tExport::StepProgress(float ratio) {
  tEvent_ExportStep rec{ratio, 0};
  core::SendEventEx(this, kEvExportStep, &rec,
                    core::tEventHandler::Of<&tExport::DefaultStep>(this));
  // A cancel at 0.5 leaves Completed false, one at 0.95 leaves it true; both return false and so
  // stop ImportStream.
  Completed = !(rec.Cancelled && ratio < kCompletedRatio);
  return rec.Cancelled == 0;
}

void tExport::DefaultStep(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_ExportStep*>(call.Data);
  // Without a progress window, or while UpdateRatio returns true, the user is not asked.
  if (Progress == nullptr || Progress->UpdateRatio(rec->Ratio)) return;
  std::string question = "Прервать экспорт " + GetInName() + "?";
  // Any answer other than cmNo cancels, not just a plain yes.
  if (MessageBoxSt(question, 0x0304) != cmNo) rec->Cancelled = 1;
}

void tDummyExport::CloseImport(intptr_t a, intptr_t b) {
  if (g_hooks.close != nullptr) g_hooks.close(this, a, b);
}

// ---- Master ---------------------------------------------------------------------------------

void RegisterExportCreator(tExpMasterCreator creator) {
  // Created on demand, so a creator may register before InitExportUnit runs, which then keeps the
  // list.
  if (g_creators == nullptr) g_creators = new std::vector<tExpMasterCreator>;
  g_creators->push_back(creator);
}

tAbsExpMaster::tAbsExpMaster() : core::tMaster(2) {
  if (g_creators == nullptr) return;
  // Creators run once, in order of registration; one registered later does not reach a master that
  // already exists.
  for (tExpMasterCreator c : *g_creators) c(this);
}

tExport* tAbsExpMaster::GetFromName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (auto* t = dynamic_cast<tExport*>(At(i)); t != nullptr && t->Name() == name) return t;
  return nullptr;
}

tAbsExpMaster* ExportMaster() { return g_master; }

void SetExportMaster(tAbsExpMaster* master) {
  // Without this test, setting the current master again would dispose it while g_master still
  // points to it.
  if (g_master == master) return;
  tAbsExpMaster* old = g_master;
  // Replaced before the old master is disposed, so code run by its disposal already sees the new
  // one.
  g_master = master;
  if (old != nullptr) core::DisposeObject(old);
}

// ---- Questions ------------------------------------------------------------------------------

bool NeedProtocolExport(core::tSObject* object, tExport* target) {
  if (object == nullptr) return false;
  // The result starts at 1, so an unanswered question means that the protocol is needed.
  tEvent_NeedProtocolExport rec{object, target, 1};
  core::SendEventEx(object, kEvNeedProtocolExport, &rec,
                    core::Proc2EventHandler(&ForwardNeedProtocol));
  return rec.Result != 0;
}

tAbsExportProtocoler* GetExportProtocoler(core::tSObject* object) {
  tEvent_GetExportProtocoler rec;
  rec.Source = object;
  if (object != nullptr)
    core::SendEventEx(object, kEvGetExportProtocoler, &rec,
                      core::Proc2EventHandler(&ForwardGetProtocoler));
  else
    core::SendEvent(core::GetAppEventList(), kEvAppGetExportProtocoler, &rec);
  if (rec.Failed) {
    // A handler may have supplied a protocoler before the failure was set; its lock is released
    // here because the caller gets only null.
    if (rec.Result != nullptr) rec.Result->Unlock();
    return nullptr;
  }
  return rec.Result;
}

void UnlockExportProtocoler(core::tSObject*& protocoler) {
  auto* p = dynamic_cast<tAbsExportProtocoler*>(protocoler);
  // The caller's pointer is cleared before Unlock, so it no longer refers to the object if that
  // call destroys it.
  protocoler = nullptr;
  if (p != nullptr) p->Unlock();
}

// Asks the object alone; unlike GetExportProtocoler, it does not turn to the application's list.
tAbsExportProtocoler* FindExportProtocoler(core::tSObject* object) {
  tAbsExportProtocoler* result = nullptr;
  if (object != nullptr) core::SendEvent(object, kEvFindExportProtocoler, &result);
  return result;
}

void ClipBeforePaste(core::tSObject* object, core::tSObject* editor) {
  if (object != nullptr) core::SendEvent(object, kEvClipBeforePaste, editor);
}

void InitExportUnit() {
  if (g_creators == nullptr) g_creators = new std::vector<tExpMasterCreator>;
}

void DoneExportUnit() {
  SetExportMaster(nullptr);
  delete g_creators;
  // Set to null so that a later registration starts a new list.
  g_creators = nullptr;
}

}  // namespace cellui
