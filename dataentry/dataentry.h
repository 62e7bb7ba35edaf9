// Data entry's public header: the record dialog, the dialog changer and the project's changers,
// and the unit's start. Upper layers and programs include this header.
#ifndef DATAENTRY_DATAENTRY_H_
#define DATAENTRY_DATAENTRY_H_

#include "dataentry/bin_data_changer.h"
#include "dataentry/dialog_changer.h"
#include "dataentry/folder_dialog.h"
#include "dataentry/input_dialog.h"
#include "dataentry/memo_browser.h"
#include "dataentry/photo_browser.h"
#include "dataentry/photo_client.h"
#include "dataentry/photo_driver.h"
#include "dataentry/photo_jpeg.h"
#include "dataentry/photo_proto.h"
#include "dataentry/photo_store.h"
#include "dataentry/photo_tables.h"
#include "dataentry/pick_fields.h"
#include "dataentry/project_changer.h"
#include "dataentry/project_dialog.h"
#include "dataentry/record_services.h"
#include "dataentry/request_params.h"
#include "dataentry/tech_info.h"
#include "dataentry/brw_expand.h"
#include "dataentry/row_source.h"
#include "dataentry/menu_upgrade.h"
#include "dataentry/list_values.h"
#include "dataentry/text_windows.h"
#include "dataentry/view_insertion.h"
#include "dataentry/text_bin_data_editor.h"

namespace dataentry {

// Installs the project's data changer as the layer's create-data-changer hook, the project's
// record changer as the dialogs' create-dialog-changer hook, this unit's field input builder
// and the request parameters' dialog; DoneDataEntry puts back what was there before.
void InitDataEntry();
void DoneDataEntry();

}  // namespace dataentry

#endif  // DATAENTRY_DATAENTRY_H_
