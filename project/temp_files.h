// Temporary files and free space: the eraser that empties the program's temporary directory
// of everything not in use, writing the protocol "tempfile.log" in the current directory, and
// the checks of the free space on the start drive and on the database's drive against two
// configuration fields (kilobytes; 0 switches a check off).
//
// The eraser never follows a symbolic link: a link is left where it is and protocolled as a
// failure, so nothing outside the directory it was given is touched.
#ifndef PROJECT_TEMP_FILES_H_
#define PROJECT_TEMP_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/sobject.h"
#include "platform/env.h"

namespace project {

inline constexpr const char* kEvDeleteTempFiles = "1JTVVUUP";  // tEvent_DeleteTempFiles
inline constexpr const char* kTempProtocolName = "tempfile.log";
inline constexpr const char* kFreeOnStation = "МестоНаСт.";
inline constexpr const char* kFreeOnDatabase = "МестоНаБД";

class tTempFileEraser;

struct tEvent_DeleteTempFiles {
  std::string Directory;
  tTempFileEraser* Eraser = nullptr;
};

class tTempFileEraser : public core::tSObject {
  VT_CLASS(tTempFileEraser)
 public:
  // Opens the protocol (appending) and writes the header.
  tTempFileEraser();
  // Writes the closing lines and closes the protocol.
  ~tTempFileEraser() override;

  // "1JTVVUUP"; the default writes the directory's line and clears it.
  void ClearDirectory(std::string_view directory);
  void ClearDir(const std::string& directory);
  void FileAction(const std::string& file);
  void Header();
  // Appends a line (CP866) and CR LF.
  void Protocol(std::string_view line);
  static std::string ProtocolName() { return kTempProtocolName; }

 private:
  void default_Delete(core::tEventCall& call);
  platform::FileHandle log_ = platform::kInvalidHandle;
  std::string engine_temp_;  // the engine's own temporary directory, native, or empty
};

// The command: asks, clears the program's temporary directory and, with `show`, says so.
void DeleteTempFiles(bool show);

// Adds the two free-space fields to the configuration record being defined.
void AddFreeSpaceFld(core::tEventCall& call);
void CheckFreeSpaceOnStation();
void CheckFreeSpaceOnDBDrive(std::string_view database_path);

void InitTempFiles();
void DoneTempFiles();

}  // namespace project

#endif  // PROJECT_TEMP_FILES_H_
