// Named-item files (the layout of a Windows resource file): every item's type, name and
// header read when the file is opened, then each item's data through the work stream.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/named_item_file.h"
#include "fuzz/core_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  core::tResFile* file = nullptr;
  try {
    // Direct: the stream itself is the work stream, read only.
    file = new core::tResFile(fuzz::StreamOf(data, size).release(), true);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < file->Count() && i < 16; ++i) {
      const core::tResItem& item = file->ItemAt(i);
      const std::string name(item.NameText());
      core::tStream* s = file->GetLoad(name);
      if (s == nullptr) continue;
      bytes.resize(std::min<uint32_t>(item.DataSize, 1 << 16));
      s->ReadRaw(bytes.data(), bytes.size());
    }
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  core::tSObject* object = file;
  fuzz::Free(object);
  return 0;
}
