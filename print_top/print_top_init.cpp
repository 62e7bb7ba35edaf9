#include "print_top/print_top.h"

namespace print_top {

void InitPrintTop() {
  InitListLauncher();
  InitPrintersConfig();
}

void DonePrintTop() {
  DonePrintersConfig();
  DoneListLauncher();
}

}  // namespace print_top
