// The export base: a target that is fed text lines or a whole stream with a progress window
// and a cancel, the master that holds one target of each kind and finds them by name, the
// export log's interface, and the questions a browser asks the application about exports.
// Included by cellui/cellui.h; use that header.
#ifndef CELLUI_EXPORT_BASE_H_
#define CELLUI_EXPORT_BASE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/object_stream.h"
#include "core/progress.h"
#include "core/subjects.h"

namespace cellui {

inline constexpr const char* kEvExportSetVisible = "I60HH58UP";
inline constexpr const char* kEvExportPrepare = "GT9N75075";
inline constexpr const char* kEvExportStep = "IIRVNBR4H";
inline constexpr const char* kEvNeedProtocolExport = "41MC0UPDT";
inline constexpr const char* kEvAppNeedProtocolExport = "4EDQ717NL";
inline constexpr const char* kEvGetExportProtocoler = "655T365KH";
inline constexpr const char* kEvAppGetExportProtocoler = "6HX79CNU9";
inline constexpr const char* kEvFindExportProtocoler = "C4Y57H45D";
inline constexpr const char* kEvClipBeforePaste = "I8Y06F681";
// The message a clipboard target answers with its text; Extra is a tClipboardText.
inline constexpr uint16_t kMsgGetClipboardText = 32760;

struct tClipboardText {
  std::string Text;
  uint16_t Result = 0;  // stays 0 when the text is good
};
struct tEvent_ExportPrepare {
  core::tSObject* Source = nullptr;
  uint8_t Failed = 0;
};
struct tEvent_ExportStep {
  float Ratio = 0;
  uint8_t Cancelled = 0;
};

class tExport : public core::tSubject {
  VT_CLASS(tExport)
 public:
  tExport();
  ~tExport() override;

  virtual bool DoPrepareForImport(core::tSObject* source, void* arg);
  // The line and CR LF, unless a line longer than one character ends with CR LF already.
  virtual bool Import(std::string_view line);
  // False stops the export.
  virtual bool ImportChar(std::string_view text) = 0;
  // The stream from its start, line by line; the position is put back in every case. False
  // when a piece was refused or the user cancelled.
  virtual bool ImportStream(core::tStream* s);
  virtual void CloseImport(intptr_t a, intptr_t b) = 0;
  virtual void Visualize();
  virtual std::string GetInName() = 0;
  virtual std::string Name() = 0;

  void SetFName(std::string_view name) { FileName = std::string(name.substr(0, 255)); }
  std::string GetFName() const { return FileName; }
  void SetVisible(bool on);
  bool PrepareForImport(core::tSObject* source);
  bool StepProgress(float ratio);

  core::tProgress* Progress = nullptr;
  std::string FileName;
  uint8_t Prepared = 0;
  uint8_t Completed = 0;  // the success flag the export log keeps
  int32_t StartTime = 0;  // seconds since midnight, set when a kind is prepared
  uint8_t ExportType = 0;  // the kind's code in the export log

 private:
  void DefaultVisible(core::tEventCall& call);
  void DefaultPrepare(core::tEventCall& call);
  void DefaultStep(core::tEventCall& call);
};

// Hooks of the export layer. A prepare hook answering false refuses the export.
using tExportPrepareHook = bool (*)(tExport* target, core::tSObject* source, void* arg);
using tExportCloseHook = void (*)(tExport* target, intptr_t a, intptr_t b);
struct tExportHooks {
  tExportPrepareHook prepare = nullptr;
  tExportCloseHook close = nullptr;
};
// Answers the hooks installed before.
tExportHooks SetExportHooks(tExportHooks hooks);
const tExportHooks& ExportHooks();

class tDummyExport : public tExport {
  VT_CLASS(tDummyExport)
 public:
  bool ImportChar(std::string_view) override { return true; }
  void CloseImport(intptr_t a, intptr_t b) override;
  std::string GetInName() override { return std::string(); }
  std::string Name() override { return std::string(); }
};

class tAbsExpMaster;
using tExpMasterCreator = void (*)(tAbsExpMaster* master);
// Creators run, in registration order, in every new master.
void RegisterExportCreator(tExpMasterCreator creator);

class tAbsExpMaster : public core::tMaster {
  VT_CLASS(tAbsExpMaster)
 public:
  tAbsExpMaster();
  // The first target of that exact name, or null.
  tExport* GetFromName(std::string_view name) const;
};

// The one export master; null until the configuration made it. Takes ownership.
tAbsExpMaster* ExportMaster();
void SetExportMaster(tAbsExpMaster* master);

class tAbsExportProtocoler : public core::tSObject {
  VT_CLASS(tAbsExportProtocoler)
 public:
  virtual std::string GetSourceName() = 0;
  virtual void SetSourceName(std::string_view name) = 0;
  virtual core::tSObject* GetSource() = 0;
  virtual void SetSource(core::tSObject* source) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void SetExporter(tExport* target) = 0;
  virtual tExport* GetExporter() = 0;
  // False: the export must not run.
  virtual bool StartExport() = 0;
  // Opens the stored record of that content code; false when there is none.
  virtual bool OpenExport(int32_t content_code) = 0;
  // False when the log could not be written.
  virtual bool FinishExport() = 0;
  virtual bool FinishExportData(core::tStream* data) = 0;
  virtual bool FinishExportFile(std::string_view file_name) = 0;
  virtual void CancelExport() = 0;
  // A record, a table's records, or another list of them.
  virtual void ProtocolObjects(core::tSObject* object) = 0;
  // A record of the named table of the database (a DBMS object) by its key.
  virtual void ProtocolObjectByKey(core::tSObject* database, std::string_view table,
                                   int32_t key) = 0;
  virtual void CreateReportWindow() = 0;
  virtual bool NeedSaveFile() = 0;
  // The stored report's code; 0 while none is written.
  virtual int32_t GetContentCode() { return 0; }
  void UnlockSelf() { Unlock(); }
};

struct tEvent_NeedProtocolExport {
  core::tSObject* Object = nullptr;
  tExport* Target = nullptr;
  uint8_t Result = 1;
};
struct tEvent_GetExportProtocoler {
  tAbsExportProtocoler* Result = nullptr;
  uint8_t Failed = 0;
  core::tSObject* Source = nullptr;  // the producer asking
};

bool NeedProtocolExport(core::tSObject* object, tExport* target);
// Locked for the caller, or null.
tAbsExportProtocoler* GetExportProtocoler(core::tSObject* object);
// Releases the caller's lock and clears its reference.
void UnlockExportProtocoler(core::tSObject*& protocoler);
tAbsExportProtocoler* FindExportProtocoler(core::tSObject* object);
void ClipBeforePaste(core::tSObject* object, core::tSObject* editor);

void InitExportUnit();
void DoneExportUnit();

}  // namespace cellui

#endif  // CELLUI_EXPORT_BASE_H_
