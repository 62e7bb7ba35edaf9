// libzip and libxml2, which template reports and form data need, are bound on their first call
// rather than at a program's start (platform/lazy_library.h; the functions are listed in
// libzip.symbols and libxml2.symbols).
#ifndef PRINT_TEMPLATE_LIBRARIES_H_
#define PRINT_TEMPLATE_LIBRARIES_H_

namespace print {

// Raises EError when libzip or libxml2 cannot be loaded; the roads that use them ask first.
void RequireTemplateLibraries();
// libxml2's release of what it handed out (its `xmlFree`, a variable of the library).
void XmlFree(void* memory);

}  // namespace print

#endif  // PRINT_TEMPLATE_LIBRARIES_H_
