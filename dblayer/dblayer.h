// The database object layer over the engine, an umbrella of the headers upper layers include:
// the database description and its file, typed record buffers, field values as text, value
// conversion; table objects and their handlers, the procedural field and table interface,
// selections, joins, searches by key and by date, codifiers; batch additions, transactions, the
// record change controller, binary-data storage, the station files and the clock agreement; the
// engine's start; the settings every station of an installation shares. The stored layouts, the
// compact record form, the key cache, the project views and the layer's inner helpers are its
// own. InitDbLayer registers its stream types and fills the converter table; call it after the
// core's object streams.
#ifndef DBLAYER_DBLAYER_H_
#define DBLAYER_DBLAYER_H_

#include "dblayer/batch_ops.h"
#include "dblayer/bin_data.h"
#include "dblayer/bound_record.h"
#include "dblayer/clock_sync.h"
#include "dblayer/codes.h"
#include "dblayer/codifier.h"
#include "dblayer/current_user.h"
#include "dblayer/data_changer.h"
#include "dblayer/date_select.h"
#include "dblayer/db_api.h"
#include "dblayer/db_errors.h"
#include "dblayer/db_services.h"
#include "dblayer/db_stat.h"
#include "dblayer/db_utils.h"
#include "dblayer/dbms.h"
#include "dblayer/engine_start.h"
#include "dblayer/field_text.h"
#include "dblayer/field_types.h"
#include "dblayer/join_result.h"
#include "dblayer/joiner.h"
#include "dblayer/key_in.h"
#include "dblayer/net_config.h"
#include "dblayer/record_checksum.h"
#include "dblayer/records.h"
#include "dblayer/restrictors.h"
#include "dblayer/schema.h"
#include "dblayer/schema_file.h"
#include "dblayer/settings.h"
#include "dblayer/station_file.h"
#include "dblayer/tab_select.h"
#include "dblayer/table.h"
#include "dblayer/table_access.h"
#include "dblayer/table_files.h"
#include "dblayer/table_maint.h"
#include "dblayer/temp_tables.h"
#include "dblayer/trans_man.h"
#include "dblayer/value_convert.h"
#include "dblayer/value_paths.h"
#include "dblayer/zn_table.h"

namespace dblayer {

// The layer's one start: the start-up table in its order, then the table and codifier classes.
// Only the first of several starts does anything; each start is matched by one DoneDbLayer,
// the last of which runs the units' finalisations.
void InitDbLayer();
void DoneDbLayer();

}  // namespace dblayer

#endif  // DBLAYER_DBLAYER_H_
