#include "forms/outside_call.h"

#include <cstring>

#include "cellui/outside_call.h"
#include "cellui/cellui.h"
#include "forms/app_proc.h"

namespace forms {

namespace {

cellui::tOutsideCall g_previous = nullptr;

TAppProc*& Slot(void* slot) { return *static_cast<TAppProc**>(slot); }

template <class T>
T& Arg(void* argument) {
  return *static_cast<T*>(argument);
}

uint16_t Operation(uint16_t operation, void* slot, void* argument) {
  if (slot == nullptr) return kAafNoRunner;
  TAppProc*& p = Slot(slot);
  if (operation == aafCreate) {
    if (argument == nullptr) return kAafNoRunner;
    try {
      p = new TAppProc(static_cast<uint16_t>(Arg<uint16_t>(argument) & pfOwnTerminal));
    } catch (const std::exception&) {
      p = nullptr;
      return kAafNoRunner;
    }
    return 0;
  }
  if (operation == aafDispose) {
    delete p;
    p = nullptr;
    return 0;
  }
  if (p == nullptr) return kAafNoRunner;
  switch (operation) {
    case aafGetFlags: Arg<uint16_t>(argument) = p->Flags(); return 0;
    case aafSetFlags: p->SetFlags(Arg<uint16_t>(argument)); return 0;
    case aafLoad: {
      const auto* s = static_cast<const uint8_t*>(argument);
      p->LoadProgram(std::string(reinterpret_cast<const char*>(s + 1), s[0]));
      return p->ErrorCode();
    }
    case aafCall: {
      p->ExecProgram(Arg<uint16_t>(argument));
      return p->ErrorCode();
    }
    case aafGetDS: Arg<uint8_t*>(argument) = p->DSSize() != 0 ? p->DataAt(0, p->DSSize()) : nullptr; return 0;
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
      p->CreateDS(0);
      p->SetCode({});
      return p->ErrorCode();
    case aafReset:
      if (p->DSSize() != 0) std::memset(p->DataAt(0, p->DSSize()), 0, p->DSSize());
      return p->ErrorCode();
    case aafErrorInfo: {
      auto& info = Arg<tAafErrorInfo>(argument);
      info.Offset = p->ErrorOffset();
      info.FileName = &p->FileName();
      const uint16_t code = p->ErrorCode();
      p->ClearError();
      return code;
    }
    default: return kAafUnknownOperation;
  }
}

}  // namespace

uint16_t Call2ProcApp(uint16_t group, uint16_t operation, void* slot, void* argument) {
  if (group != kProcAppGroup) {
    return g_previous != nullptr ? g_previous(group, operation, slot, argument) : cellui::kOutsideCallUnserved;
  }
  if (operation > aafErrorInfo) return kAafUnknownOperation;
  return Operation(operation, slot, argument);
}

std::string ShortPath(std::string_view path) {
  const size_t n = std::min<size_t>(path.size(), 255);
  std::string s(1, static_cast<char>(n));
  s.append(path.substr(0, n));
  return s;
}

void InstallProcApp() { g_previous = cellui::SetOutsideCallHook(Call2ProcApp); }

void UninstallProcApp() {
  cellui::SetOutsideCallHook(g_previous);
  g_previous = nullptr;
}

}  // namespace forms
