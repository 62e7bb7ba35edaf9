// Viewing an outside file named in a record: the viewer program of the table (from the table
// "MultiDef") started with the file as its one argument, the browser waiting until it ends.
// Included by browsers/browsers.h; use that header.
#ifndef BROWSERS_MULTIMEDIA_H_
#define BROWSERS_MULTIMEDIA_H_

#include "browsers/zn_browser.h"

namespace browsers {

inline constexpr uint16_t cmBrwMultiMedia = 1580;
inline constexpr const char* kMultiDefTable = "MultiDef";
inline constexpr const char* kMultiFileField = "mmFileName";
inline constexpr const char* kMultiSubField = "mmSubName";
inline constexpr const char* kMultiCodeField = "КодМульти";
inline constexpr const char* kMsgNoPhotoFile =
    "Просмотр невозможен!\rНе найден файл фотографии.\rПроверьте правильность задания пути к "
    "файлу и наличие его на диске!";
inline constexpr const char* kMsgCannotRun = "Невозможно выполнить команду\r\n\"%s\".";

// Shows the current record's file with its table's viewer. Nothing without records, without
// the field or without a viewer; a missing file shows the warning, a viewer that is no regular
// executable or does not start shows that the command cannot run. Names come from records a
// user may edit: they are never given to a shell, the file is one absolute argument, and a
// relative name is taken in the database's folder. Answers whether the viewer ran.
bool ExecMultiMedia(tZnBrowser* browser);
// The same for the record the table holds now.
bool ViewRecordFile(dblayer::tTable* table);

}  // namespace browsers

#endif  // BROWSERS_MULTIMEDIA_H_
