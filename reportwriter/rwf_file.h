// Report-form files (".RWF"): resource files of objects holding the form body under "STRCOL"
// and its parameter record under "PPARAM". Reading repairs the form against the database
// description: nodes that no longer match are removed, a root without a table is put on top,
// group totals that cannot work are reported; every problem text is collected once.
// Saving writes the whole file beside the old one, syncs it and puts it in its place.
#ifndef REPORTWRITER_RWF_FILE_H_
#define REPORTWRITER_RWF_FILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/owned.h"
#include "core/resource_file.h"
#include "reportwriter/rwf_model.h"

namespace reportwriter {

// The producer named in the label of new form files.
inline constexpr const char* kMakerName = "VETLAN";

// The label of a new form file.
core::tResourceLabel FormLabel();
// A resource file over the stream (taken over); a file that holds nothing yet gets the form label.
core::tResourceFile* CreateRF(core::tStream* stream);
// Creates (or empties) the file and answers its resource file.
core::tResourceFile* CreateRForm(std::string_view name);
// A resource file over a new temporary file, deleted when the file is freed.
core::tResourceFile* CreateTempRForm();
// Replaces every resource of the file with the form (and its parameter record).
void SaveRForm(core::tResourceFile* file, tFSCol* form);

// What a read found besides the form.
struct tReadResult {
  bool Mismatch = false;  // the form did not match the database description
  std::string Messages;   // the collected texts, separated by CR
};
// Reads and repairs the form of the file; none (and Mismatch) when the file holds no body.
// A damaged file raises the stream's error; so does a stored tree whose links break it.
core::Owned<tFSCol> ReadRForm(core::tResourceFile& file, tReadResult& result);
// Opens the file (read-only, or for reading and writing), reads it and names the form after it.
core::Owned<tFSCol> OpenRForm(std::string_view name, bool read_only, core::Owned<core::tResourceFile>& file,
                              tReadResult& result);
// The form of the file, refused with the system's messages when the file is missing or the form
// does not match the database.
core::Owned<tFSCol> OpenRWF(std::string_view name);
// The stored name of a file the form refers to, behind the form's folder unless it is a network
// or a drive path.
std::string SubRWFFileName(const tFSCol* form, std::string_view name);
// The bytes of the form file (a label given is kept, else the new-file label).
std::string FormFileImage(tFSCol& form, const core::tResourceLabel* label = nullptr);
// Writes the form file beside `name`, syncs it and puts it in its place; a failure leaves the old
// file whole and raises RaiseSaveError's error.
void SaveRWF(tFSCol& form, std::string_view name, const core::tResourceLabel* label = nullptr);
// Raises the file stream's error for a save of the form file `name` that failed with the
// system's code: its open error when the file could not be made there (no such folder, no
// right to write it), else its write error.
[[noreturn]] void RaiseSaveError(std::string_view name, uint32_t code);

}  // namespace reportwriter

#endif  // REPORTWRITER_RWF_FILE_H_
