// Template elements read back from a stream: the template's fields and children, the field
// names of the database-field elements, a value list with its linked-table child. The first
// byte chooses the class; the rest is the stream.
#include <cstdint>

#include "core/exceptions.h"
#include "dialogs/dialogs.h"
#include "dialogs/template_fields.h"
#include "fuzz/core_support.h"
#include "fuzz/dialog_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  fuzz::StartDialogs();
  if (size == 0) return 0;
  auto stream = fuzz::StreamOf(data + 1, size - 1);
  core::tSObject* element = nullptr;
  switch (data[0] % 4) {
    case 0: element = new dialogs::tVTemplate(); break;
    case 1: element = new dialogs::tDBField(); break;
    case 2: element = new dialogs::tNonUniqueQuality(); break;
    default: element = new dialogs::tQuality(); break;
  }
  try {
    element->Load(*stream);
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  core::DisposeObject(element);
  return 0;
}
