// A browser shown inside a dialog opened in a window of its own over the desktop (F5
// "Развернуть"), and the rows of the export log's RPT_OBJ that edit the record they point to.
#ifndef DATAENTRY_BRW_EXPAND_H_
#define DATAENTRY_BRW_EXPAND_H_

#include <cstdint>

#include "browsers/browsers.h"
#include "cellui/cellui.h"

namespace dataentry {

inline constexpr uint16_t cmBrwExpand = 27483;
inline constexpr uint16_t kHelpBrwExpand = 640;
inline constexpr const char* kBrwExpandStatusId = "G0FQIUY7C";

// The three steps of an expansion, sent to the browser; data tEvent_BrwExpand.
inline constexpr const char* kEvBrwExpand = "G0AOGZ3BL";
inline constexpr const char* kEvBrwExpandPrepare = "BDE1GDL75";
inline constexpr const char* kEvBrwExpandExecute = "BQ5FMK3GX";
struct tEvent_BrwExpand {
  browsers::tZnBrowser* NewBrowser = nullptr;
  cellui::tWindow* Window = nullptr;
  uint8_t Cancel = 0;
};

// True when the browser's owner is a dialog.
bool MayExpandBrw(cellui::tView* browser);

class tbhExpand : public core::tSObject {
  VT_CLASS(tbhExpand)
 public:
  tbhExpand() = default;
  explicit tbhExpand(browsers::tZnBrowser* browser);
  // Runs the three steps; the new window is freed afterwards.
  void Expand();

  browsers::tZnBrowser* Browser = nullptr;

 private:
  void hnd_BuildLocalMenu(core::tEventCall& call);
  void hnd_HandleEvent(core::tEventCall& call);
  void default_BrwExpand(core::tEventCall& call);
  void default_BrwExpandPrepare(core::tEventCall& call);
  void default_BrwExpandExecute(core::tEventCall& call);
};

// False unless the view is a record browser; gives it the expansion when it is in a dialog.
bool InstallBrwExpander(cellui::tView* view);

// On browsers of RPT_OBJ: editing a row edits the object's record ("КодТаблицы" through the
// export codes, "Св.Объект" its key) through the record's dialog changer.
class tbhRptObjEdit : public core::tSObject {
  VT_CLASS(tbhRptObjEdit)
 public:
  tbhRptObjEdit() = default;
  explicit tbhRptObjEdit(browsers::tZnBrowser* browser);

  browsers::tZnBrowser* Browser = nullptr;

 private:
  void hnd_EditRec(core::tEventCall& call);
};

}  // namespace dataentry

#endif  // DATAENTRY_BRW_EXPAND_H_
