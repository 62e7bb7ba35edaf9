/*
 * Gathers exported text in a temporary stream, shows it in the preview window, and feeds the same
 * stream a second time to the target the user's answer calls for. DoPrepareForImport makes the
 * stream, CloseImport passes it to OpenPreviewWindowStm, and that ends in ExportToExporter, which
 * ties the target to the export log. Each pass reads from the start, so the stream is rewound
 * before the window and again after it. A cancel or a refusal travels as core::EUserInterrupt,
 * which callers must let through.
 */
#include "print/preview_export.h"

#include <memory>

#include "dialogs/dialogs.h"
#include "platform/env.h"
#include "print/export_log.h"
#include "print/preview.h"
#include "print/printer_exports.h"
#include "print/rtf_render.h"
#include "project/project.h"

namespace print {

VT_DEFINE_CLASS(tPreviewExport, tStreamExport, 0)

namespace {

constexpr size_t kTextField = 256;

// Empty when the setting is not found. The buffer is longer than the field, and the zero put at
// index 256 ends a text that fills all 256 bytes.
std::string ConfigText(std::string_view field) {
  char value[kTextField + 8] = {};
  if (!project::TryGetDefaults(field, value)) return std::string();
  value[kTextField] = '\0';
  return std::string(value);
}

// Landscape needs a stored zero: a missing setting and any other first byte both count as
// portrait.
bool PortraitPaper() {
  uint8_t value[8] = {};
  return !project::TryGetDefaults(kFieldPortrait, value) || value[0] != 0;
}

// The opener in force, handed out by reference so that SetDocumentOpener can replace it in place.
tDocumentOpener& Opener() {
  static tDocumentOpener opener = [](const std::string& file) {
    platform::Env& env = platform::GetEnv();
    std::string program, full;
    if (env.FindProgram("xdg-open", &program) != 0) return false;
    // The native path from the root: a stored name ("D:\\...") or a bare one that starts
    // with "-" or looks like "scheme:" is then never taken for an option or an address.
    if (env.FullPath(core::OsFileName(file), &full) != 0) return false;
    // The path is one element of the argument vector, so spaces in it need no quoting. The process
    // is detached: true tells that it started, not that the document was shown.
    platform::ProcessStart start;
    start.argv = {program, full};
    start.null_input = true;
    return env.StartDetachedProcess(start) == 0;
  };
  return opener;
}

// Answers the import name of an export fed from outside a producer.
class tNameSource : public core::tSObject {
 public:
  explicit tNameSource(std::string name) : name_(std::move(name)) {}
  void DispatchById(core::tMessage& m) override {
    if (m.MessageId == core::kMsgGetImportName && m.Extra != nullptr) {
      // The answer is a length byte followed by the characters, so the name is cut to what a byte
      // can count: a name of 300 bytes gives out[0] = 255 and 255 characters. The receiver's
      // buffer needs room for 256 bytes.
      const std::string name = name_.substr(0, 255);
      auto* out = static_cast<uint8_t*>(m.Extra);
      out[0] = uint8_t(name.size());
      std::copy(name.begin(), name.end(), out + 1);
      return;
    }
    core::tSObject::DispatchById(m);
  }

 private:
  std::string name_;
};

[[noreturn]] void SilentStop() { core::Raise(core::EUserInterrupt()); }

// Gates PreviewKind: DonePreviewExport clears it, and the creator, which stays registered, then
// adds nothing to a master.
bool g_preview_kind = false;

void PreviewKind(cellui::tAbsExpMaster* master) {
  if (g_preview_kind) master->Insert(new tPreviewExport);
}

// The preview is for texts: editors and text browsers only.
void RefusePreview(core::tEventCall& call) {
  // A null source fails both casts and is refused too. The event is passed on either way, so the
  // other handlers still see it.
  auto* rec = static_cast<tEvent_CanUseExport*>(call.Data);
  if (rec->Kind != nullptr && rec->Kind->Name() == kKindPreviewName &&
      dynamic_cast<dialogs::TEditor*>(rec->Source) == nullptr &&
      dynamic_cast<dialogs::TTextBrowser*>(rec->Source) == nullptr)
    rec->Refused = 1;
  core::PassEvent(call);
}

// The preview itself is never logged: what the user chooses there is.
void NoLogForPreview(core::tEventCall& call) {
  auto* rec = static_cast<cellui::tEvent_NeedProtocolExport*>(call.Data);
  if (rec->Target != nullptr && rec->Target->Name() == kKindPreviewName) {
    // Returns without PassEvent, so the handlers behind this one get no chance to change the
    // answer.
    rec->Result = 0;
    call.Handled = true;
    return;
  }
  core::PassEvent(call);
}

}  // namespace

// Tested before the call, because calling an empty std::function throws.
bool OpenSavedDocument(const std::string& file) { return Opener() && Opener()(file); }

tDocumentOpener SetDocumentOpener(tDocumentOpener opener) {
  tDocumentOpener previous = Opener();
  Opener() = std::move(opener);
  return previous;
}

bool tPreviewExport::DoPrepareForImport(core::tSObject* source, void* arg) {
  Prepared = 0;
  FreeStream();
  core::GetTempDir();
  SetStream(new core::tTempStream(""));
  if (!StartExport(source, arg, true)) return false;
  // The set-up goes into the stream itself, ahead of the text, so the preview and the later print
  // or RTF pass read the same start. An alignment of 1 gives "#ALI1#".
  ImportChar(ConfigText(kFieldInitPrinter));
  int32_t align = 1;
  project::TryGetDefaultInt(kFieldAlign, align);
  ImportChar(core::Format("#ALI%d#", align));
  return true;
}

// `a` carries the source object's pointer as an integer. An export that did not complete skips the
// window and goes straight to the base class's close.
void tPreviewExport::CloseImport(intptr_t a, intptr_t b) {
  if (Completed != 0 && Stream() != nullptr) {
    core::tStream* stream = Stream();
    stream->Seek(0);
    SetVisible(false);
    auto* source = reinterpret_cast<core::tSObject*>(a);
    core::tSObject* log = cellui::GetExportProtocoler(source);
    // Gives the log's lock back however the block is left, by its end or by an exception.
    struct tUnlock {
      core::tSObject*& log;
      ~tUnlock() { cellui::UnlockExportProtocoler(log); }
    } unlock{log};
    std::string name;
    core::GetImportName(source, name);
    try {
      OpenPreviewWindowStm(name, stream, log);
    } catch (...) {
      // The user's cancel arrives here as well as real errors. Completed is cleared first so that
      // the base class closes an export that did not succeed; then the exception goes on to the
      // caller.
      Completed = 0;
      tStreamExport::CloseImport(a, b);
      throw;
    }
  }
  tStreamExport::CloseImport(a, b);
}

void ExportToExporter(const std::string& name, cellui::tExport* target, core::tStream* data,
                      core::tSObject* log, const std::function<void()>& complete) {
  // A log that was passed in is locked once more here, since tRelease unlocks it on the way out:
  // the caller's own hold is left as it was.
  core::tSObject* held = log;
  if (held != nullptr) {
    if (auto* l = dynamic_cast<cellui::tAbsExportProtocoler*>(held)) l->Lock();
  } else {
    held = cellui::GetExportProtocoler(nullptr);
  }
  struct tRelease {
    core::tSObject*& held;
    ~tRelease() { cellui::UnlockExportProtocoler(held); }
  } release{held};
  tNameSource source(name);
  auto* logger = dynamic_cast<cellui::tAbsExportProtocoler*>(held);
  cellui::tExport* fed = target;
  if (logger != nullptr) {
    if (auto* own = dynamic_cast<tExportProtocoler*>(logger)) own->FileType = kFileTypeText;
    logger->SetExporter(target);
    if (!logger->StartExport()) SilentStop();
    // From here on the calls go to the exporter the logger names after its start, which need not
    // be `target` itself.
    fed = logger->GetExporter();
  }
  if (!fed->PrepareForImport(&source)) {
    if (logger != nullptr) logger->CancelExport();
    SilentStop();
  }
  bool done = false;
  try {
    // Checked inside the try, as the target is already prepared: it must be closed and the log
    // cancelled before the error leaves.
    if (data == nullptr) core::RaiseLogged(kMsgUnknownDataSource);
    done = fed->ImportStream(data);
  } catch (...) {
    fed->CloseImport(reinterpret_cast<intptr_t>(&source), 0);
    if (logger != nullptr) logger->CancelExport();
    throw;
  }
  fed->CloseImport(reinterpret_cast<intptr_t>(&source), 0);
  // The log tells of a result the user has: one whose completion failed is not logged.
  if (done && complete) {
    // Runs after CloseImport, when the target has had the whole text, and before FinishExport, so
    // a failure can still cancel the log.
    try {
      complete();
    } catch (...) {
      if (logger != nullptr) logger->CancelExport();
      throw;
    }
  }
  if (logger != nullptr) {
    if (done) {
      logger->FinishExport();
    } else {
      logger->CancelExport();
    }
  }
  // An import that answered false without raising has been closed and its log cancelled by now;
  // the caller still has to learn that nothing came out.
  if (!done) SilentStop();
}

void OpenPreviewWindowStm(const std::string& name, core::tStream* stream, core::tSObject* log) {
  TPrinter printer;
  try {
    printer.Refresh();
    // Printers() raises on an empty list, and so does the lookup when no default is set. Either
    // way the catch below takes it, the orientation step is skipped and the printer stays
    // portrait.
    if (!printer.Printers().empty()) {
      printer.SetToDefaultPrinter();
      printer.SetOrientation(PortraitPaper() ? kPortrait : kLandscape);
    }
  } catch (const std::exception&) {
    // A station without printers still previews.
  }
  tPreviewParams params;
  params.Title = name;
  params.AllowPrinterSetup = true;
  params.AllowOutput = ExportAllowed();
  params.AllowEdit = false;
  params.ViewMode = 0;
  params.Printer = &printer;
  if (stream == nullptr || PreviewDocStm(*stream, params) != kPreviewOutput) SilentStop();
  // The window has read the stream, so it is rewound for the target.
  stream->Seek(0);
  if (params.Rtf != nullptr) {
    // The target takes over the renderer the window made. The file is written in the completion
    // step, so a failed save leaves no finished log entry.
    auto target = std::make_unique<tRTFExport>(std::move(params.Rtf));
    target->SetFName(params.RtfFileName);
    ExportToExporter(name, target.get(), stream, log,
                     [&] { target->Render().SaveToFile(params.RtfFileName); });
    // By now the file is saved and the log finished; a failure to open it is reported but undoes
    // neither.
    if (!Opener() || !Opener()(params.RtfFileName))
      core::Raise(core::EError(core::Format("Не удалось открыть файл \"%s\"",
                                            params.RtfFileName.c_str())));
    return;
  }
  // Keeps a pointer to the local printer, so it must be declared after it and go first.
  tPreviewPrinterExport target(&printer);
  ExportToExporter(name, &target, stream, log);
}

void OpenPreviewWindowFile(const std::string& name, const std::string& file) {
  // Must stay open until the preview and the output that follows it are over. With no log given,
  // ExportToExporter asks for one itself.
  core::tDosStream stream(file, core::kOpenReadShareAll);
  OpenPreviewWindowStm(name, &stream, nullptr);
}

void OpenPreviewWindowDB(core::tSObject* log) {
  auto* logger = dynamic_cast<tExportProtocoler*>(log);
  // Owned here until the preview returns. An object of another type gives a null stream, so past
  // the check below `logger` cannot be null.
  core::Owned<core::tStream> stored(logger != nullptr ? logger->ReadStoredContent() : nullptr);
  if (stored == nullptr) core::RaiseLogged(kMsgUnknownDataSource);
  OpenPreviewWindowStm(logger->GetSourceName(), stored.get(), log);
}

void InitPreviewExport() {
  g_preview_kind = true;
  cellui::RegisterExportCreator(&PreviewKind);
  core::InstallAppEventHandler(kEvCanUseExport, core::Proc2EventHandler(&RefusePreview));
  core::InstallAppEventHandler(cellui::kEvAppNeedProtocolExport,
                               core::Proc2EventHandler(&NoLogForPreview));
}

void DonePreviewExport() {
  g_preview_kind = false;
  core::RemoveAppEventHandler(kEvCanUseExport, core::Proc2EventHandler(&RefusePreview));
  core::RemoveAppEventHandler(cellui::kEvAppNeedProtocolExport,
                              core::Proc2EventHandler(&NoLogForPreview));
}

}  // namespace print
