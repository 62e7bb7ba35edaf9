// The project's identity: the version record of the running program and the names taken from
// it. A Linux program file has no version resource, so the program registers its record,
// written in its own sources, before the core initialises.
#ifndef CORE_PROJECT_INFO_H_
#define CORE_PROJECT_INFO_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// A program's version information; texts are CP866.
struct TFileVersionInfo {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t release = 0;
  uint16_t build = 0;
  std::string internal_name;     // "InternalName"
  std::string description;       // "FileDescription"
  std::string build_date;        // "Дата сборки"
  std::string project_name;      // "Имя проекта"
  std::string company;           // "CompanyName"
  std::string legal_notice;      // "LegalCopyright"
  std::string stored_file_name;  // "OriginalFilename"
  std::string file_version;      // "FileVersion"
  std::string product_name;      // "ProductName"
  std::string product_version;   // "ProductVersion"
};

// The running program's version record; call before InitSystemInfo.
void RegisterProgramVersionInfo(const TFileVersionInfo& info);
// Forgets the registered record, as if the program carried none.
void ClearProgramVersionInfo();

// True, with the record, when the file is the running program's own file and it registered
// its version information; false with a cleared record otherwise.
bool GetFileVerInfo(std::string_view file_name, TFileVersionInfo& info);

// Reads the program's record, filling the defaults: without version information the internal
// name is the program file's name without extension and the description that name; an empty
// stored file name becomes the program file's name. Run by InitSystemInfo.
void PrepareProjectInfo();
void ClearProjectInfo();

void ProjectVersionInfo(TFileVersionInfo& info);
// The internal name.
std::string ProjectName();
// The stored file name without its extension.
std::string ProjectFileName();

}  // namespace core

#endif  // CORE_PROJECT_INFO_H_
