// The printer set-up: a dialog over the spooler's queues, the paper's orientation and the
// options a queue's jobs go with ("name=value" words: copies, media, sides ...). Included by
// print/print.h.
#ifndef PRINT_PRINTER_SETUP_H_
#define PRINT_PRINTER_SETUP_H_

#include <string>

#include "print/printer.h"

namespace print {

inline constexpr const char* kPrinterSetupTitle = "Настройка принтера";
inline constexpr const char* kMsgPrinterSetupInit =
    "Не удалось инициализировать диалог настройки принтера. Убедитесь что принтер включен и "
    "находится в режиме готовности.";

class TSPrinterSetupDialog {
 public:
  explicit TSPrinterSetupDialog(TPrinter& printer) : printer_(printer) {}
  // Shows the printer's queue, orientation and settings (a queue without settings of its own
  // shows the spooler's defaults for it). OK makes the chosen queue, its options and the
  // orientation the printer's and answers true; cancel changes nothing. No window system or
  // no queue to show raises kMsgPrinterSetupInit.
  bool Execute();

 private:
  TPrinter& printer_;
};

}  // namespace print

#endif  // PRINT_PRINTER_SETUP_H_
