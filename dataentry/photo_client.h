// The client of the outside image application. The application is a child process named by a
// setting and started with an argument vector; its standard input and output are one end of a
// socket pair, over which the client calls it by slot and it answers (photo_proto.h). One
// application serves the whole program; a bad answer, a broken connection or 20 seconds
// without an answer end it, and the next session starts it again.
#ifndef DATAENTRY_PHOTO_CLIENT_H_
#define DATAENTRY_PHOTO_CLIENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "dataentry/photo_proto.h"

namespace dataentry {

inline constexpr const char* kMsgRegisterService = "Ошибка при регистрации сервиса \"%s\".";
inline constexpr const char* kMsgFileNotFound = "Файл не найден:";
inline constexpr const char* kMsgNoAnswer = "Приложение не ответило в течение 20 секунд";
inline constexpr const char* kMsgAppEnded = "Приложение завершило работу";
// How long the client waits for the application's start and for each answer, and its step.
inline constexpr uint32_t kPhotoWaitMillis = 20000;
inline constexpr uint32_t kPhotoWaitStep = 200;

// The image application's program: a name with a folder, or a bare name looked up on PATH;
// empty: "Vimora.exe" in the program's own folder (found with or without the ".exe").
std::string& PhotoAppProgram();
// Arguments the program is started with after its name (none by default).
std::vector<std::string>& PhotoAppArguments();
// The program the client starts: the setting or its default.
std::string PhotoAppProgramName();
// Ends the application, if it runs (at the end of the program; tests).
void ReleasePhotoApp();
// Whether the application runs (the server object exists).
bool PhotoAppRunning();

class TPhotoClient {
 public:
  TPhotoClient() = default;
  // Closes the server when a session is active.
  ~TPhotoClient();
  TPhotoClient(const TPhotoClient&) = delete;
  TPhotoClient& operator=(const TPhotoClient&) = delete;

  // Starts the application when it does not run; shows why it could not.
  bool start();
  bool StartSeance();
  bool ActiveSeance();
  bool QueryEndSeance();
  bool EndSeance();
  bool CloseServer();
  bool ActivateServer();
  // Low byte: convert to JPEG; high byte: quality.
  bool SendPhotoSetup(uint16_t options);
  // The log folder is filled here.
  bool SendRunParam(tVimoraParams params);
  bool Execute();
  bool ReceivePhotoAction(tVimoraActionInfo* action);
  bool ConfirmPhotoAction(bool failed, uint32_t key);
  bool ReceiveExportInfo();
  size_t GetExportInfoCount() const { return notices_.size(); }
  bool GetExportInfo(size_t index, tVimoraExportInfo* info) const;
  void ConfirmResume(size_t index);
  void ClearExportInfo() { notices_.clear(); }
  void AddExportInfo(const tVimoraExportInfo& info) { notices_.push_back(info); }
  // The export notice at `index`, to count its entries down as they are logged.
  tVimoraExportInfo* ExportInfoAt(size_t index) {
    return index < notices_.size() ? &notices_[index] : nullptr;
  }

  int32_t SessionNumber() const { return session_; }
  // The text of the last failure, as it was or would have been shown.
  const std::string& LastError() const { return last_error_; }

 private:
  // One call: false (with LastError) when it failed; `answer` reads the results.
  bool Call(uint32_t slot, const tWireWriter& args, std::string* answer);
  bool CallU32(uint32_t slot, uint32_t* out);
  std::vector<tVimoraExportInfo> notices_;
  int32_t session_ = -1;
  std::string last_error_;
};

}  // namespace dataentry

#endif  // DATAENTRY_PHOTO_CLIENT_H_
