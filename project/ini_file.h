// tFile: the framework's own reader and writer of ini-style text files (CP866, CR LF), which
// edits the file in place through its stream: sections, items "name = value", comments from
// ';' on, and values over several lines, each but the last ending in "\". Names of sections
// and items are compared without regard to case.
//
// Editing in place moves the file's tail by the difference in blocks of 2550 bytes and moves
// the indexed positions of every section at or after the change with it.
#ifndef PROJECT_INI_FILE_H_
#define PROJECT_INI_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_stream.h"
#include "core/sobject.h"

namespace project {

class tFile : public core::tSObject {
  VT_CLASS(tFile)
 public:
  // Takes the stream over and indexes its sections.
  explicit tFile(core::tStream* stream);
  ~tFile() override;

  void Reset();
  // Makes the section current; false when absent.
  bool GetSection(std::string_view name);
  void SectionReset();
  // The next line of the current section without its comment; false at the section's end.
  bool NextLine(std::string& line);
  bool NextItem(std::string& name, std::string& value);
  // Empty value and false when absent.
  bool GetItem(std::string_view name, std::string& value);
  bool GetString(std::string_view section, std::string_view name, std::string& value);
  // Inserts the text and CR LF at the read position, which moves after it.
  void PutLine(std::string_view text);
  // Replaces the item's lines in the current section, or inserts the item at the read position.
  void PutItem(std::string_view name, std::string_view value);
  void DelItem(std::string_view name);
  // Appends the section when absent and makes it current; true also when it exists.
  bool NewSection(std::string_view name);
  bool DelSection(std::string_view name);
  // The value of an item over several lines, its lines joined with CR LF.
  std::optional<std::string> GetMemo(std::string_view name);
  // The text is cut at each CR LF; it must end with CR LF, a last piece without is left out
  // and the answer is false.
  bool PutMemo(std::string_view name, std::string_view text);

  struct Section {
    int32_t start;  // of the header line
    int32_t end;    // after the section's last byte
    std::string name;
  };
  const std::vector<Section>& Sections() const { return sections_; }

  static constexpr char kComment = ';';
  static constexpr int32_t kMoveBlock = 2550;
  static constexpr int32_t kMaxLine = 255;

 private:
  struct ItemPlace {
    int32_t start;
    int32_t end;
  };
  // Reads the raw line at pos up to `limit`; pos moves after it. False at the limit.
  bool RawLine(int32_t& pos, int32_t limit, std::string& line);
  std::optional<ItemPlace> FindItem(std::string_view name);
  // Opens (diff > 0) or closes (diff < 0) room at pos.
  void Move(int32_t pos, int32_t diff);
  void Insert(int32_t pos, std::string_view bytes);
  void Remove(int32_t pos, int32_t count);
  int IndexOf(std::string_view name) const;
  int32_t SectionEnd() const;

  core::tStream* stream_;
  std::vector<Section> sections_;
  int current_ = -1;
  int32_t pos_ = 0;
};

// Blanks and tabs off both ends.
std::string TrimIni(std::string_view text);

}  // namespace project

#endif  // PROJECT_INI_FILE_H_
