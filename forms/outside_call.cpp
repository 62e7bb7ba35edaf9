/*
 * Turns numbered operations on an untyped slot and argument into calls on a runner. Call2ProcApp
 * passes other groups to the saved handler and sends its own to Operation, which casts the
 * argument to the type that the operation implies, so the caller must pass exactly that type.
 * Create has to come first: until the slot holds a runner, the operations other than create and
 * dispose answer kOutsideNoRunner.
 */
#include "forms/outside_call.h"

#include <cstring>

#include "cellui/cellui.h"
#include "dblayer/table.h"
#include "forms/app_proc.h"

namespace forms {

namespace {

cellui::tOutsideCall g_previous = nullptr;

TAppProc*& Slot(void* slot) { return *static_cast<TAppProc**>(slot); }

template <class T>
T& Arg(void* argument) {
  return *static_cast<T*>(argument);
}

using namespace cellui;

// Object references a host puts into the data segment: the host's objects in the handle
// table, never freed by the program.
uint32_t HostObjectId(TAppProc* p, core::TObject* object) {
  if (object == nullptr) return 0;
  // A table goes under the table type, where the database routines look for tables.
  // A host's text is read through a text pointer.
  const uint8_t type = dynamic_cast<dblayer::tTable*>(object) != nullptr             ? uint8_t{vtTable}
                       : dynamic_cast<cellui::tOutsideText*>(object) != nullptr ? uint8_t{vtPChar}
                                                                                 : kRoutineObjectRef;
  // An object already entered under this type keeps its id, so asking twice does not use a second
  // slot.
  const uint32_t known = p->Objects().FindIf(type, [object](core::TObject* o) { return o == object; });
  return known != 0 ? known : p->Objects().Add(object, type, false);
}

uint16_t Operation(uint16_t operation, void* slot, void* argument) {
  if (slot == nullptr) return kOutsideNoRunner;
  TAppProc*& p = Slot(slot);
  if (operation == aafCreate) {
    if (argument == nullptr) return kOutsideNoRunner;
    try {
      // Only the pfOwnTerminal bit of the caller's flags reaches the new runner; the others need
      // aafSetFlags afterwards.
      p = new TAppProc(static_cast<uint16_t>(Arg<uint16_t>(argument) & pfOwnTerminal));
    } catch (const std::exception&) {
      p = nullptr;
      return kOutsideNoRunner;
    }
    return 0;
  }
  if (operation == aafDispose) {
    delete p;
    // The slot is emptied so that later operations answer kOutsideNoRunner; disposing an empty
    // slot also answers 0.
    p = nullptr;
    return 0;
  }
  if (p == nullptr) return kOutsideNoRunner;
  switch (operation) {
    case aafGetFlags: Arg<uint16_t>(argument) = p->Flags(); return 0;
    case aafSetFlags: p->SetFlags(Arg<uint16_t>(argument)); return 0;
    case aafLoad:
      p->LoadProgram(Arg<std::string>(argument));
      return p->ErrorCode();
    case aafCall: {
      p->ExecProgram(Arg<uint16_t>(argument));
      return p->ErrorCode();
    }
    case aafGetDS: {
      auto& ds = Arg<tOutsideDataSegment>(argument);
      // An empty segment gives a null pointer with size 0, without asking DataAt for zero bytes.
      ds.Data = p->DSSize() != 0 ? p->DataAt(0, p->DSSize()) : nullptr;
      ds.Size = p->DSSize();
      // The callback holds the bare runner pointer, so it may be called only while this runner
      // exists.
      ds.ObjectId = [p](core::TObject* object) { return HostObjectId(p, object); };
      return 0;
    }
    case aafUserWindow:
      if ((p->Flags() & pfOwnTerminal) != 0 && p->Terminal() != nullptr) {
        if (Arg<uint8_t>(argument) != 0) {
          p->Terminal()->OnVisible();
        } else {
          p->Terminal()->OffVisible();
        }
      }
      return 0;
    case aafUnLoad:
      // Unloading drops the data and the code but keeps the runner in its slot, ready for another
      // aafLoad.
      p->CreateDS(0);
      p->SetCode({});
      return p->ErrorCode();
    case aafReset:
      if (p->DSSize() != 0) std::memset(p->DataAt(0, p->DSSize()), 0, p->DSSize());
      return p->ErrorCode();
    case aafErrorInfo: {
      auto& info = Arg<tAafErrorInfo>(argument);
      info.Offset = p->ErrorOffset();
      // The caller gets the address of the runner's string, not a copy.
      info.FileName = &p->FileName();
      // The code is read before ClearError wipes it, so asking for the error also resets it.
      const uint16_t code = p->ErrorCode();
      p->ClearError();
      return code;
    }
    default: return kAafUnknownOperation;
  }
}

}  // namespace

uint16_t Call2ProcApp(uint16_t group, uint16_t operation, void* slot, void* argument) {
  if (group != cellui::kOutsideGroupRunner) {
    return g_previous != nullptr ? g_previous(group, operation, slot, argument) : cellui::kOutsideNoHandler;
  }
  // This test comes before the slot is looked at, so an unknown number gets this answer even with
  // a null slot.
  if (operation > cellui::aafErrorInfo) return kAafUnknownOperation;
  return Operation(operation, slot, argument);
}

// Just one earlier handler is remembered, so calls must alternate with UninstallProcApp.
void InstallProcApp() { g_previous = cellui::SetOutsideCallHook(Call2ProcApp); }

void UninstallProcApp() {
  cellui::SetOutsideCallHook(g_previous);
  g_previous = nullptr;
}

}  // namespace forms
