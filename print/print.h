// Print output, an umbrella of the headers upper layers include: the paginated document, the
// renderers, the print markup and its parser.
#ifndef PRINT_PRINT_H_
#define PRINT_PRINT_H_

#include "print/document.h"
#include "print/pictures.h"
#include "print/printer.h"
#include "print/printer_setup.h"
#include "print/cups_back_end.h"
#include "print/render.h"
#include "print/pdf_pages.h"
#include "print/renderers.h"
#include "print/base64.h"
#include "print/markup.h"
#include "print/export_targets.h"
#include "print/export_log.h"
#include "print/browser_doc.h"
#include "print/print_unit.h"
#include "print/printer_filter.h"
#include "print/rtf_render.h"
#include "print/printer_codes.h"
#include "print/printer_exports.h"
#include "print/preview.h"
#include "print/preview_export.h"
#include "print/template_data.h"
#include "print/sheet.h"
#include "print/memory_sheet.h"
#include "print/ooxml_sheet.h"
#include "print/xls_template.h"
#include "print/rtf_template.h"
#include "print/pdf_template.h"
#include "print/template_report.h"
#include "print/result_files.h"

#endif  // PRINT_PRINT_H_
