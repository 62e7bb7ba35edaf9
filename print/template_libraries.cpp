/*
 * Loads the two libraries ahead of their use, so that a failed load becomes an error naming the
 * library and the reason, and gives libxml2's memory back through that library's own release
 * function.
 */
#include "print/template_libraries.h"

#include <string>

#include "core/core.h"
#include "platform/lazy_library.h"

extern "C" __attribute__((visibility("hidden"))) const platform::tLazyLibrary vt_lazy_libzip_library;
extern "C" __attribute__((visibility("hidden"))) const platform::tLazyLibrary vt_lazy_libxml2_library;

namespace print {

void RequireTemplateLibraries() {
  for (const platform::tLazyLibrary* library : {&vt_lazy_libzip_library, &vt_lazy_libxml2_library}) {
    if (std::string why; !platform::BindLazyLibrary(*library, &why))
      core::Raise(core::EError(core::Format("Не удалось загрузить библиотеку \"%s\": %s", library->soname, why.c_str())));
  }
}

void XmlFree(void* memory) {
  using tFree = void (*)(void*);
  // The symbol is the address of a variable holding the function pointer, hence the second
  // dereference at the call; the lookup itself runs once.
  static tFree* const release = static_cast<tFree*>(platform::LazyLibrarySymbol(vt_lazy_libxml2_library, "xmlFree"));
  if (memory != nullptr && release != nullptr) (*release)(memory);
}

}  // namespace print
