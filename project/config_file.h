// The project configuration file: a named-item file (type 55 items) that keeps the project
// defaults of the configuration record, the window system's screen mode, palettes and clock,
// the page settings of print output and, written by other units, the window parameters.
// Reading and writing are broadcast ("KE0XAVMK3", "KQSBH24TV") with the open file and the part:
// 0 window parameters, 1 the project configuration, 2 a configuration loaded on command.
//
// "Config record" is a block of 1603 bytes (little-endian, every other byte zero):
//   0 2 screen mode | 2, 258, 514 256 each: three palettes as short strings | 772 1 clock |
//   774 1 always 1 | 1303 1 page length (255 roll paper) | 1304 1 page feed | 1305 1 print file
// The old format (read only) is the short string of 21 characters "<project> config file"
// CR LF 1A F7 F8, cut to 21, then the block at 22, then a stored record object.
#ifndef PROJECT_CONFIG_FILE_H_
#define PROJECT_CONFIG_FILE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/named_item_file.h"

namespace project {

inline constexpr const char* kEvConfigWrite = "KQSBH24TV";
inline constexpr const char* kEvConfigRead = "KE0XAVMK3";

inline constexpr const char* kCnfFileId21 = "Kelvo project configuration file. Version 2.1.";
inline constexpr const char* kCnfFileId20 = "Kelvo project configuration file. Version 2.0.";
inline constexpr size_t kConfigBlockSize = 1603;
inline constexpr size_t kOldHeaderSize = 22;

struct tEvent_ConfigFile {
  core::tResFile* File = nullptr;
  uint8_t Part = 0;
};

// What the block keeps besides the window system's screen mode and clock.
struct tConfigBlockState {
  std::array<std::string, 3> Palettes;  // empty: the window system's own
  uint8_t PageLength = 66;              // 255 roll paper
  uint8_t PageFeed = 0;                 // 0 none, 1 at the start of a page, 2 at the end
  uint8_t PrintFileCreate = 0;          // 0 append, 1 create
};
tConfigBlockState& ConfigBlockState();

// The name the file carries as "Project name" and the messages show.
std::string ConfigProjectName();

// An existing file of an older format is converted first. A file that is positively not a
// configuration file of this project (damaged, another project's) is, with `create`, renamed
// to "<name>.bak" and made anew; without, refused. Sharing conflicts are retried, then raised.
core::tResFile* OpenConfigFile(std::string_view name, bool create);
void WriteConfig(std::string_view name, uint8_t part);
// The file must exist ("Файл %s не найден.").
void ReadConfig(std::string_view name, uint8_t part);

// -1 unknown, 0 old format, 1 version 2.0, 2 version 2.1.
int CnfFileFormat(std::string_view name);
void ConvertOldVersion(std::string_view name);
// A new file of version 2.1 with only its name and identification, written beside and put in
// place, so an existing file is replaced only by a complete one.
void CreateConfigFile(std::string_view name);
bool ValidConfigFile(core::tResFile& file);
void WriteConfigRecord(core::tResFile& file);
void ReadConfigRecord(core::tResFile& file);
void WriteProjectDefaults(core::tResFile& file);
void ReadProjectDefaults(core::tResFile& file);

// The block as the current values give it, and its application.
std::vector<uint8_t> BuildConfigBlock();
void ApplyConfigBlock(const uint8_t* block);

void InitConfigFile();
void DoneConfigFile();

}  // namespace project

#endif  // PROJECT_CONFIG_FILE_H_
