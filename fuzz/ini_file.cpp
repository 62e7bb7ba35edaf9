// Ini files: the section index built on opening, every item and value over several lines
// read, then edits in place (an item put, a section deleted) on the same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "fuzz/core_support.h"
#include "project/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  if (size > (1 << 16)) return 0;
  project::tFile* file = nullptr;
  try {
    file = new project::tFile(fuzz::StreamOf(data, size).release());
    const auto sections = file->Sections();
    std::string name, value;
    for (size_t i = 0; i < sections.size() && i < 16; ++i) {
      if (!file->GetSection(sections[i].name)) continue;
      std::vector<std::string> names;
      while (file->NextItem(name, value) && names.size() < 64) names.push_back(name);
      // A memo read starts the section over, so the names come first.
      for (const std::string& n : names) (void)file->GetMemo(n);
    }
    if (!sections.empty()) {
      file->GetSection(sections.front().name);
      file->PutItem("key", "value");
      file->PutMemo("memo", "one\r\ntwo\r\n");
      file->DelSection(sections.back().name);
    }
    file->NewSection("added");
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  core::tSObject* object = file;
  fuzz::Free(object);
  return 0;
}
