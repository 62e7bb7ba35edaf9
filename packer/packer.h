// The packing utility: the background packer of a database with its shared utilities and
// protocol, the packing options, the run driver with its schedule, and the application.
#ifndef PACKER_PACKER_H_
#define PACKER_PACKER_H_

#include "packer/bin_data_pack.h"
#include "packer/db_packer.h"
#include "packer/ext_convertor.h"
#include "packer/old_bin_data.h"
#include "packer/record_convertor.h"
#include "packer/table_convertor.h"
#include "packer/pack_options.h"
#include "packer/pack_utils.h"
#include "packer/run_driver.h"
#include "packer/vetlan_app.h"

#endif  // PACKER_PACKER_H_
