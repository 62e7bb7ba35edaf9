// The data dialogs' side of the fuzz targets: the view and dialog units started once, and
// stored dialogs written with the system's own writers for the seeds.
#ifndef FUZZ_DIALOG_SUPPORT_H_
#define FUZZ_DIALOG_SUPPORT_H_

#include <cstdint>
#include <vector>

#include "core/sobject.h"

namespace fuzz {

// The views, the basic dialogs and the data dialogs registered for streams, once per process
// (after StartCore).
void StartDialogs();
// Stored forms of a multi-page dialog with typed inputs on its pages, and of single inputs.
std::vector<std::vector<uint8_t>> DialogSeedForms();
// Frees an object read back: a view the way views are freed, anything else with Free.
void FreeLoaded(core::tSObject*& object);
// The application with its desktop on a headless 80 x 25 screen and the macro system, once
// per process (StartDialogs's registrations included, so not after it); EmptyDesktop frees
// every window an input left on it.
void StartDesktop();
void EmptyDesktop();

}  // namespace fuzz

#endif  // FUZZ_DIALOG_SUPPORT_H_
