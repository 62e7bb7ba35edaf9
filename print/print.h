// Print output, an umbrella of the headers upper layers include: the paginated document.
#ifndef PRINT_PRINT_H_
#define PRINT_PRINT_H_

#include "print/document.h"
#include "print/pictures.h"
#include "print/printer.h"
#include "print/cups_back_end.h"
#include "print/render.h"
#include "print/pdf_pages.h"

#endif  // PRINT_PRINT_H_
