// Browser preparation from stored descriptions ("PrepBrw|" + a name, objects kept as the
// program's resources of type 55): further tables joined into the browser's data, column
// titles, the columns shown and their widths, the block-cursor mode and the window sized to
// the result, applied once per browser. Included by browsers/browsers.h; use that header.
//
// Stored forms, little-endian:
//   tShowListItem (45809): field name (short string), width (1; 0 keeps the field's).
//   tPrepBrwInfo (45810): merge items, column titles (string collections), show items (a
//     collection of tShowListItem), each an object or nil; the block-cursor mode (signed 32).
#ifndef BROWSERS_PREP_BRW_H_
#define BROWSERS_PREP_BRW_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "browsers/zn_browser.h"
#include "core/collections.h"

namespace browsers {

inline constexpr const char* kPrepBrwPrefix = "PrepBrw|";
// The attribute of a prepared browser.
inline constexpr const char* kAttrPrepared = "8MM3XOBRQ";
// The message that sets a browser's block-cursor mode (Extra: the int32_t mode).
inline constexpr uint16_t kMsgSetBlockCursor = 29773;
// Asked of the application (data: tEvent_EnableChangeRec).
inline constexpr const char* kEvEnableChangeRec = "JBQNT509S";
struct tEvent_EnableChangeRec {
  dblayer::tIARecord* Record = nullptr;
  int Operation = 0;
  uint8_t Allowed = 1;
};

class tShowListItem : public core::tSObject {
  VT_CLASS(tShowListItem)
 public:
  tShowListItem() = default;
  tShowListItem(std::string name, uint8_t width) : Name(std::move(name)), Width(width) {}
  int16_t StoreID() const override { return int16_t(45809); }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;

  std::string Name;
  uint8_t Width = 0;
};

class tPrepBrwInfo : public core::tSObject {
  VT_CLASS(tPrepBrwInfo)
 public:
  tPrepBrwInfo() = default;
  ~tPrepBrwInfo() override;
  int16_t StoreID() const override { return int16_t(45810); }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;

  core::tStringCollection* MergeItems = nullptr;  // owned; "[qualifier^]field~[field^]table[:alias]"
  core::tStringCollection* Titles = nullptr;      // owned; "field NUL title"
  core::tCollection* ShowItems = nullptr;         // owned; tShowListItem
  int32_t BlockCursor = 0;
};

// "qualifier^field", or the field alone without a qualifier; and back.
std::string QualifiedName(std::string_view qualifier, std::string_view field);
void ParseQualifiedName(std::string_view name, std::string& qualifier, std::string& field);

// The description of that name from the program's resources; none when missing (the caller
// owns it).
tPrepBrwInfo* GetPrepBrwItem(std::string_view name);
bool IsBrowserPrepared(tZnBrowser* browser);
// Prepares the browser from "PrepBrw|" + name; false when it was prepared already or there is
// no such description.
bool PrepareBrowserAs(tZnBrowser* browser, std::string_view name);
// The same from a description at hand.
void PrepareBrowser(tZnBrowser* browser, tPrepBrwInfo& info);
// Sizes a window made to fit its browser to the browser's lines and width.
void ResetWindowSize(tZnBrowser* browser);
void SetBlockCursor(tZnBrowser* browser, int32_t mode);
// Marks every field of the record as not shown.
void HideFields(dblayer::tIARecord* record);
// Whether the application lets the record be changed by the operation.
bool EnableChangeRec(dblayer::tIARecord* record, int operation);
// Whether the main database describes the table and the session may use it (its access
// level at least the session's, as DynBrowserServices().AccessLevel gives it).
bool SubAccessible(std::string_view table);

}  // namespace browsers

#endif  // BROWSERS_PREP_BRW_H_
