// "station": an engine station with transactions that reads its commands from standard
// input and answers each with one line.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/code_pages.h"
#include "engine/engine.h"
#include "tools/zntool/zntool.h"

namespace zntool {
namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t end = line.find(' ', at);
    if (at < line.size()) words.push_back(line.substr(at, end - at));
    at = end == std::string::npos ? line.size() : end;
  }
  return words;
}

void Answer(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void AnswerError(int result) {
  std::string text = core::OemToUtf8(engine::EZNException(result).Message());
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  Answer("error " + std::to_string(result) + " " + text);
}

class Station {
 public:
  ~Station() {
    if (trans_ != nullptr) engine::znFinishTransaction(trans_, 0);
    for (auto& [name, handle] : tables_) engine::amTableClose(handle);
  }

  void Run() {
    std::string line;
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      if (!Command(Words(line))) return;
      line.clear();
    }
    if (!line.empty()) Command(Words(line));
  }

 private:
  engine::tTableHandle Find(const std::string& name) {
    for (auto& [n, h] : tables_)
      if (n == name) return h;
    return nullptr;
  }

  bool Command(const std::vector<std::string>& w) {
    if (w.empty()) return true;
    const std::string& cmd = w[0];
    engine::tZnBracket bracket;
    if (cmd == "quit") return false;
    long n = 0;
    if ((cmd == "open" && (w.size() == 2 || w.size() == 3)) || (cmd == "create" && w.size() > 2)) {
      engine::tTableHandle h = nullptr;
      int r;
      if (cmd == "open") {
        long mode = 1;
        if (w.size() == 3 && !ToInt(w[2], mode)) return Bad();
        r = WordError(mode);
        if (r == 0)
          r = engine::amTableOpen(core::Utf8ToOem(w[1]), "", "", h, static_cast<uint32_t>(mode));
      } else {
        std::vector<engine::tElemDesc> fields(w.size() - 2);
        for (size_t k = 2; k < w.size(); ++k)
          if (!ParseField(w[k], fields[k - 2])) return Bad();
        r = engine::amTableCreate(core::Utf8ToOem(w[1]), "", "", h, fields, 1, "");
      }
      if (r < 0) {
        AnswerError(r);
      } else {
        tables_.emplace_back(w[1], h);
        Answer("ok");
      }
      return true;
    }
    if (cmd == "close" && w.size() == 2) {
      for (auto it = tables_.begin(); it != tables_.end(); ++it) {
        if (it->first != w[1]) continue;
        engine::amTableClose(it->second);
        tables_.erase(it);
        Answer("ok");
        return true;
      }
      return Bad();
    }
    if (cmd == "cache" && w.size() == 1) {
      std::vector<int32_t> users;
      if (const int r = engine::znCacheUsers(users); r < 0) {
        AnswerError(r);
        return true;
      }
      std::string text = "ok resources " + std::to_string(users.size()) + " users";
      for (const int32_t u : users) text += " " + std::to_string(u);
      text += " read";
      for (int k = 1; k <= 3; ++k) text += " " + std::to_string(CacheBytes(k));
      Answer(text);
      return true;
    }
    if (cmd == "translog" && w.size() == 1) {
      engine::tTableManager* tm = engine::CurrentTableManager();
      engine::tTransLog& log = tm->TransLog();
      log.LockTransLogHead();
      const int r = log.ReadTransLog();
      const std::vector<engine::tTransData> list = log.List();
      log.UnLockTransLogHead();
      if (r < 0) {
        AnswerError(r);
        return true;
      }
      Answer("ok " + std::to_string(list.size()));
      for (const engine::tTransData& t : list) {
        std::string text =
            core::OemToUtf8(t.station) + " " + std::to_string(engine::TransSequence(t.id));
        for (const std::string& name : t.tables) {
          const size_t slash = name.find_last_of("/\\");
          text += " " + core::OemToUtf8(slash == std::string::npos ? name : name.substr(slash + 1));
        }
        Answer(text);
      }
      return true;
    }
    if (cmd == "commit" || cmd == "rollback") {
      if (trans_ == nullptr) return Bad();
      const int r = engine::znFinishTransaction(trans_, cmd == "commit");
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok");
      return true;
    }
    if (cmd == "begin" && w.size() > 1) {
      std::vector<engine::tTableHandle> handles;
      for (size_t k = 1; k < w.size(); ++k) handles.push_back(Find(w[k]));
      const int r =
          engine::znStartTransaction(handles.data(), static_cast<int>(handles.size()), trans_);
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok sequence " + std::to_string(engine::TransSequence(trans_->Id())));
      return true;
    }
    if (cmd == "drop" && w.size() == 2) {
      for (auto it = tables_.begin(); it != tables_.end(); ++it) {
        if (it->first != w[1]) continue;
        engine::amTableClose(it->second);
        tables_.erase(it);
        break;
      }
      const int r = engine::znDropTable(core::Utf8ToOem(w[1]), "", "");
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok");
      return true;
    }
    if (w.size() < 2) return Bad();
    engine::tTableHandle h = Find(w[1]);
    if (h == nullptr) return Bad();
    engine::tTab& table = **h;
    if (w.size() >= 3 && ToInt(w[2], n)) {
      const bool record = cmd == "change" || cmd == "delete" || cmd == "exists";
      if (record || cmd == "batch") {
        if (int r = WordError(n, record ? engine::kZnBadRecordNumber : engine::kZnBadOperand)) {
          AnswerError(r);
          return true;
        }
      }
    }
    if (cmd == "add" && w.size() == 3) return Update(h, 0, w[2]);
    if (cmd == "append" && w.size() == 3 && ToInt(w[2], n) && n >= 0) {
      for (long k = 1; k <= n; ++k) {
        std::vector<uint8_t> record(table.RecordLength(), 0);
        AppendSource::Name(table, record.data(), k);
        const int r = engine::znRecordUpdate(h, record.data(), nullptr);
        if (r < 0) {
          AnswerError(r);
          return true;
        }
      }
      Answer("ok appended " + std::to_string(n));
      return true;
    }
    if (cmd == "batch" && w.size() == 3 && ToInt(w[2], n) && n >= 0) {
      AppendSource source{&table, 0};
      const int r = engine::znAddRecords(
          h, static_cast<uint32_t>(n), engine::kBatchRejectDuplicates, AppendSource::Fill, &source);
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok added " + std::to_string(source.made) + " rejected " + std::to_string(r));
      return true;
    }
    if (cmd == "change-all" && w.size() == 3) {
      std::unique_ptr<engine::tReqResult> result;
      int r = LiveRecords(table, result);
      ChangeSource source{&table, core::Utf8ToOem(w[2]), 0};
      if (r >= 0) r = engine::znModifyRecords(result.get(), 0, ChangeSource::Fill, &source);
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok changed " + std::to_string(source.changed));
      return true;
    }
    if (cmd == "delete-all" && w.size() == 2) {
      std::unique_ptr<engine::tReqResult> result;
      int r = LiveRecords(table, result);
      if (r >= 0) r = engine::znDeleteRecords(result.get());
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok deleted " + std::to_string(r));
      return true;
    }
    if (cmd == "scan" && w.size() == 2) {
      std::unique_ptr<engine::tReqResult> result;
      int r = LiveRecords(table, result);
      try {
        if (r == 0) r = PrintRows(*result, table, false);
      } catch (const std::exception& e) {
        r = ContextError(e);
      }
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok records " + std::to_string(r));
      return true;
    }
    if (cmd == "get" && w.size() == 3 && ToInt(w[2], n) && n > 0) {
      std::vector<uint8_t> record(table.RecordLength(), 0);
      const int r = engine::znReadRecord(nullptr, h, static_cast<uint32_t>(n), record.data());
      if (r < 0) {
        AnswerError(r);
        return true;
      }
      std::string text = "ok " + std::to_string(engine::GetU24(record.data()));
      for (int k = 1; k <= table.Fields(); ++k) text += " " + FieldText(table.Detail(k), record);
      Answer(text);
      return true;
    }
    if (cmd == "find" && w.size() == 3) {
      const std::string key = core::Utf8ToOem(w[2]);
      std::unique_ptr<engine::tReqResult> result;
      std::string numbers;
      int count = 0;
      int r = 0;
      try {
        r = MatchingRecords(h, &key, result);
        const uint32_t column = engine::ColNum(0, 0);
        if (r == 0) r = engine::amOpenResults(*result, &column, 1, 1);
        uint8_t rows[3 * 256];
        for (int32_t got;
             r == 0 && (got = engine::amReadResults(*result, rows, sizeof rows)) != 0;) {
          if (got < 0) {
            r = got;
            break;
          }
          for (int32_t at = 0; at < got; at += 3, ++count)
            numbers += " " + std::to_string(engine::GetU24(&rows[at]));
        }
      } catch (const std::exception& e) {
        r = ContextError(e);
      }
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok found " + std::to_string(count) + numbers);
      return true;
    }
    if (cmd == "change" && w.size() == 4 && ToInt(w[2], n) && n > 0) return Update(h, n, w[3]);
    if (cmd == "delete" && w.size() == 3 && ToInt(w[2], n) && n > 0) {
      const int r = engine::znRecordDelete(h, static_cast<uint32_t>(n));
      if (r < 0)
        AnswerError(r);
      else
        Answer("ok");
      return true;
    }
    if (cmd == "state" && w.size() == 2) {
      engine::tLogState disk;
      int r = table.Activate();
      if (r >= 0) r = table.ReadLogHead(disk);
      if (r < 0) {
        AnswerError(r);
        return true;
      }
      const engine::tLogState& own = table.LogState();
      char text[256];
      std::snprintf(text, sizeof text,
                    "ok total %u added %u deleted %u changed %u label %u own %u %u %u %u "
                    "trans %d cut %d",
                    disk.total, disk.added, disk.deleted, disk.changed,
                    engine::IsEmptyTransId(disk.trans_id) ? 0u : 1u, own.total, own.added,
                    own.deleted, own.changed, (table.State() & engine::kTsInTrans) ? 1 : 0,
                    (table.State() & engine::kTsTransCut) ? 1 : 0);
      Answer(text);
      return true;
    }
    if (cmd == "exists" && w.size() == 3 && ToInt(w[2], n) && n > 0) {
      engine::tLogState state;
      int r = table.Activate();
      if (r >= 0) r = engine::amLockDiffHead(table, state, false, false);
      if (r < 0) {
        AnswerError(r);
        return true;
      }
      engine::amUnlockDiffHead(table);
      uint32_t address = 0;
      r = engine::amIsRecordExist(table, state, static_cast<uint32_t>(n), address);
      if (r < 0)
        AnswerError(r);
      else if (address & 0x1000000)
        Answer("ok image " + std::to_string(address & 0xFFFFFF));
      else
        Answer("ok record " + std::to_string(address));
      return true;
    }
    return Bad();
  }

  // A field as text: a text field with its blanks and zeros cut, a 4-byte field as a number,
  // anything else in hexadecimal.
  static std::string FieldText(const engine::tElemDetail& f, const std::vector<uint8_t>& record) {
    if (f.offset + f.length > record.size()) return "?";
    const uint8_t* p = &record[f.offset];
    if (f.type == 0) {
      std::string text(reinterpret_cast<const char*>(p), f.length);
      text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
      return core::OemToUtf8(text);
    }
    if (f.length == 4) return std::to_string(engine::GetU32(p));
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (uint32_t k = 0; k < f.length; ++k) {
      hex += kHex[p[k] >> 4];
      hex += kHex[p[k] & 15];
    }
    return hex;
  }

  // The result set of the table's live records in a fresh snapshot.
  static int LiveRecords(engine::tTab& table, std::unique_ptr<engine::tReqResult>& result) {
    try {
      return engine::amCreateRecPhotoSAB(nullptr, result, table);
    } catch (const std::exception& e) {
      return ContextError(e);
    }
  }

  // A new record (number 0) or a new version of record `number` whose first field becomes
  // `text`; the other fields of a changed record stay.
  bool Update(engine::tTableHandle h, long number, const std::string& text) {
    engine::tTab& table = **h;
    std::vector<uint8_t> record(table.RecordLength(), 0);
    engine::PutU24(record.data(), static_cast<uint32_t>(number));
    std::vector<int> fields;
    if (table.Fields() > 0) {
      const engine::tElemDetail& f = table.Detail(1);
      const std::string oem = core::Utf8ToOem(text);
      std::memcpy(&record[f.offset], oem.data(), std::min<size_t>(oem.size(), f.length));
      fields.push_back(1);
    }
    const int r = engine::znRecordUpdate(h, record.data(), &fields);
    if (r < 0) {
      AnswerError(r);
    } else {
      Answer("ok record " + std::to_string(engine::GetU24(record.data())) + " image " +
             std::to_string(static_cast<uint32_t>(r) & 0xFFFFFF));
    }
    return true;
  }

  // Fills the records of a batch addition: "R1", "R2", ... in the first field.
  struct AppendSource {
    const engine::tTab* table;
    long made;
    static void Name(const engine::tTab& table, uint8_t* record, long k) {
      if (table.Fields() == 0) return;
      const engine::tElemDetail& f = table.Detail(1);
      const std::string text = "R" + std::to_string(k);
      std::memcpy(&record[f.offset], text.data(), std::min<size_t>(text.size(), f.length));
    }
    static int16_t Fill(void* user, uint8_t* record) {
      auto* self = static_cast<AppendSource*>(user);
      Name(*self->table, record, ++self->made);
      return 1;
    }
  };

  // Puts the same text into the first field of every record of a batch modification.
  struct ChangeSource {
    const engine::tTab* table;
    std::string text;
    long changed;
    static int16_t Fill(void* user, uint8_t* record) {
      auto* self = static_cast<ChangeSource*>(user);
      if (self->table->Fields() == 0) return 0;
      const engine::tElemDetail& f = self->table->Detail(1);
      std::memset(&record[f.offset], ' ', f.length);
      std::memcpy(&record[f.offset], self->text.data(),
                  std::min<size_t>(self->text.size(), f.length));
      ++self->changed;
      return 1;
    }
  };

  static bool Bad() {
    Answer("error 0 bad command");
    return true;
  }

  std::vector<std::pair<std::string, engine::tTableHandle>> tables_;
  engine::tTrans* trans_ = nullptr;
};

int RunStation(const std::string& name, const Settings& s) {
  engine::tZnContext* context = nullptr;
  engine::znCreate(context);
  engine::INIT init;
  init.time_out = static_cast<int16_t>(s.timeout);
  init.stations = static_cast<int16_t>(s.stations);
  init.trans_time_out = static_cast<uint32_t>(s.trans_timeout);
  init.mode = engine::kZnModeTransactions;
  init.temp_directory = s.temp_base;
  init.station_name = core::Utf8ToOem(name);
  init.trans_directory = s.trans_dir;
  ApplyCache(s, init);
  int r = engine::znInit(context, &init);
  if (r < 0) {
    AnswerError(r);
    engine::znShut(context);
    return std::abs(r);
  }
  Answer("ready");
  {
    Station station;
    station.Run();
  }
  engine::znShut(context);
  return 0;
}

int StationCommand(const std::string&, const Args& rest, const Settings& settings) {
  if (rest.size() != 1) return Usage("station NAME");
  return RunStation(rest[0], settings);
}

}  // namespace

const Command kStationCommands[] = {{"station", StationCommand}};
const size_t kStationCommandCount = std::size(kStationCommands);

}  // namespace zntool
