// The background packer of a database: its shared utilities and one packing run with its
// protocol.
#ifndef PACKER_PACKER_H_
#define PACKER_PACKER_H_

#include "packer/db_packer.h"
#include "packer/old_bin_data.h"
#include "packer/record_convertor.h"
#include "packer/table_convertor.h"
#include "packer/pack_utils.h"

#endif  // PACKER_PACKER_H_
