// Print markup laid out on a renderer of fixed metrics: the parser's own messages, the
// picture and conversion errors are answers; anything else (a crash, a hang, a read past the
// text) is a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "print/print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    print::TPrintParser parser(std::make_unique<print::tRecordingRender>());
    print::LayoutMarkup(parser, text, nullptr, nullptr);
  } catch (const core::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
