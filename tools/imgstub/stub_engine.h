// The stub image application's answers: it takes the client's calls as bytes and gives back the
// bytes of its answers, serving a script of actions and export notices. The program
// (main.cpp) puts it between its standard input and output; tests talk to it in the process.
#ifndef TOOLS_IMGSTUB_STUB_ENGINE_H_
#define TOOLS_IMGSTUB_STUB_ENGINE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dataentry/photo_proto.h"

namespace imgstub {

struct tStubScript {
  // Handed out one per asking once the application executes; an action's file names a
  // picture that is copied into the session's exchange folder as it is handed out ("" none).
  std::vector<dataentry::tVimoraActionInfo> actions;
  std::vector<dataentry::tVimoraExportInfo> notices;
  // The session may not end (a dialog of the application is open).
  bool refuse_end = false;
};

// Reads a script: {"actions": [{"action": 1, "key": 0, "file": "a.bmp", "note": "...",
// "kind": 2, "date": 45000.5}, ...], "notices": [{"kind": 1, "key": 1, "time": 36000000,
// "success": 1, "count": 3, "file": ""}, ...], "refuse_end": false}; false with `why`.
bool ParseScript(std::string_view json, tStubScript* script, std::string* why);

class tStub {
 public:
  explicit tStub(tStubScript script) : script_(std::move(script)) {}
  // The first message of the application: it is up.
  static std::string Hello();
  // Takes bytes of calls; answers every complete one.
  std::string Feed(std::string_view bytes);
  // Closed by the client (slot 9), or a call it could not read.
  bool Ended() const { return ended_; }
  // Every scripted action was handed out and answered, and every notice handed out.
  bool ScriptDone() const;
  // Another program takes the session over: its number changes.
  void TakeOver() { ++number_; }

  // What the client did, one line each (for the tests and the program's own log).
  const std::vector<std::string>& Log() const { return log_; }
  const dataentry::tVimoraParams& Params() const { return params_; }
  // The confirmations: success, key.
  const std::vector<std::pair<uint32_t, uint32_t>>& Confirmations() const { return confirmed_; }

 private:
  std::string Answer(uint32_t slot, dataentry::tWireReader& r);
  tStubScript script_;
  std::string inbox_;
  bool ended_ = false;
  bool open_ = false;
  bool executing_ = false;
  uint32_t number_ = 100;
  size_t next_action_ = 0;
  size_t next_notice_ = 0;
  dataentry::tVimoraParams params_;
  std::vector<std::string> log_;
  std::vector<std::pair<uint32_t, uint32_t>> confirmed_;
};

}  // namespace imgstub

#endif  // TOOLS_IMGSTUB_STUB_ENGINE_H_
