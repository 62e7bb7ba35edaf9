// Request files: named requests of a database kept as stored objects in a resource file of
// objects, one request per key. Every change (store, delete, rename, pack) writes the whole
// file anew beside the old one, syncs it and puts it in the old one's place, so a failure at
// any step leaves the old file, and every request in it, as it was.
//
// Locking: a change holds the file open for reading and writing with no sharing from the
// first read to the replacement; listing and reading hold it for reading with others allowed
// to read only. Two stations therefore never interleave their changes: the second one's open
// or replacement is refused with the system's sharing error.
#ifndef REQUESTS_REQUEST_FILES_H_
#define REQUESTS_REQUEST_FILES_H_

#include <string>
#include <string_view>
#include <vector>

#include "requests/request_tree.h"

namespace requests {

// The extension of the default request file.
inline constexpr const char* kReqFileExtension = "REQ";

// The defaults of the load/save dialog: the database's folder with a trailing backslash, the
// database's name and ".REQ"; "Запрос (" + the long name of the request's table + ")". Either
// stays empty when the request (or its table) does not tell.
void GetDefaultName(std::string& file_name, std::string& request_name, tRequest* request);

// The request names the file holds, in the file's (case-blind) key order, each once; none
// when the file does not exist. A damaged file raises the core's stream error.
std::vector<std::string> ReqFileNames(std::string_view file_name);

// The request stored under the name (the caller owns it), nil when the file holds none of
// that name. Another stored class raises the logged EError of the loader.
tRootReq* ReadReqFromFile(std::string_view file_name, std::string_view request_name);

enum class tPutOutcome {
  kCreated,  // a new file holds the request
  kPacked,   // the existing file was written anew with the request
  kExists,   // a request of that name is there and replacing was not asked: nothing written
};
// Stores the root under the name. A stored form longer than a stream block allows raises the
// core's stream error before anything is written.
tPutOutcome StoreReqInFile(std::string_view file_name, std::string_view request_name,
                           tRootReq* root, bool replace);

// Deletes the named request (nothing when it is not there) and packs the file.
void DelReqFromFile(std::string_view file_name, std::string_view request_name);

enum class tRenameOutcome { kRenamed, kUnchanged, kEmptyName, kNameTaken, kMissing };
// Gives the request a new name (trimmed of blanks); the file is left as it was unless the
// answer is kRenamed.
tRenameOutcome RenameReqInFile(std::string_view file_name, std::string_view old_name,
                               std::string_view new_name);
// The message the load/save dialog shows for a refused rename, empty otherwise.
const char* RenameRefusalText(tRenameOutcome outcome);

// Writes the file anew without dead space, keeping every request and the label.
void PackReqResFile(std::string_view file_name);

}  // namespace requests

#endif  // REQUESTS_REQUEST_FILES_H_
