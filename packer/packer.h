// The packing utility's public header: the application (vetlan_app.h) that tools/vetlan starts
// and the current database its commands work on (current_database.h). The packer, its options,
// the run driver and the converters are the library's own.
#ifndef PACKER_PACKER_H_
#define PACKER_PACKER_H_

#include "packer/current_database.h"
#include "packer/vetlan_app.h"

#endif  // PACKER_PACKER_H_
