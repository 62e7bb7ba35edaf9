// The start of print output in a program: the three export kinds registered, the export
// master's kind menu as the producers' chooser, the logger on "6HX79CNU9", browser printouts
// through the paginated document; when the main database opens, its tables' export codes
// are read (when it keeps the log) and the export master is built anew; until then the unit's
// own master offers the kinds. Included by print/print.h.
#ifndef PRINT_PRINT_UNIT_H_
#define PRINT_PRINT_UNIT_H_

namespace print {

// After the window system's export unit (its start drops the kinds registered before);
// undone in reverse by DonePrintOutput, which takes this unit's master off.
void InitPrintOutput();
void DonePrintOutput();

}  // namespace print

#endif  // PRINT_PRINT_UNIT_H_
