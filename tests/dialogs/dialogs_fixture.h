// Dialog tests: the application of the cellui tests with the dialogs unit up; errors shown
// and message boxes run are recorded instead of shown, message boxes answering OK.
#ifndef TESTS_DIALOGS_DIALOGS_FIXTURE_H_
#define TESTS_DIALOGS_DIALOGS_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../cellui/app_fixture.h"
#include "core/exceptions.h"
#include "core/memory_stream.h"
#include "core/project_info.h"
#include "dialogs/desktop_file.h"
#include "dialogs/dialogs.h"
#include "dialogs/macros.h"
#include "platform/env.h"
#include "platform/last_error.h"
#include "platform/whole_files.h"

namespace dialogs::testing_support {

using cellui::TEvent;
using cellui::tRect;
using cellui::testing_support::CommandEv;
using cellui::testing_support::Hook;
using cellui::testing_support::KeyEv;
using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kTab = 0x0F09, kShiftTab = 0x0F00,
                          kBackspace = 0x0E08, kPgUp = 0x4900, kPgDn = 0x5100;

// The key event of a typed CP866 character.
inline TEvent Char(char c) { return KeyEv(uint16_t(uint8_t(c))); }

class DialogsTest : public cellui::testing_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    InitDialogs();
    shown_ = std::make_unique<Hook>([this](core::tEventCall& call) {
      auto* p = static_cast<cellui::tEvent_ShowException*>(call.Data);
      errors.push_back(p->Error != nullptr ? p->Error->what() : "?");
      call.Handled = true;
    });
    core::InstallAppEventHandler(cellui::kEvShowException, shown_->Handler());
    boxes_ = std::make_unique<Hook>([this](core::tEventCall& call) {
      auto* p = static_cast<cellui::tEvent_ExecView*>(call.Data);
      auto* box = dynamic_cast<cellui::tGroup*>(p->View);
      std::string text;
      for (cellui::tView* v = box ? box->First() : nullptr; v != nullptr; v = v->NextView())
        if (auto* t = dynamic_cast<cellui::tStaticText*>(v)) text += t->Text;
      messages.push_back(text);
      p->Result = cellui::cmOK;
      if (!answers.empty()) {
        p->Result = answers.front();
        answers.erase(answers.begin());
      }
      call.Handled = true;
    });
    core::InstallEventHandler(app, cellui::kEvExecView, boxes_->Handler());
  }
  void TearDown() override {
    core::RemoveEventHandler(app, cellui::kEvExecView, boxes_->Handler());
    core::RemoveAppEventHandler(cellui::kEvShowException, shown_->Handler());
    AppTest::TearDown();
  }
  // A program of its own name with a macro system, as the desktop commands expect; the end
  // forgets both and the desktop services a test set.
  static void StartNamedProgram() {
    core::TFileVersionInfo info;
    info.internal_name = "ABCDEF";
    core::RegisterProgramVersionInfo(info);
    core::PrepareProjectInfo();
    MacroSystem() = new tMacroSystem();
  }
  static void EndNamedProgram() {
    delete MacroSystem();
    DesktopServices() = tDesktopServices();
    core::ClearProgramVersionInfo();
    core::ClearProjectInfo();
  }
  // Runs the dialog on the desktop over the script; a dialog left open ends with Cancel.
  uint16_t Run(cellui::tDialog* d, std::initializer_list<TEvent> events) {
    std::vector<TEvent> v(events);
    v.push_back(CommandEv(cellui::cmCancel));
    for (auto it = v.rbegin(); it != v.rend(); ++it) app->PutEvent(*it);
    uint16_t r = cellui::Desktop()->ExecView(d);
    app->Pending.clear();
    return r;
  }
  // Hands the events to a view one by one, as the dialog would.
  static void Feed(cellui::tView* v, std::initializer_list<TEvent> events) {
    for (TEvent e : events) v->HandleEvent(e);
  }
  static void Type(cellui::tView* v, std::string_view text) {
    for (char c : text) {
      TEvent e = Char(c);
      v->HandleEvent(e);
    }
  }
  static Bytes StreamBytes(core::tStream& s) {
    Bytes b(size_t(s.GetSize()));
    s.Seek(0);
    if (!b.empty()) s.ReadRaw(b.data(), b.size());
    return b;
  }
  static std::unique_ptr<core::tRamStream> StreamOf(const Bytes& b) {
    auto s = std::make_unique<core::tRamStream>(64, 1024);
    if (!b.empty()) s->WriteRaw(b.data(), b.size());
    s->Seek(0);
    return s;
  }
  // What Store writes after `skip` bytes.
  static Bytes StoredTail(cellui::tView& v, size_t skip) {
    core::tRamStream s(64, 1024);
    v.Store(s);
    Bytes all = StreamBytes(s);
    return Bytes(all.begin() + std::ptrdiff_t(std::min(skip, all.size())), all.end());
  }
  static size_t StoredSize(cellui::tView& v) {
    core::tRamStream s(64, 1024);
    v.Store(s);
    return size_t(s.GetSize());
  }

  std::vector<std::string> errors;
  std::vector<std::string> messages;
  // What the next message boxes answer, in order; OK once they run out.
  std::vector<uint16_t> answers;

 private:
  std::unique_ptr<Hook> shown_;
  std::unique_ptr<Hook> boxes_;
};

// Two names that are no regular files, over a file system that holds them as empty files: a
// FIFO, whose open would wait for a writer, and a device that never ends. As the POSIX Env
// does, an open that asks for a regular file is refused (5); any other open of the FIFO is
// counted as one that would have waited, and the device's reads give zeros until a megabyte
// has gone, so that a reader without an end still stops.
class SpecialFilesEnv : public platform::EnvWrapper {
 public:
  static constexpr const char* kFifo = "/d/PIPE";
  static constexpr const char* kDevice = "/d/ZERO";
  explicit SpecialFilesEnv(platform::Env* files) : EnvWrapper(files) {
    for (const char* name : {kFifo, kDevice}) platform::WriteWholeFile(*files, name, "");
  }
  uint32_t OpenFile(std::string_view name, const platform::OpenMode& mode,
                    platform::FileHandle* handle) override {
    const bool fifo = name == kFifo, device = name == kDevice;
    if ((fifo || device) && mode.regular_only) {
      platform::SetLastError(5);
      return 5;
    }
    if (fifo) ++waits;
    const uint32_t rc = EnvWrapper::OpenFile(name, mode, handle);
    if (rc == 0 && device) devices.push_back(*handle);
    return rc;
  }
  uint32_t ReadFile(platform::FileHandle h, void* buffer, size_t count, size_t* done) override {
    if (std::find(devices.begin(), devices.end(), h) == devices.end())
      return EnvWrapper::ReadFile(h, buffer, count, done);
    *done = std::min<size_t>(count, (size_t(1) << 20) - std::min<size_t>(device_read, 1 << 20));
    std::memset(buffer, 0, *done);
    device_read += *done;
    return 0;
  }
  uint32_t CloseFile(platform::FileHandle h) override {
    devices.erase(std::remove(devices.begin(), devices.end(), h), devices.end());
    return EnvWrapper::CloseFile(h);
  }
  int waits = 0;             // opens of the FIFO that would never have come back
  size_t device_read = 0;    // bytes read from the device
  std::vector<platform::FileHandle> devices;
};

}  // namespace dialogs::testing_support

#endif  // TESTS_DIALOGS_DIALOGS_FIXTURE_H_
