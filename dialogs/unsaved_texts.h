// Texts that can no longer be saved by asking: when a run ends with nobody to answer (the
// terminal hung up), every changed editor's text goes to a recovery file beside its file, and
// the program log says where.
#ifndef DIALOGS_UNSAVED_TEXTS_H_
#define DIALOGS_UNSAVED_TEXTS_H_

#include <string>

#include "cellui/cellui.h"

namespace dialogs {

// The recovery file's name for a text: the file's own name with ".SAV" added, or
// "UNTITLED.SAV" in the current directory for a text without a file; `n` above 0 gives the
// n-th other choice (".n.SAV") for when that name is taken.
std::string RecoveryFileName(const std::string& file_name, const std::string& directory, int n);
// Writes the text of every changed editor in the views under `root` to a new recovery file
// (never over an existing one; in the temporary directory when its own directory refuses)
// and names each one in the program log. The count of texts kept.
int KeepUnsavedTexts(cellui::tView* root);
// Installs KeepUnsavedTexts of the application as a handler of "7HQ2XN0LD"; once.
void InitUnsavedTexts();

}  // namespace dialogs

#endif  // DIALOGS_UNSAVED_TEXTS_H_
