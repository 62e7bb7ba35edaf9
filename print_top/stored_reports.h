// The library's own access to the reports kept in the export log (not for upper layers).
#ifndef PRINT_TOP_STORED_REPORTS_H_
#define PRINT_TOP_STORED_REPORTS_H_

#include <cstdint>

#include "dblayer/dblayer.h"

namespace print_top {

// A new RPT_MAIN table of the main database standing on the report of the content code (the
// caller frees it); none for code 0, without the table or without that report.
dblayer::tTable* OpenStoredReport(int32_t content_code);

}  // namespace print_top

#endif  // PRINT_TOP_STORED_REPORTS_H_
