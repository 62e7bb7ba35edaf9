// The photo map of a database (which object table's photos a photo table keeps) and the rules
// of photo file names: the file type's extension, the save dialog's mask, the saved name.
#ifndef DATAENTRY_PHOTO_TABLES_H_
#define DATAENTRY_PHOTO_TABLES_H_

#include <string>
#include <string_view>
#include <vector>

namespace dataentry {

// One PHOTOTAB row, trimmed: object table, photo table, link field, photo key field.
struct tPhotoSubInfo {
  std::string ObjectTable;
  std::string PhotoTable;
  std::string LinkField;
  std::string PhotoKeyField;
};

// What a table is in the map.
inline constexpr int kPhotoNotInMap = 0;
inline constexpr int kPhotoObjectTable = 1;
inline constexpr int kPhotoPhotoTable = 2;

// The entries sorted by object table name (case-sensitive, the whole text).
class tPhotoSubInfoColl {
 public:
  // False (and nothing kept) when the object table is already there.
  bool Insert(tPhotoSubInfo entry);
  // An object table first (binary search), else the first entry whose photo table is the name
  // exactly; `entry` gets it when one answers.
  int Find(std::string_view table, tPhotoSubInfo* entry) const;
  size_t Count() const { return items_.size(); }

 private:
  std::vector<tPhotoSubInfo> items_;
};

// The whole extension of the name's last part in capitals, without the dot; empty for none.
// The one rule of both the photo changer and the file type of a stored file.
std::string PhotoFileExtension(std::string_view file_name);
// The save dialog's mask for a photo's extension: "*.EXT", or "*.*" without one.
std::string PhotoSaveMask(std::string_view extension);
// The name typed in the save dialog, with "." and the extension when it has none of its own.
std::string PhotoSaveName(std::string_view typed, std::string_view extension);

}  // namespace dataentry

#endif  // DATAENTRY_PHOTO_TABLES_H_
