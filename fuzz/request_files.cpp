// Request files: the names listed, every request read, then the file packed and one request
// deleted, all over damaged bytes. Requests naming tables no database holds are loaded as not
// matching; only a clear refusal or success may come out.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "fuzz/core_support.h"
#include "fuzz/fuzz_support.h"
#include "requests/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    fuzz::StartCore();
    fuzz::StartDbLayer();
    requests::InitRequests();
    return true;
  }();
  (void)started;
  const std::string name = fuzz::FreshDir("request_files") + "/FUZZ.REQ";
  if (!fuzz::WriteWholeFile(name, data, size)) return 0;
  try {
    const std::vector<std::string> names = requests::ReqFileNames(name);
    for (const std::string& request : names) {
      try {
        core::Owned<requests::tRootReq> root(requests::ReadReqFromFile(name, request));
      } catch (const core::Exception&) {
        // A clear refusal is the answer to damaged input.
      }
    }
    requests::PackReqResFile(name);
    if (!names.empty()) requests::DelReqFromFile(name, names.front());
    (void)requests::ReqFileNames(name);
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  return 0;
}
