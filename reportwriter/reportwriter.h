// The report writer, an umbrella of the headers upper layers include: the report-form model,
// its files, the ancestors' parameters of node requests and the group-total check, the
// conversion of old formulas, the executor with its pictures embedder, the database and the
// in-memory data providers. InitReportWriter registers the stream types; call it after the
// requests.
#ifndef REPORTWRITER_REPORTWRITER_H_
#define REPORTWRITER_REPORTWRITER_H_

#include "reportwriter/char_table.h"
#include "reportwriter/column_browser.h"
#include "reportwriter/db_provider.h"
#include "reportwriter/embed_binary.h"
#include "reportwriter/field_dialog.h"
#include "reportwriter/field_dialogs.h"
#include "reportwriter/formula_cvt.h"
#include "reportwriter/func_list.h"
#include "reportwriter/func_list_window.h"
#include "reportwriter/memory_provider.h"
#include "reportwriter/node_editor.h"
#include "reportwriter/node_refs.h"
#include "reportwriter/py_engine.h"
#include "reportwriter/report_editor.h"
#include "reportwriter/rwf_file.h"
#include "reportwriter/rwf_launch.h"
#include "reportwriter/rwf_exec.h"
#include "reportwriter/rwf_model.h"

namespace reportwriter {

// Only the first of several starts does anything; each start is matched by one
// DoneReportWriter.
void InitReportWriter();
void DoneReportWriter();

}  // namespace reportwriter

#endif  // REPORTWRITER_REPORTWRITER_H_
