// The stub image application: its script and its answers.
#include "tools/imgstub/stub_engine.h"

#include <cstdlib>
#include <map>
#include <memory>

#include "core/code_pages.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "platform/utf8.h"

namespace imgstub {

using dataentry::tWireReader;
using dataentry::tWireWriter;

namespace {

// Just enough JSON for a script: objects, arrays, strings, numbers, true, false, null.
struct tJson {
  // A value keeps the defaults of the fields its kind doesn't use, and true is stored as number 1.
  // Num and Text can therefore read any value without looking at its kind.
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  double number = 0;
  std::string text;
  std::vector<tJson> items;
  std::map<std::string, tJson> members;
};

// Recursive descent over the text, with at_ as the one position all methods share. It moves only
// forward, so after a failure it stays near the offending byte, and Parse reports it.
class tJsonParser {
 public:
  explicit tJsonParser(std::string_view s) : s_(s) {}
  bool Parse(tJson* out, std::string* why) {
    // Space runs before the end is compared, so blanks after the value are accepted and anything
    // else is an error: "{} x" leaves at_ at 3 and gives "bad JSON at byte 3".
    if (!Value(out, 0) || (Space(), at_ != s_.size())) {
      *why = "bad JSON at byte " + std::to_string(at_);
      return false;
    }
    return true;
  }

 private:
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }
  // Blanks before the character are skipped even when it doesn't match, so callers can try one
  // character after another without calling Space.
  bool Eat(char c) {
    Space();
    if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
    return false;
  }
  bool Word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    while (at_ < s_.size() && s_[at_] != '"') {
      char c = s_[at_++];
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (at_ >= s_.size()) return false;
      c = s_[at_++];
      switch (c) {
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case '"': case '\\': case '/': out->push_back(c); break;
        // The conversion must stop four characters on, so "12G4" is refused, while "0416" gives
        // code 0x416 and is appended as the bytes D0 96. Surrogate halves are refused because
        // pairs are not joined here; a character above FFFF has to stand in the script as plain
        // UTF-8.
        case 'u': {
          if (at_ + 4 > s_.size()) return false;
          char* end = nullptr;
          const std::string hex(s_.substr(at_, 4));
          const long code = std::strtol(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4 || (code >= 0xD800 && code <= 0xDFFF)) return false;
          platform::AppendUtf8(*out, char32_t(code));
          at_ += 4;
          break;
        }
        default: return false;
      }
    }
    // Running out of text before the closing quote fails; otherwise the quote is stepped over.
    return at_ < s_.size() && s_[at_++] == '"';
  }
  // The outermost value has depth 0 and one inside 17 containers is refused, which bounds the
  // recursion on a deeply nested script. The value passed in must be fresh, since members, items
  // and text are added to what it holds.
  bool Value(tJson* v, int depth) {
    if (depth > 16) return false;
    Space();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{') {
      ++at_;
      v->kind = tJson::kObject;
      // The empty object is taken here because the loop requires a member after the brace and
      // after each comma; "{"a":1,}" is refused for that reason.
      if (Eat('}')) return true;
      do {
        std::string name;
        tJson member;
        if (!String(&name) || !Eat(':') || !Value(&member, depth + 1)) return false;
        // A repeated name replaces the earlier member.
        v->members[name] = std::move(member);
      } while (Eat(','));
      return Eat('}');
    }
    if (c == '[') {
      ++at_;
      v->kind = tJson::kArray;
      if (Eat(']')) return true;
      do {
        // The element is parsed in place. The reference holds because the nested call grows only
        // the element's own lists, not this one.
        v->items.emplace_back();
        if (!Value(&v->items.back(), depth + 1)) return false;
      } while (Eat(','));
      return Eat(']');
    }
    if (c == '"') return v->kind = tJson::kString, String(&v->text);
    if (Word("true")) return v->kind = tJson::kBool, v->number = 1, true;
    if (Word("false")) return v->kind = tJson::kBool, true;
    if (Word("null")) return true;
    // strtod needs a terminated string, which a view doesn't promise, so a short piece is copied
    // instead of the whole rest of the script.
    const std::string rest(s_.substr(at_, 40));
    char* end = nullptr;
    v->number = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str()) return false;
    v->kind = tJson::kNumber;
    at_ += size_t(end - rest.c_str());
    return true;
  }
  std::string_view s_;
  size_t at_ = 0;
};

// A missing name and a string value both give 0, so "key": "7" reads as 0.
double Num(const tJson& o, const char* name) {
  auto it = o.members.find(name);
  return it == o.members.end() ? 0 : it->second.number;
}
std::string Text(const tJson& o, const char* name) {
  auto it = o.members.find(name);
  return it == o.members.end() ? std::string() : it->second.text;
}

// Both separators count, so a name written with backslashes is cut correctly too.
std::string BaseName(const std::string& name) {
  const size_t at = name.find_last_of("/\\");
  return at == std::string::npos ? name : name.substr(at + 1);
}

}  // namespace

// The script is replaced only after the text has parsed and its root proved to be an object; on
// failure it stays as it was and why is set. Missing lists simply stay empty.
bool ParseScript(std::string_view json, tStubScript* script, std::string* why) {
  tJson root;
  if (!tJsonParser(json).Parse(&root, why)) return false;
  if (root.kind != tJson::kObject) {
    *why = "a script is one JSON object";
    return false;
  }
  *script = {};
  if (auto it = root.members.find("actions"); it != root.members.end())
    for (const tJson& a : it->second.items) {
      dataentry::tVimoraActionInfo x;
      x.Action = uint32_t(Num(a, "action"));
      x.Key = uint32_t(Num(a, "key"));
      x.FileName = Text(a, "file");
      x.Note = Text(a, "note");
      x.Kind = uint32_t(Num(a, "kind"));
      x.DateTime = Num(a, "date");
      script->actions.push_back(std::move(x));
    }
  if (auto it = root.members.find("notices"); it != root.members.end())
    for (const tJson& n : it->second.items) {
      dataentry::tVimoraExportInfo x;
      x.Kind = uint32_t(Num(n, "kind"));
      x.Key = uint32_t(Num(n, "key"));
      x.Time = uint32_t(Num(n, "time"));
      x.Success = uint32_t(Num(n, "success"));
      x.Count = uint32_t(Num(n, "count"));
      x.FileName = Text(n, "file");
      script->notices.push_back(std::move(x));
    }
  script->refuse_end = Num(root, "refuse_end") != 0;
  return true;
}

// Confirmations are counted, not matched to actions by key. An empty script is done as soon as
// execute arrives, and starting or ending a session makes this false until the next execute.
bool tStub::ScriptDone() const {
  return executing_ && next_action_ == script_.actions.size() && next_notice_ == script_.notices.size() &&
         confirmed_.size() >= script_.actions.size();
}

std::string tStub::Hello() {
  return tWireWriter().U32(dataentry::kSlotHello).U32(dataentry::kPhotoProtocolVersion).Framed();
}

// Input may come in pieces of any size: an incomplete frame waits in inbox_, and one call may
// answer several frames. With a length of 12, nothing is answered until 16 bytes are there.
std::string tStub::Feed(std::string_view bytes) {
  inbox_.append(bytes);
  std::string out;
  while (!ended_ && inbox_.size() >= 4) {
    uint32_t n = 0;
    std::string why;
    // Without a valid length the start of the next frame can't be found, so the stub ends.
    if (!dataentry::ReadFrameLength(std::string_view(inbox_).substr(0, 4), &n, &why)) {
      log_.push_back("bad call: " + why);
      ended_ = true;
      break;
    }
    if (inbox_.size() < size_t(n) + 4) break;
    const std::string body = inbox_.substr(4, n);
    inbox_.erase(0, size_t(n) + 4);
    tWireReader r(body);
    const uint32_t slot = r.U32();
    out += Answer(slot, r);
  }
  return out;
}

// The switch reads the arguments in wire order and collects results; the common tail checks the
// arguments and frames the answer, dropping the results when the check fails.
std::string tStub::Answer(uint32_t slot, tWireReader& r) {
  tWireWriter results;
  switch (slot) {
    case dataentry::kSlotStartSession: open_ = true, executing_ = false; log_.push_back("start session"); break;
    case dataentry::kSlotEndSession: open_ = false, executing_ = false; log_.push_back("end session"); break;
    case dataentry::kSlotCloseServer: open_ = false, ended_ = true; log_.push_back("close"); break;
    case dataentry::kSlotPhotoSetup: {
      const dataentry::tPhotoSetup s = r.Setup();
      log_.push_back("setup " + std::to_string(s.ConvertToJpeg) + " " + std::to_string(s.Quality));
      break;
    }
    case dataentry::kSlotRunParams: {
      // Kept beyond this call: receiving an action later needs the exchange folder.
      params_ = r.Params();
      log_.push_back("params " + std::to_string(params_.Permissions) + " " + params_.Table + " " +
                     params_.KeyField);
      if (!params_.Caption.empty()) log_.push_back("caption " + params_.Caption);
      // The photo list, read as the application reads it (the system's code page).
      std::string list;
      if (!params_.ListFile.empty() && platform::ReadWholeFile(platform::GetEnv(), params_.ListFile, &list) == 0)
        for (size_t at = 0; at < list.size();) {
          size_t end = list.find('\n', at);
          // A last line without a newline still counts, and a final newline adds no empty line.
          if (end == std::string::npos) end = list.size();
          std::string line = list.substr(at, end - at);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          log_.push_back("list " + core::OemToUtf8(line));
          at = end + 1;
        }
      break;
    }
    case dataentry::kSlotActivate: break;
    case dataentry::kSlotConfirmAction: {
      const uint32_t success = r.U32();
      // Read only to step over it, so that the next read gets the key.
      r.U32();
      const uint32_t key = r.U32();
      confirmed_.emplace_back(success, key);
      log_.push_back("confirm " + std::to_string(success) + " " + std::to_string(key));
      break;
    }
    case dataentry::kSlotQueryEndSession: results.U32(script_.refuse_end ? 0 : 1); break;
    case dataentry::kSlotReceiveAction:
      // Each action is handed out once, and only after execute. The closing 1 or 0 tells the
      // caller whether the record before it is real or an empty filler.
      if (executing_ && next_action_ < script_.actions.size()) {
        dataentry::tVimoraActionInfo a = script_.actions[next_action_++];
        if (!a.FileName.empty()) {
          const std::string to = params_.Exchange + "/" + BaseName(a.FileName);
          // The caller gets the name of the copy in the exchange folder, or the original name if
          // copying failed. The script's own entry is unchanged, as a is a copy.
          if (platform::GetEnv().CopyFile(a.FileName, to, false) == 0) a.FileName = to;
        }
        results.Action(a).U32(1);
      } else {
        results.Action({}).U32(0);
      }
      break;
    case dataentry::kSlotReceiveExport:
      if (executing_ && next_notice_ < script_.notices.size()) results.Export(script_.notices[next_notice_++]).U32(1);
      else results.Export({}).U32(0);
      break;
    case dataentry::kSlotWindow: results.U32(0); break;
    case dataentry::kSlotSessionActive: results.U32(open_ ? 1 : 0); break;
    case dataentry::kSlotExecute: executing_ = true; log_.push_back("execute"); break;
    case dataentry::kSlotSessionNumber: results.U32(number_); break;
    default:
      // Returns before the argument check, since the arguments of an unknown call can't be judged.
      return tWireWriter().U32(slot).U32(1).Str("unknown call " + std::to_string(slot)).Framed();
  }
  std::string why;
  if (!r.End(&why)) {
    log_.push_back("bad call " + std::to_string(slot));
    return tWireWriter().U32(slot).U32(1).Str("bad arguments").Framed();
  }
  tWireWriter answer;
  answer.U32(slot).U32(0);
  // The length covers slot and status, 8 bytes, plus the results: one number as result gives
  // length 12 and 16 bytes sent.
  return tWireWriter().U32(uint32_t(8 + results.Body().size())).Body() + answer.Body() + results.Body();
}

}  // namespace imgstub
