// The queue of pending messages of the console base.
#include "core/console_base.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace core {

VT_DEFINE_CLASS(tConsole, TObject, 0)

tConsole::tConsole() : pending_(new tList) {
  pending_->Duplicates = dupAccept;
  pending_->MultiThread = true;
}

void tConsole::Done() {
  DisposeObject(pending_);
}

void tConsole::SetAppPending(const tPendingMessage& message) {
  // Items without a type are raw blocks, freed as such.
  void* block = std::malloc(sizeof(tPendingMessage));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &message, sizeof message);
  try {
    pending_->Add(block);
  } catch (...) {
    std::free(block);
    throw;
  }
}

void tConsole::GetAppPending(tPendingMessage& message) {
  if (!PendingAvailable()) {
    message.Msg = 0;
    return;
  }
  int32_t last = pending_->Count() - 1;
  std::memcpy(&message, pending_->Get(last), sizeof message);
  pending_->AtFree(last);
}

}  // namespace core
