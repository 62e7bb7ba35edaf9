// Lists: reports made by outside compiled report programs (".KLM") started from the desk menu or
// from a table browser. The launcher loads the program through the outside-call hook, hands it
// the database, the configuration, a parameter text and the browser's table and position in
// its data segment, runs it and shows the result file it wrote, logging the run in the export
// log when the project keeps one. Included by print_top/print_top.h.
#ifndef PRINT_TOP_LIST_LAUNCHER_H_
#define PRINT_TOP_LIST_LAUNCHER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browsers/browsers.h"
#include "cellui/cellui.h"
#include "core/core.h"
#include "dialogs/dialogs.h"

namespace print_top {

// Application events: the first asks other units for a launcher of their own, the second (its
// default installed by InitListLauncher) for the standard one.
inline constexpr const char* kEvGetListLauncher = "CYSO9U2MN";
inline constexpr const char* kEvNewListLauncher = "DBK2G0KWF";

inline constexpr const char* kMsgNoProgramName = "Имя исполняемого файла не указано!";
inline constexpr const char* kMsgProgramMissing = "Исполняемый файл \"%s\" не найден!";
inline constexpr const char* kMsgNoResultFile = "Не найден файл результатов отчетной формы!";
inline constexpr const char* kStatusMakingList = "Формирование отчетной формы";
// Told when the result could not go into the log: where the file stays.
inline constexpr const char* kMsgResultKept = "Файл результатов отчетной формы сохранен: %s";

// The browser's report call.
inline constexpr uint16_t kCmBrowserReport = 550;

// The data segment as the report programs and this host agree on it. Object values are the ids
// the runner gives the host's objects, never addresses.
enum : size_t {
  kDsDatabase = 128,    // in: the current database
  kDsParams = 140,      // in: the parameter text
  kDsTable = 200,       // in: the browser's table
  kDsConfig = 204,      // in: the project configuration record
  kDsResultName = 512,  // out: short string, the result file's name
  kDsCurrent = 768,     // in: 32-bit, the browser's current record from 1
  kDsBlockFirst = 772,  // in: 32-bit, the marked block's bounds
  kDsBlockLast = 776,
  kDsResultFlag = 782,  // out: non-zero when the program wrote a result file
};
// The runner is made with these flags.
inline constexpr uint16_t kListRunnerFlags = 3;

// The message that started a call: its command and the view that sent it.
struct tListMessage {
  uint16_t Command = 0;
  cellui::tView* Sender = nullptr;
};

class tListLauncher;
struct tEvent_ListLauncher {
  std::string Program;
  std::string Params;
  tListMessage Message;
  tListLauncher* Launcher = nullptr;  // the answer; the caller frees it
};

class tListLauncher : public core::tSObject {
  VT_CLASS(tListLauncher)
 public:
  tListLauncher();
  // Disposes the runner, unlocks the log, releases the browser.
  ~tListLauncher() override;

  // Runs the program's main entry under the status text; true when the runner answered 0.
  virtual bool Execute();
  // Execute, then shows and logs the result.
  virtual void MakeList();

  // Raises kMsgNoProgramName or kMsgProgramMissing; else makes the runner, loads the program
  // and, with a data segment, writes the database and the configuration into it and starts
  // the log.
  void Setup(const std::string& program);
  void SetParams(const std::string& text);
  void SetFromMessage(const tListMessage& message);
  void SetBrowser(browsers::tZnBrowser* browser);
  // Takes the desk-menu item over for the log (none: nothing).
  void SetDeskmenuItem(const dialogs::tDeskMenuItemRec* item);

  uint16_t Code = kListRunnerFlags;
  void* Slot = nullptr;
  uint8_t* DataSeg = nullptr;
  size_t DataSize = 0;
  browsers::tZnBrowser* Browser = nullptr;
  std::string TableName;
  std::string ProgramFile;
  std::string Params;
  cellui::tAbsExportProtocoler* Log = nullptr;

 protected:
  // The host object's id in the program's handle table (0 when none).
  uint32_t ObjectId(core::TObject* object);
  bool ResultWanted() const;
  std::string ResultName() const;

 private:
  void PutObject(size_t offset, core::TObject* object);
  void PutLong(size_t offset, int32_t value);
  void ShowResult(const std::string& file);
  void BrowserClosed(core::tEventCall& call);
  std::function<uint32_t(core::TObject*)> object_id_;
  core::tSObject* params_text_ = nullptr;
};

// The program's path: a name that names a drive or starts with a separator as it is, any
// other relative to the current database's folder.
std::string DBPathName(std::string_view name);

// Asks for a launcher, sets it up, runs it and frees it; the runner's errors pass out after.
void ExecuteListEx(const std::string& program, const std::string& params, const tListMessage& message,
                   const dialogs::tDeskMenuItemRec* item);

void InitListLauncher();
void DoneListLauncher();

}  // namespace print_top

#endif  // PRINT_TOP_LIST_LAUNCHER_H_
