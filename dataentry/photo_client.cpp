// The image application as a child process spoken to over a socket pair.
#include "dataentry/photo_client.h"

#include <memory>
#include <utility>

#include "core/code_pages.h"
#include "core/format.h"
#include "core/program_log.h"
#include "core/system_hooks.h"
#include "platform/env.h"
#include "platform/last_error.h"

namespace dataentry {

namespace {

// The one application of the program.
struct tImageApp {
  // Stays 0 until a process has really been started; ReleasePhotoApp stops a process only when
  // this is above 0.
  platform::ProcessId pid = 0;
  platform::FileHandle socket = platform::kInvalidHandle;
  std::string inbox;  // bytes received and not yet taken as a message
};
// Shared by every TPhotoClient, so releasing it ends the connection for all of them. Apart from
// the failure path of start(), it is set only once the application's hello has been accepted.
std::unique_ptr<tImageApp> g_app;

constexpr uint16_t kErrorBox = 0x0402;
// A queue that never empties would keep the program in one fetch.
constexpr size_t kMaxNoticesAtOnce = 10000;

// Only kFrame fills the body; each of the other three leaves its reason in `why`, and Call treats
// them alike as a lost peer.
enum class tGot { kFrame, kTimeout, kEnded, kBad };

// The next message, waiting up to 20 seconds: in the system where the clock is real, else in
// steps of sleep on the clock.
tGot ReadFrame(tImageApp& app, std::string* body, std::string* why) {
  platform::Env& env = platform::GetEnv();
  const uint64_t begin = env.MonotonicMillis();
  for (;;) {
    // One receive may bring part of a message or several, so the inbox is examined before more is
    // read. With a length of 12, nothing is taken until 16 bytes are there; those 16 are then
    // removed and any bytes after them wait for the next call.
    if (app.inbox.size() >= 4) {
      uint32_t n = 0;
      if (!ReadFrameLength(std::string_view(app.inbox).substr(0, 4), &n, why)) return tGot::kBad;
      if (app.inbox.size() >= size_t(n) + 4) {
        body->assign(app.inbox, 4, n);
        app.inbox.erase(0, size_t(n) + 4);
        return tGot::kFrame;
      }
    }
    // Checked after the inbox, so a message that is already complete is returned even when the
    // time has run out.
    if (env.MonotonicMillis() - begin >= kPhotoWaitMillis) {
      *why = kMsgNoAnswer;
      return tGot::kTimeout;
    }
    const bool real = env.RealTime();
    char buffer[4096];
    size_t done = 0;
    if (env.ReceiveSocket(app.socket, buffer, sizeof buffer, real ? kPhotoWaitStep : 0, &done) != 0) {
      *why = kMsgAppEnded;
      return tGot::kEnded;
    }
    if (done > 0) app.inbox.append(buffer, done);
    else if (!real) env.SleepMillis(kPhotoWaitStep);
  }
}

std::string ServiceError(const std::string& text) {
  return core::Format(kMsgServiceError, kPhotoServiceTitle, text.c_str());
}

// The final separator is kept, so a file name can be appended directly: "a/b.exe" gives "a/". A
// bare name gives an empty string.
std::string FolderOf(const std::string& name) {
  const size_t at = name.find_last_of("/\\");
  return at == std::string::npos ? std::string() : name.substr(0, at + 1);
}

}  // namespace

std::string& PhotoAppProgram() {
  static std::string program;
  return program;
}

std::vector<std::string>& PhotoAppArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

std::string PhotoAppProgramName() {
  if (!PhotoAppProgram().empty()) return PhotoAppProgram();
  return FolderOf(platform::GetEnv().ProgramFilePath()) + "Vimora.exe";
}

bool PhotoAppRunning() { return g_app != nullptr; }

// Does nothing without an application. The global is emptied first, so PhotoAppRunning() already
// answers false while the process is being stopped.
void ReleasePhotoApp() {
  if (g_app == nullptr) return;
  std::unique_ptr<tImageApp> app = std::move(g_app);
  platform::Env& env = platform::GetEnv();
  // Its input ends first, so that a sound application ends on its own.
  env.CloseFile(app->socket);
  uint32_t code = 0;
  if (app->pid > 0) env.StopProcess(app->pid, 2000, &code);
}

TPhotoClient::~TPhotoClient() {
  // ActiveSeance and CloseServer talk to the peer and may throw; an exception leaving a destructor
  // would terminate the program.
  try {
    if (session_ != -1 && ActiveSeance()) CloseServer();
  } catch (...) {
  }
}

bool TPhotoClient::start() {
  // A running application is reused without asking whether it still answers; a dead one shows up
  // in the next Call.
  if (g_app != nullptr) return true;
  platform::Env& env = platform::GetEnv();
  const std::string program = PhotoAppProgramName();
  // What registration was: the program must be an executable regular file. A bare name is
  // looked up on PATH as the start would; a name with a folder is taken as it is.
  platform::FileInfo info;
  std::string path;
  if (env.FindProgram(program, &path) != 0 || env.GetFileInfo(path, &info) != 0 || info.directory) {
    const std::string shown = core::Utf8ToOem(program);
    last_error_ = core::Format(kMsgRegisterService, shown.c_str()) + " " + kMsgFileNotFound + " " + shown;
    core::MessageBox(last_error_, kErrorBox);
    return false;
  }
  auto app = std::make_unique<tImageApp>();
  platform::FileHandle theirs = platform::kInvalidHandle;
  std::string why;
  if (env.CreateSocketPair(&app->socket, &theirs) != 0) {
    why = core::Format("%u", platform::GetLastError());
  } else {
    platform::ProcessStart child;
    child.argv = {path};
    child.argv.insert(child.argv.end(), PhotoAppArguments().begin(), PhotoAppArguments().end());
    child.input = theirs;
    child.output = theirs;
    const uint32_t rc = env.StartProcess(child, &app->pid);
    // The child has its own copy of this end. If ours stayed open, the socket would not report its
    // end when the child exits, and ReadFrame would wait out its whole time.
    env.CloseFile(theirs);
    if (rc != 0) {
      app->pid = 0;
      why = core::Format("%s: %u", core::Utf8ToOem(path).c_str(), rc);
    } else {
      // The application is up when its first message says so.
      std::string body;
      const tGot got = ReadFrame(*app, &body, &why);
      if (got == tGot::kFrame) {
        tWireReader r(body);
        const uint32_t slot = r.U32();
        const uint32_t version = r.U32();
        // End comes first because it fills `why` when the message is too short or too long. A
        // well-formed hello with the wrong slot or version leaves `why` empty, and the general
        // text below is used.
        if (r.End(&why) && slot == kSlotHello && version == kPhotoProtocolVersion) {
          g_app = std::move(app);
          return true;
        }
        if (why.empty()) why = "неизвестная версия протокола";
        why = core::Format(kMsgBadPeerMessage, why.c_str());
      } else if (got == tGot::kBad) {
        why = core::Format(kMsgBadPeerMessage, why.c_str());
      }
    }
  }
  // The half-started application is handed to the global only so that ReleasePhotoApp can close
  // its socket and stop its process, if there is one.
  g_app = std::move(app);
  ReleasePhotoApp();
  last_error_ = ServiceError(why);
  core::MessageBox(last_error_, kErrorBox);
  return false;
}

// Sends one request and waits for its answer. There are two kinds of failure: a lost or
// unintelligible peer ends the application and the session with a message box, while a refusal
// (status other than 0) only sets last_error_ and leaves both as they are.
bool TPhotoClient::Call(uint32_t slot, const tWireWriter& args, std::string* answer) {
  answer->clear();
  if (g_app == nullptr) {
    last_error_ = ServiceError(kMsgAppEnded);
    return false;
  }
  platform::Env& env = platform::GetEnv();
  std::string body = tWireWriter().U32(slot).Body() + args.Body();
  // The length counts the slot and the arguments but not itself: a slot with three U32 arguments
  // makes a body of 16 bytes and a frame of 20.
  const std::string frame = tWireWriter().U32(uint32_t(body.size())).Body() + body;
  std::string why;
  bool lost = false;
  if (env.SendSocket(g_app->socket, frame.data(), frame.size()) != 0) {
    why = kMsgAppEnded;
    lost = true;
  } else {
    const tGot got = ReadFrame(*g_app, &body, &why);
    if (got == tGot::kBad) why = core::Format(kMsgBadPeerMessage, why.c_str());
    lost = got != tGot::kFrame;
  }
  uint32_t status = 0;
  std::string text;
  if (!lost) {
    tWireReader r(body);
    const uint32_t echoed = r.U32();
    status = r.U32();
    // The echoed slot ties the answer to this request; a mismatch means the two sides are out of
    // step, so no later answer could be relied on.
    if (!r.Failed() && echoed != slot) {
      why = core::Format(kMsgBadPeerMessage, "ответ на другой вызов");
      lost = true;
    } else if (!r.Failed() && status != 0) {
      // A refusal carries its text and nothing more. The results of a successful answer are not
      // checked here; that is left to the caller, which knows their layout.
      text = r.Str();
      if (!r.End(&why)) {
        why = core::Format(kMsgBadPeerMessage, why.c_str());
        lost = true;
      }
    } else if (r.Failed()) {
      r.End(&why);
      why = core::Format(kMsgBadPeerMessage, why.c_str());
      lost = true;
    }
  }
  if (lost) {
    // A peer that cannot be understood is not spoken to again: the session ends with its
    // message, and the next one starts the application anew.
    ReleasePhotoApp();
    session_ = -1;
    last_error_ = ServiceError(why);
    core::MessageBox(last_error_, kErrorBox);
    return false;
  }
  if (status != 0) {
    last_error_ = ServiceError(core::Utf8ToOem(text));
    return false;
  }
  // Skips the echoed slot and the status, 4 bytes each; both are known to be present because the
  // reader has not failed.
  answer->assign(body, 8);
  return true;
}

namespace {

// The results of an answer read to their end; a fault ends the application as a bad message.
bool ResultsRead(tWireReader& r, std::string* last_error, int32_t* session) {
  std::string why;
  if (r.End(&why)) return true;
  ReleasePhotoApp();
  *session = -1;
  *last_error = core::Format(kMsgServiceError, kPhotoServiceTitle,
                             core::Format(kMsgBadPeerMessage, why.c_str()).c_str());
  core::MessageBox(*last_error, kErrorBox);
  return false;
}

}  // namespace

bool TPhotoClient::CallU32(uint32_t slot, uint32_t* out) {
  *out = 0;
  std::string answer;
  if (!Call(slot, tWireWriter(), &answer)) return false;
  tWireReader r(answer);
  *out = r.U32();
  // Bytes left over after the one number count as a bad message too, and end the application.
  return ResultsRead(r, &last_error_, &session_);
}

bool TPhotoClient::StartSeance() {
  notices_.clear();
  if (!start()) return false;
  std::string answer;
  if (!Call(kSlotStartSession, tWireWriter(), &answer)) return false;
  uint32_t number = 0;
  if (!CallU32(kSlotSessionNumber, &number)) return false;
  // Set before ActivateServer, which asks for the window only within a session. That call can lose
  // the peer and reset the number to -1, hence the check in the return.
  session_ = int32_t(number);
  ActivateServer();
  return session_ != -1;
}

// More than a query: it asks the application each time and forgets the session when the answer is
// no. The number is compared because the application is shared and its open session may not be
// this client's. If either question fails, the application is released.
bool TPhotoClient::ActiveSeance() {
  bool active = false;
  uint32_t open = 0;
  uint32_t number = 0;
  if (session_ != -1 && g_app != nullptr && CallU32(kSlotSessionActive, &open) &&
      CallU32(kSlotSessionNumber, &number))
    active = open == 1 && int32_t(number) == session_;
  else if (session_ != -1)
    ReleasePhotoApp();
  if (!active) session_ = -1;
  return active;
}

bool TPhotoClient::QueryEndSeance() {
  // With no session nothing stands in the way, so the answer is true; a failed question below
  // counts as a refusal.
  if (!ActiveSeance()) return true;
  uint32_t may = 0;
  return CallU32(kSlotQueryEndSession, &may) && may == 1;
}

// Ends the session but leaves the application running for the next StartSeance, unlike
// CloseServer. The number is forgotten even when the call fails.
bool TPhotoClient::EndSeance() {
  if (!ActiveSeance()) return false;
  std::string answer;
  const bool done = Call(kSlotEndSession, tWireWriter(), &answer);
  session_ = -1;
  return done;
}

bool TPhotoClient::CloseServer() {
  if (!ActiveSeance()) return false;
  std::string answer;
  const bool done = Call(kSlotCloseServer, tWireWriter(), &answer);
  session_ = -1;
  // Done whatever the application answered, so the process does not outlive this call once the
  // session was found active.
  ReleasePhotoApp();
  return done;
}

bool TPhotoClient::ActivateServer() {
  if (g_app == nullptr) return false;
  std::string answer;
  if (!Call(kSlotActivate, tWireWriter(), &answer)) return false;
  // The window would be brought forward; a terminal program has none to bring.
  uint32_t window = 0;
  // The result is not used and does not change the answer, but a peer lost here still resets
  // session_.
  if (session_ != -1) CallU32(kSlotWindow, &window);
  return true;
}

bool TPhotoClient::SendPhotoSetup(uint16_t options) {
  std::string answer;
  return Call(kSlotPhotoSetup,
              tWireWriter().Setup({(options & 0xFF) != 0 ? 1u : 0u, uint32_t(options >> 8)}), &answer);
}

bool TPhotoClient::SendRunParam(tVimoraParams params) {
  // `params` is a copy, so the caller's LogFolder is untouched; whatever it held is replaced by
  // the folder of this program's log, with its final separator.
  params.LogFolder = core::OemToUtf8(FolderOf(core::GetLogFileName()));
  std::string answer;
  return Call(kSlotRunParams, tWireWriter().Params(params), &answer);
}

bool TPhotoClient::Execute() {
  std::string answer;
  if (!Call(kSlotExecute, tWireWriter(), &answer)) return false;
  uint32_t window = 0;
  if (session_ != -1) CallU32(kSlotWindow, &window);
  return true;
}

bool TPhotoClient::ReceivePhotoAction(tVimoraActionInfo* action) {
  *action = {};
  std::string answer;
  if (!Call(kSlotReceiveAction, tWireWriter(), &answer)) return false;
  tWireReader r(answer);
  tVimoraActionInfo got = r.Action();
  // The flag follows the action on the wire, so the action is read even when none was handed over.
  // False therefore means either nothing to do or a failed call.
  const uint32_t handed = r.U32();
  if (!ResultsRead(r, &last_error_, &session_)) return false;
  if (handed != 1 || got.Action == kActionNone) return false;
  *action = std::move(got);
  return true;
}

bool TPhotoClient::ConfirmPhotoAction(bool failed, uint32_t key) {
  std::string answer;
  // The flag sent is the reverse of `failed`: 1 reports success, 0 failure.
  return Call(kSlotConfirmAction, tWireWriter().U32(failed ? 0 : 1).U32(0).U32(key), &answer);
}

bool TPhotoClient::ReceiveExportInfo() {
  // Fetches until the application hands over no more, a call fails or the limit is reached.
  // Notices are added to those not yet confirmed, so the result can be true when nothing new came.
  for (size_t i = 0; i < kMaxNoticesAtOnce; ++i) {
    std::string answer;
    if (!Call(kSlotReceiveExport, tWireWriter(), &answer)) break;
    tWireReader r(answer);
    tVimoraExportInfo got = r.Export();
    const uint32_t handed = r.U32();
    if (!ResultsRead(r, &last_error_, &session_) || handed != 1) break;
    notices_.push_back(std::move(got));
  }
  return !notices_.empty();
}

bool TPhotoClient::GetExportInfo(size_t index, tVimoraExportInfo* info) const {
  if (index >= notices_.size()) return false;
  *info = notices_[index];
  return true;
}

void TPhotoClient::ConfirmResume(size_t index) {
  // Later notices move down by one: after removing index 0, the former index 1 is found at 0. A
  // loop that confirms as it goes must not advance past it. An index out of range is ignored.
  if (index < notices_.size()) notices_.erase(notices_.begin() + ptrdiff_t(index));
}

}  // namespace dataentry
