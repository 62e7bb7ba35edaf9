// The photo map and the photo file-name rules.
#include "dataentry/photo_tables.h"

#include <algorithm>

#include "core/case_tables.h"

namespace dataentry {

// Keeps a vector ordered by object table so that lookups can use binary search, and derives
// extensions, masks and saved names from plain text. Insert puts an entry at its lower bound, and
// the first step of Find relies on that order. The name functions share nothing with the map; the
// mask and the saved name add the dot that the extension function leaves out.
bool tPhotoSubInfoColl::Insert(tPhotoSubInfo entry) {
  auto at = std::lower_bound(items_.begin(), items_.end(), entry.ObjectTable,
                             [](const tPhotoSubInfo& e, const std::string& k) { return e.ObjectTable < k; });
  if (at != items_.end() && at->ObjectTable == entry.ObjectTable) return false;
  items_.insert(at, std::move(entry));
  return true;
}

int tPhotoSubInfoColl::Find(std::string_view table, tPhotoSubInfo* entry) const {
  auto at = std::lower_bound(items_.begin(), items_.end(), table,
                             [](const tPhotoSubInfo& e, std::string_view k) { return e.ObjectTable < k; });
  if (at != items_.end() && at->ObjectTable == table) {
    if (entry != nullptr) *entry = *at;
    return kPhotoObjectTable;
  }
  // The order says nothing about photo tables, so this scan is linear; among duplicates the lowest
  // object table answers.
  for (const tPhotoSubInfo& e : items_)
    if (e.PhotoTable == table) {
      if (entry != nullptr) *entry = e;
      return kPhotoPhotoTable;
    }
  return kPhotoNotInMap;
}

std::string PhotoFileExtension(std::string_view file_name) {
  const size_t slash = file_name.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  // Searching just the last part ignores dots in folders: "a.b/photo" gives an empty text.
  const size_t dot = last.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return core::UpperCase(last.substr(dot + 1));
}

std::string PhotoSaveMask(std::string_view extension) {
  return extension.empty() ? std::string("*.*") : "*." + std::string(extension);
}

std::string PhotoSaveName(std::string_view typed, std::string_view extension) {
  std::string name(typed);
  const size_t slash = name.find_last_of("/\\");
  // A trailing dot counts too, so "photo." stays unchanged.
  const bool has_own = name.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
  if (!has_own && !extension.empty()) name += "." + std::string(extension);
  return name;
}

}  // namespace dataentry
