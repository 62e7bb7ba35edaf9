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
#include "core/coding.h"
#include "engine/engine.h"
#include "tools/zntool/zntool.h"

namespace zntool {
namespace {

// Splits a line at blanks, a run of them counting as one: "add  T X" gives "add", "T" and "X".
// There is no quoting, so an argument cannot contain a blank, and any other character, a tab for
// instance, stays part of its word.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t end = line.find(' ', at);
    // The test is for blanks at the end of the line, where no word follows. For the last word end
    // is npos, and substr stops at the end of the line by itself.
    if (at < line.size()) words.push_back(line.substr(at, end - at));
    at = end == std::string::npos ? line.size() : end;
  }
  return words;
}

// The flush is essential: output to a pipe is buffered, and a test that waits for the answer
// before sending its next command would wait forever.
void Answer(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The engine's message can span several lines, but an answer must be a single one, so each CR and
// LF becomes a blank. The code is printed with its sign, as in "error -45 ...".
void AnswerError(int result) {
  std::string text = core::OemToUtf8(engine::EZNException(result).Message());
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  Answer("error " + std::to_string(result) + " " + text);
}

// Declared ahead because Verb holds pointers to its methods.
class Station;

// One verb of a station: the words it takes after itself, whether the first of them names a
// table open here, the help of --help, and the method that answers it.
struct Verb {
  const char* name;
  size_t min_args, max_args;  // words after the verb
  // When this is set, Command has made sure that w[1] names an open table, so the method may
  // dereference Find(w[1]) without a test.
  bool on_table;
  // A record number or a count as the second word: beyond 32 bits it is answered with this
  // engine error before anything else, never cut to its low bits; 0 none.
  int word_error;
  const char* syntax;
  const char* text;  // lines separated by '\n'
  // The words include the verb itself at w[0]; the arguments start at w[1].
  void (Station::*run)(const Args& w);
};

// No upper limit on the words: no count can exceed it.
constexpr size_t kAny = SIZE_MAX;

// The state of one session: the tables opened by name and at most one transaction. Run reads
// lines, and Command finds the verb, checks its words and calls the method, which answers through
// Answer, AnswerError or Bad.
class Station {
 public:
  explicit Station(const Settings& s) : key_(s.key), db_key_(s.db_key) {}
  // The transaction is finished first, while its tables are still open. The 0 means no commit, so
  // whatever was left open at "quit" or the end of input is undone.
  ~Station() {
    if (trans_ != nullptr) engine::znFinishTransaction(trans_, 0);
    for (auto& [name, handle] : tables_) engine::amTableClose(handle);
  }

  void Run() {
    std::string line;
    // c is an int so that EOF stays distinct from a byte of 255. Reading by character puts no
    // limit on the length of a line.
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      Command(Words(line));
      // Returns without waiting for further input, so lines after "quit" are not carried out.
      if (done_) return;
      line.clear();
    }
    // A last line without a line feed is still a command.
    if (!line.empty()) Command(Words(line));
  }

  static const Verb kVerbs[];
  static const size_t kVerbCount;

 private:
  // Names are compared exactly as they were typed, so a table opened as "./T" is not found as "T".
  // If a name was opened twice, the earlier handle is the one found.
  engine::tTableHandle Find(const std::string& name) {
    for (auto& [n, h] : tables_)
      if (n == name) return h;
    return nullptr;
  }

  // The checks run in a fixed order: known verb, open table, width of the number, count of words.
  // The methods rely on them and index w up to min_args without looking. An empty line gets no
  // answer.
  void Command(const Args& w) {
    if (w.empty()) return;
    // One bracket spans the whole command, so all engine calls a verb makes fall within it.
    engine::tZnBracket bracket;
    const Verb* verb = nullptr;
    for (size_t k = 0; k < kVerbCount && verb == nullptr; ++k)
      if (w[0] == kVerbs[k].name) verb = &kVerbs[k];
    if (verb == nullptr) return Bad();
    const size_t args = w.size() - 1;
    if (verb->on_table) {
      // The count is tested first, as w[1] does not exist when the verb stands alone.
      if (args == 0 || Find(w[1]) == nullptr) return Bad();
      long n = 0;
      // A second word that is no number passes here and is refused by the method. "delete T
      // 5000000000" does not fit 32 bits and is answered with the verb's error code.
      if (verb->word_error != 0 && args >= 2 && ToInt(w[2], n)) {
        if (const int r = WordError(n, verb->word_error)) return AnswerError(r);
      }
    }
    // Counts the words after the verb: "add T" has one where two are needed, and is a bad command
    // even though T is open.
    if (args < verb->min_args || args > verb->max_args) return Bad();
    (this->*verb->run)(w);
  }

  // Only sets the flag and prints nothing. Run then returns, and the destructor does the closing.
  void Quit(const Args&) { done_ = true; }

  void Open(const Args& w) {
    long mode = 1;
    if (w.size() == 3 && !ToInt(w[2], mode)) return Bad();
    engine::tTableHandle h = nullptr;
    // A mode beyond 32 bits becomes the result at once, the open is skipped, and the cast below
    // never cuts a value.
    int r = WordError(mode);
    if (r == 0) r = engine::amTableOpen(core::Utf8ToOem(w[1]), key_, db_key_, h, static_cast<uint32_t>(mode));
    Opened(w[1], r, h);
  }

  void Create(const Args& w) {
    // The words from w[2] on are fields: "create T A B" has four words and gives two, w[2] going
    // to fields[0]. All of them are parsed before the engine is called, so a bad one leaves no
    // table behind.
    std::vector<engine::tElemDesc> fields(w.size() - 2);
    for (size_t k = 2; k < w.size(); ++k)
      if (!ParseField(w[k], fields[k - 2])) return Bad();
    engine::tTableHandle h = nullptr;
    const int r = engine::amTableCreate(core::Utf8ToOem(w[1]), key_, key_, h, fields, 1, db_key_);
    Opened(w[1], r, h);
  }

  // The common end of Open and Create. On success tables_ takes over the handle, and Close, Drop
  // or the destructor closes it. The name is kept as typed, which is what later commands have to
  // repeat.
  void Opened(const std::string& name, int r, engine::tTableHandle h) {
    if (r < 0) return AnswerError(r);
    tables_.emplace_back(name, h);
    Answer("ok");
  }

  void Close(const Args& w) {
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
      if (it->first != w[1]) continue;
      engine::amTableClose(it->second);
      // The loop must be left right after this, since erase invalidates the iterator. Only the
      // first entry of the name goes; a second opening of the same table stays and is found from
      // then on.
      tables_.erase(it);
      return Answer("ok");
    }
    Bad();
  }

  void Cache(const Args&) {
    std::vector<int32_t> users;
    if (const int r = engine::znCacheUsers(users); r < 0) return AnswerError(r);
    // The number of resources is the length of the list of user counts, so two cached objects with
    // one and three users give "resources 2 users 1 3".
    std::string text = "ok resources " + std::to_string(users.size()) + " users";
    for (const int32_t u : users) text += " " + std::to_string(u);
    text += " read";
    // The three kinds are, in order, constant parts, index segments and record images.
    for (int k = 1; k <= 3; ++k) text += " " + std::to_string(CacheBytes(k));
    Answer(text);
  }

  void TransLog(const Args&) {
    engine::tTableManager* tm = engine::CurrentTableManager();
    engine::tTransLog& log = tm->TransLog();
    // The head is locked just long enough to read the log and copy its list. It is released before
    // r is tested and before anything is printed, so an error leaves no lock behind and a slow
    // reader of the output does not hold up other stations.
    log.LockTransLogHead();
    const int r = log.ReadTransLog();
    const std::vector<engine::tTransData> list = log.List();
    log.UnLockTransLogHead();
    if (r < 0) return AnswerError(r);
    // Answers with more than one line, so the count comes first and tells the reader how many
    // lines follow.
    Answer("ok " + std::to_string(list.size()));
    for (const engine::tTransData& t : list) {
      std::string text =
          core::OemToUtf8(t.station) + " " + std::to_string(engine::TransSequence(t.id));
      for (const std::string& name : t.tables) {
        // Prints the file name without its directory, whichever of the two separators the path
        // uses: "data/T" becomes "T".
        const size_t slash = name.find_last_of("/\\");
        text += " " + core::OemToUtf8(slash == std::string::npos ? name : name.substr(slash + 1));
      }
      Answer(text);
    }
  }

  void Commit(const Args&) { Finish(true); }
  void Rollback(const Args&) { Finish(false); }
  void Finish(bool commit) {
    // Without a transaction both verbs are a bad command, and the engine is not called.
    if (trans_ == nullptr) return Bad();
    const int r = engine::znFinishTransaction(trans_, commit);
    if (r < 0) return AnswerError(r);
    Answer("ok");
  }

  void Begin(const Args& w) {
    std::vector<engine::tTableHandle> handles;
    // Takes any number of tables, which is why the verb does its own lookups: Command checks only
    // the first word.
    for (size_t k = 1; k < w.size(); ++k) handles.push_back(Find(w[k]));
    const int r =
        engine::znStartTransaction(handles.data(), static_cast<int>(handles.size()), trans_);
    if (r < 0) return AnswerError(r);
    // trans_ is read only after success, when the engine has set it or joined the tables to the
    // transaction it already held.
    Answer("ok sequence " + std::to_string(engine::TransSequence(trans_->Id())));
  }

  // Closes the table's first entry here, if there is one, before the files are deleted. Unlike
  // Close, it accepts a table that is not open. When the deletion then fails, the table
  // nevertheless stays closed in this station.
  void Drop(const Args& w) {
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
      if (it->first != w[1]) continue;
      engine::amTableClose(it->second);
      tables_.erase(it);
      // erase has invalidated the iterator, so the loop ends here.
      break;
    }
    const int r = engine::znDropTable(core::Utf8ToOem(w[1]), key_, db_key_);
    if (r < 0) return AnswerError(r);
    Answer("ok");
  }

  // Record number 0 asks Update for a new record.
  void Add(const Args& w) { Update(Find(w[1]), 0, w[2]); }

  void Append(const Args& w) {
    long n = 0;
    if (!ToInt(w[2], n) || n < 0) return Bad();
    const engine::tTableHandle h = Find(w[1]);
    // Every record is a separate update. A failure ends the loop with an error answer, and nothing
    // here takes back the records already added.
    for (long k = 1; k <= n; ++k) {
      // The buffer is made afresh in each round because the engine puts the number of the new
      // record into it, as Update shows. A reused one would start the next round with that number
      // in place of the 0 of a new record.
      std::vector<uint8_t> record((*h)->RecordLength(), 0);
      AppendSource::Name(**h, record.data(), k);
      if (const int r = engine::znRecordUpdate(h, record.data(), nullptr); r < 0)
        return AnswerError(r);
    }
    Answer("ok appended " + std::to_string(n));
  }

  void Batch(const Args& w) {
    long n = 0;
    if (!ToInt(w[2], n) || n < 0) return Bad();
    const engine::tTableHandle h = Find(w[1]);
    AppendSource source{&**h, 0};
    // The engine calls Fill for the records and returns how many it rejected as duplicates.
    // source.made counts the records Fill has made, so the rejected ones are included in the
    // "added" figure.
    const int r = engine::znAddRecords(h, static_cast<uint32_t>(n), engine::kBatchRejectDuplicates,
                                       AppendSource::Fill, &source);
    if (r < 0) return AnswerError(r);
    Answer("ok added " + std::to_string(source.made) + " rejected " + std::to_string(r));
  }

  void ChangeAll(const Args& w) {
    engine::tTab& table = **Find(w[1]);
    std::unique_ptr<engine::tReqResult> result;
    // Result set and modification share r, so when the snapshot fails the modification is skipped
    // and its error answered.
    int r = LiveRecords(table, result);
    ChangeSource source{&table, core::Utf8ToOem(w[2]), 0};
    if (r >= 0) r = engine::znModifyRecords(result.get(), 0, ChangeSource::Fill, &source);
    if (r < 0) return AnswerError(r);
    Answer("ok changed " + std::to_string(source.changed));
  }

  void DeleteAll(const Args& w) {
    std::unique_ptr<engine::tReqResult> result;
    int r = LiveRecords(**Find(w[1]), result);
    if (r >= 0) r = engine::znDeleteRecords(result.get());
    if (r < 0) return AnswerError(r);
    // Here r is the engine's count of deleted records.
    Answer("ok deleted " + std::to_string(r));
  }

  void Scan(const Args& w) {
    engine::tTab& table = **Find(w[1]);
    std::unique_ptr<engine::tReqResult> result;
    int r = LiveRecords(table, result);
    // An exception while the rows are read is turned into a result code, so that it ends as an
    // error answer and not as the end of the station.
    try {
      if (r == 0) r = PrintRows(*result, table, false);
    } catch (const std::exception& e) {
      r = ContextError(e);
    }
    if (r < 0) return AnswerError(r);
    Answer("ok records " + std::to_string(r));
  }

  // A record starts with its number in 24 bits, which the answer takes from the buffer just read
  // and not from the request. The fields follow as text.
  void Get(const Args& w) {
    long n = 0;
    if (!ToInt(w[2], n) || n <= 0) return Bad();
    const engine::tTableHandle h = Find(w[1]);
    engine::tTab& table = **h;
    std::vector<uint8_t> record(table.RecordLength(), 0);
    const int r = engine::znReadRecord(nullptr, h, static_cast<uint32_t>(n), record.data());
    if (r < 0) return AnswerError(r);
    std::string text = "ok " + std::to_string(core::GetU24(record.data()));
    // Fields are numbered from 1, so the loop includes Fields() itself.
    for (int k = 1; k <= table.Fields(); ++k) text += " " + FieldText(table.Detail(k), record);
    Answer(text);
  }

  // Answers with the numbers of the matching records only: the single column opened is the record
  // number, three bytes a row. Numbers are collected over all reads and printed after the count,
  // which is known only at the end.
  void FindText(const Args& w) {
    const std::string key = core::Utf8ToOem(w[2]);
    std::unique_ptr<engine::tReqResult> result;
    std::string numbers;
    int count = 0;
    int r = 0;
    try {
      r = MatchingRecords(Find(w[1]), &key, result);
      const uint32_t column = engine::ColNum(0, 0);
      if (r == 0) r = engine::amOpenResults(*result, &column, 1, 1);
      // Room for 256 record numbers in one read; longer results take several rounds.
      uint8_t rows[3 * 256];
      // A read returns the bytes it delivered, 0 at the end and a negative code on failure. With
      // got = 6 the inner loop takes two numbers, at offsets 0 and 3.
      for (int32_t got; r == 0 && (got = engine::amReadResults(*result, rows, sizeof rows)) != 0;) {
        if (got < 0) {
          r = got;
          break;
        }
        for (int32_t at = 0; at < got; at += 3, ++count)
          numbers += " " + std::to_string(core::GetU24(&rows[at]));
      }
    } catch (const std::exception& e) {
      r = ContextError(e);
    }
    if (r < 0) return AnswerError(r);
    Answer("ok found " + std::to_string(count) + numbers);
  }

  void Change(const Args& w) {
    long n = 0;
    // 0 must be refused here, because Update would take it for a request to add a new record.
    if (!ToInt(w[2], n) || n <= 0) return Bad();
    Update(Find(w[1]), n, w[3]);
  }

  void Delete(const Args& w) {
    long n = 0;
    if (!ToInt(w[2], n) || n <= 0) return Bad();
    const int r = engine::znRecordDelete(Find(w[1]), static_cast<uint32_t>(n));
    if (r < 0) return AnswerError(r);
    Answer("ok");
  }

  // Puts two views side by side: the log head just read from the file, and the one this station
  // holds, printed after "own". A test can see from the difference what the station has not yet
  // taken in or not yet written.
  void State(const Args& w) {
    engine::tTab& table = **Find(w[1]);
    engine::tLogState disk;
    int r = table.Activate();
    if (r >= 0) r = table.ReadLogHead(disk);
    if (r < 0) return AnswerError(r);
    const engine::tLogState& own = table.LogState();
    // Eleven numbers of at most ten digits and the words between them fit well within 256
    // characters.
    char text[256];
    std::snprintf(text, sizeof text,
                  "ok total %u added %u deleted %u changed %u label %u own %u %u %u %u "
                  "trans %d cut %d",
                  disk.total, disk.added, disk.deleted, disk.changed,
                  engine::IsEmptyTransId(disk.trans_id) ? 0u : 1u, own.total, own.added,
                  own.deleted, own.changed, (table.State() & engine::kTsInTrans) ? 1 : 0,
                  (table.State() & engine::kTsTransCut) ? 1 : 0);
    Answer(text);
  }

  void Exists(const Args& w) {
    long n = 0;
    if (!ToInt(w[2], n) || n <= 0) return Bad();
    engine::tTab& table = **Find(w[1]);
    engine::tLogState state;
    int r = table.Activate();
    // The lock is held only to obtain a log state, and is released before the search, which then
    // works from that copy.
    if (r >= 0) r = engine::amLockDiffHead(table, state, false, false);
    if (r < 0) return AnswerError(r);
    engine::amUnlockDiffHead(table);
    uint32_t address = 0;
    r = engine::amIsRecordExist(table, state, static_cast<uint32_t>(n), address);
    if (r < 0) return AnswerError(r);
    // Bit 24 says that the record is a changed image, and the low 24 bits tell where. 0x1000005 is
    // answered as "ok image 5", a plain 5 as "ok record 5".
    if (address & 0x1000000) return Answer("ok image " + std::to_string(address & 0xFFFFFF));
    Answer("ok record " + std::to_string(address));
  }

  // A field as text: a text field with its blanks and zeros cut, a 4-byte field as a number,
  // anything else in hexadecimal.
  static std::string FieldText(const engine::tElemDetail& f, const std::vector<uint8_t>& record) {
    // A field that would reach beyond the buffer is shown as "?" and not read.
    if (f.offset + f.length > record.size()) return "?";
    const uint8_t* p = &record[f.offset];
    if (f.type == 0) {
      std::string text(reinterpret_cast<const char*>(p), f.length);
      // The length 2 is needed, as the string would otherwise end before its zero byte. For a
      // field of nothing but blanks and zeros the search gives npos, npos + 1 is 0, and the whole
      // text is erased.
      text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
      return core::OemToUtf8(text);
    }
    // Text fields have been dealt with above, so a text of four characters is not taken for a
    // number. The value is printed unsigned.
    if (f.length == 4) return std::to_string(core::GetU32(p));
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (uint32_t k = 0; k < f.length; ++k) {
      // The high half of the byte comes first: 63 is written "3F".
      hex += kHex[p[k] >> 4];
      hex += kHex[p[k] & 15];
    }
    return hex;
  }

  // The result set of the table's live records in a fresh snapshot.
  static int LiveRecords(engine::tTab& table, std::unique_ptr<engine::tReqResult>& result) {
    // The engine can report a failure by exception or by result; both reach the callers as a
    // result code, so that they have only r to test.
    try {
      return engine::amCreateRecPhotoSAB(nullptr, result, table);
    } catch (const std::exception& e) {
      return ContextError(e);
    }
  }

  // A new record (number 0) or a new version of record `number` whose first field becomes
  // `text`; the other fields of a changed record stay.
  void Update(engine::tTableHandle h, long number, const std::string& text) {
    engine::tTab& table = **h;
    std::vector<uint8_t> record(table.RecordLength(), 0);
    // The first three bytes of a record hold its number, and 0 there means a new one.
    core::PutU24(record.data(), static_cast<uint32_t>(number));
    std::vector<int> fields;
    if (table.Fields() > 0) {
      const engine::tElemDetail& f = table.Detail(1);
      const std::string oem = core::Utf8ToOem(text);
      // Text longer than the field is cut: "ABCDEF" in a field of four is stored as "ABCD". Behind
      // a shorter text the zeros of the fresh buffer remain.
      std::memcpy(&record[f.offset], oem.data(), std::min<size_t>(oem.size(), f.length));
      // The list names the fields to take from the buffer. Without it the zeros in the rest of the
      // buffer could not be told from new values for the other fields.
      fields.push_back(1);
    }
    const int r = engine::znRecordUpdate(h, record.data(), &fields);
    if (r < 0) {
      AnswerError(r);
    } else {
      // The number is read back from the buffer, since for a new record the engine has replaced
      // the 0 with the number it gave. The low 24 bits of the result are the place of the image.
      Answer("ok record " + std::to_string(core::GetU24(record.data())) + " image " +
             std::to_string(static_cast<uint32_t>(r) & 0xFFFFFF));
    }
  }

  // Fills the records of a batch addition: "R1", "R2", ... in the first field.
  struct AppendSource {
    const engine::tTab* table;
    long made;
    // Shared by "append" and "batch", so both produce the same records. A table without fields
    // leaves the buffer as it is.
    static void Name(const engine::tTab& table, uint8_t* record, long k) {
      if (table.Fields() == 0) return;
      const engine::tElemDetail& f = table.Detail(1);
      const std::string text = "R" + std::to_string(k);
      std::memcpy(&record[f.offset], text.data(), std::min<size_t>(text.size(), f.length));
    }
    static int16_t Fill(void* user, uint8_t* record) {
      auto* self = static_cast<AppendSource*>(user);
      // made is raised before it is used, so the first record is "R1" and the count is right after
      // every call.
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
      // With no field to change the record is reported with 0 and not counted.
      if (self->table->Fields() == 0) return 0;
      const engine::tElemDetail& f = self->table->Detail(1);
      // The buffer already holds the old record, so the field is blanked first: "XY" over "ABCDEF"
      // must give "XY    " and not "XYCDEF".
      std::memset(&record[f.offset], ' ', f.length);
      std::memcpy(&record[f.offset], self->text.data(),
                  std::min<size_t>(self->text.size(), f.length));
      ++self->changed;
      return 1;
    }
  };

  // Code 0 marks a refusal by the station itself; engine errors have negative codes.
  static void Bad() { Answer("error 0 bad command"); }

  const std::string key_, db_key_;
  // Pairs of the typed name and the open handle, in the order of opening. The station owns the
  // handles.
  std::vector<std::pair<std::string, engine::tTableHandle>> tables_;
  // Null until a first "begin"; filled by the engine through znStartTransaction.
  engine::tTrans* trans_ = nullptr;
  bool done_ = false;
};

// Drives both Command and the help, so a new verb needs an entry here and a method. The verbs
// "close", "drop" and "begin" are not marked as on_table because they look their tables up
// themselves.
const Verb Station::kVerbs[] = {
    {"create", 2, kAny, false, 0, "TABLE FIELD...",
     "create a table (FIELD as for create-table) and open it", &Station::Create},
    {"open", 1, 2, false, 0, "TABLE [MODE]",
     "open a table; MODE is the open mode (default 1, shared)", &Station::Open},
    {"close", 1, 1, false, 0, "TABLE", "close it (a transaction it is in is rolled back)",
     &Station::Close},
    {"add", 2, 2, true, 0, "TABLE TEXT",
     "add a new record whose first field holds TEXT;\nanswers \"ok record N image P\"",
     &Station::Add},
    {"append", 2, 2, true, 0, "TABLE N",
     "add N new records one by one (\"R1\" ... in the first\nfield); answers \"ok appended "
     "N\" at the end",
     &Station::Append},
    {"batch", 2, 2, true, engine::kZnBadOperand, "TABLE N",
     "add N such records in one batch, duplicates of unique\nkeys rejected: \"ok added N "
     "rejected R\"",
     &Station::Batch},
    {"change", 3, 3, true, engine::kZnBadRecordNumber, "TABLE N TEXT",
     "change the first field of record N; answers as add", &Station::Change},
    {"delete", 2, 2, true, engine::kZnBadRecordNumber, "TABLE N", "delete record N",
     &Station::Delete},
    {"change-all", 2, 2, true, 0, "TABLE TEXT",
     "change the first field of every record in one batch:\n\"ok changed N\"",
     &Station::ChangeAll},
    {"delete-all", 1, 1, true, 0, "TABLE", "delete every record in one batch: \"ok deleted N\"",
     &Station::DeleteAll},
    {"get", 2, 2, true, 0, "TABLE N",
     "record N as it is now: \"ok N FIELD...\", each field as\ntext, blanks cut",
     &Station::Get},
    {"find", 2, 2, true, 0, "TABLE TEXT",
     "the live records whose first field is TEXT, as they are\nnow: \"ok found C N...\", C "
     "records and their numbers",
     &Station::FindText},
    {"drop", 1, 1, false, 0, "TABLE",
     "close the table if it is open here and delete its files", &Station::Drop},
    {"begin", 1, kAny, false, 0, "TABLE...",
     "start a transaction over open tables, or join them to\nthe open one; answers \"ok "
     "sequence S\"",
     &Station::Begin},
    {"commit", 0, kAny, false, 0, "", "finish the open transaction, its changes kept",
     &Station::Commit},
    {"rollback", 0, kAny, false, 0, "", "finish the open transaction, its changes undone",
     &Station::Rollback},
    {"state", 1, 1, true, 0, "TABLE",
     "the table's log head as stored and as this station\nsees it: \"ok total T added A "
     "deleted X changed M label L\nown T A X M trans 0|1 cut 0|1\"",
     &Station::State},
    {"scan", 1, 1, true, 0, "TABLE", "read every record as it is now: \"ok records N\"",
     &Station::Scan},
    {"cache", 0, 0, false, 0, "",
     "the shared page cache as this station sees it: \"ok\nresources R users U... read B1 B2 "
     "B3\", the user count\nof each cached object and the bytes this station was\nserved of "
     "constant parts, index segments, record images",
     &Station::Cache},
    {"exists", 2, 2, true, engine::kZnBadRecordNumber, "TABLE N",
     "where record N is in a fresh snapshot: \"ok record N\",\n\"ok image P\", or the error "
     "(-45 deleted)",
     &Station::Exists},
    {"translog", 0, 0, false, 0, "",
     "the transactions of the log: \"ok COUNT\", then one line\neach: station, sequence, "
     "tables",
     &Station::TransLog},
    {"quit", 0, kAny, false, 0, "", "(or the end of input) close everything and end",
     &Station::Quit},
};
const size_t Station::kVerbCount = std::size(Station::kVerbs);

// Runs one session from znInit to znShut. Only a failed start gives an exit status other than 0;
// errors of single commands appear in their answers alone.
int RunStation(const std::string& name, const Settings& s) {
  engine::tZnContext* context = nullptr;
  engine::znCreate(context);
  engine::INIT init;
  init.time_out = static_cast<int16_t>(s.timeout);
  init.stations = static_cast<int16_t>(s.stations);
  init.trans_time_out = static_cast<uint32_t>(s.trans_timeout);
  init.mode = engine::kZnModeTransactions;
  init.temp_directory = s.temp_base;
  // The name comes straight from the command line and is converted here, while the two directories
  // were already converted when the options were read.
  init.station_name = core::Utf8ToOem(name);
  init.trans_directory = s.trans_dir;
  ApplyCache(s, init);
  int r = engine::znInit(context, &init);
  if (r < 0) {
    // Even a failed start is reported in the form of an answer, so the process at the other end
    // reads one line in either case: this one or "ready".
    AnswerError(r);
    engine::znShut(context);
    return std::abs(r);
  }
  Answer("ready");
  {
    // The inner block makes the destructor run, undoing an open transaction and closing the
    // tables, before znShut ends the context they belong to.
    Station station(s);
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

// Reached through the details pointer of the "station" command. The indent of 6, against 2 for
// commands, sets the verbs below their command in the help.
std::string StationVerbsHelp() {
  std::string text;
  for (const Verb& v : Station::kVerbs) text += HelpEntry(6, 23, v.name, v.syntax, v.text);
  return text;
}

const Command kStationCommands[] = {
    {"station", "NAME",
     "run as the engine station NAME with transactions: read\n"
     "commands from standard input, one a line, and answer each\n"
     "with one line, \"ok ...\" or \"error CODE TEXT\":",
     StationVerbsHelp, StationCommand},
};
const size_t kStationCommandCount = std::size(kStationCommands);

}  // namespace zntool
