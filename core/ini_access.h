// Keys of ini files, read and written through one replaceable seam. The plain default reads
// and writes the file itself: CP866 text with CR LF, section and key names compared after
// CP866 case folding, every other line kept as it was. Project services put their own ini
// editor behind the seam later.
#ifndef CORE_INI_ACCESS_H_
#define CORE_INI_ACCESS_H_

#include <string>
#include <string_view>

namespace core {

class IniAccess {
 public:
  virtual ~IniAccess() = default;
  // False when the file, the section or the key is missing.
  virtual bool ReadKey(std::string_view file, std::string_view section, std::string_view key,
                       std::string* value) = 0;
  // False when the file cannot be written.
  virtual bool WriteKey(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value) = 0;
};

// The seam in force; never null.
IniAccess& GetIniAccess();
// Installs one (null restores the plain default) and answers the one replaced; the caller
// keeps ownership.
IniAccess* SetIniAccess(IniAccess* access);

std::string IniReadString(std::string_view file, std::string_view section, std::string_view key,
                          std::string_view default_value);
// The key's number; the default when the key is missing or not a whole number.
int32_t IniReadInteger(std::string_view file, std::string_view section, std::string_view key,
                       int32_t default_value);
bool IniWriteString(std::string_view file, std::string_view section, std::string_view key,
                    std::string_view value);

}  // namespace core

#endif  // CORE_INI_ACCESS_H_
