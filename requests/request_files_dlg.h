// The load/save dialog of request files, and the two commands of the request editors built on
// it: store the current request under a name, load a named request in place of the current one
// or merged into it.
#ifndef REQUESTS_REQUEST_FILES_DLG_H_
#define REQUESTS_REQUEST_FILES_DLG_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "dialogs/dialogs.h"
#include "requests/request_tree.h"

namespace requests {

enum : uint8_t { kLsSave = 0, kLsLoad = 1 };
// The load mode's choice: the loaded request replaces the current one, or is merged into it.
enum : uint16_t { kLsReplace = 0, kLsAdd = 1 };
// Commands of the request list: delete the chosen request, give it a new name.
enum : uint16_t { cmDelReq = 318, cmEditReqName = 1520 };

// The file chooser of the file-name input. The name stays as typed (never upper-cased): the
// platform finds a file case-insensitively.
class tFileChoice : public dialogs::TAbstractSense {
  VT_CLASS(tFileChoice)
 public:
  tFileChoice() = default;
  tFileChoice(const cellui::tRect& bounds, dialogs::TSenseInput* field);
  // Makes the typed name whole against the current folder and trims it.
  bool DoGetSense(const void* key) override;
  // The platform's open-file dialog over "*" + the typed name's extension; a chosen name goes
  // into the input and the answer is 10, else 11.
  void DoInsertBrWindow(uint16_t& command) override;
};

class tLSDialog : public dialogs::tDialogCont {
  VT_CLASS(tLSDialog)
 public:
  tLSDialog() = default;
  tLSDialog(uint8_t mode, std::string_view file_name, std::string_view request_name);
  void HandleEvent(cellui::TEvent& e) override;
  // The accept check: a valid file name (an existing file for loading) and a request name (one
  // of the file's for loading).
  bool WorkMitExit() override;

  std::string FileName() const;
  std::string RequestName() const;
  uint16_t AddMode() const;
  const std::vector<std::string>& Names() const { return names_; }
  int Chosen() const;

  // Reads the names of the file now named; a missing file empties the list and focuses the
  // file-name input.
  void ReInitLBR();
  // The list's commands on the chosen request.
  void DelReq();
  void EditName();

 private:
  void ShowNames(int chosen);

  uint8_t mode_ = kLsSave;
  std::string read_file_;
  std::vector<std::string> names_;
  dialogs::TSenseInput* file_line_ = nullptr;
  tFileChoice* file_choice_ = nullptr;
  dialogs::TListSense* list_ = nullptr;
  cellui::tLabel* list_label_ = nullptr;
  cellui::tRadioButtons* add_ = nullptr;
};

// Runs the dialog; false unless accepted. The names and (load mode) the choice come back.
bool ExecLSDialog(uint8_t mode, std::string& file_name, std::string& request_name, uint16_t& add);

// Stores the request (none, a root, or a sub-request turned into a root for the time).
void PutRequest(core::tSObject* request);
void DoPutRequest(tRootReq* root);
// The loaded request combined with the current one (none: the loaded one), nil when cancelled.
// The current request is left to the caller. `accept`, when given, sees the request as it was
// stored, before it is moved to the current request's table or merged: false frees it and
// loads nothing.
tRequest* GetRequest(tRequest* current, const std::function<bool(tRootReq& stored)>& accept = {});

}  // namespace requests

#endif  // REQUESTS_REQUEST_FILES_DLG_H_
