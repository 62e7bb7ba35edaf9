#include "packer/run_driver.h"

#include <algorithm>

#include "cellui/cellui.h"
#include "core/date_pictures.h"
#include "core/dates.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/format.h"
#include "core/owned.h"
#include "core/strings.h"
#include "core/system_hooks.h"
#include "dblayer/engine_start.h"
#include "dblayer/table_files.h"
#include "packer/command_hook.h"
#include "packer/db_packer.h"
#include "packer/pack_options.h"
#include "platform/terminal.h"
#include "project/config_record.h"

namespace packer {

VT_DEFINE_CLASS(tVisVetlanDB, core::tSObject, 0)

namespace {

constexpr int32_t kDaySeconds = 86400;
constexpr int32_t kStartWindowSeconds = 10;
constexpr const char* kAskInterrupt = "Вы желаете прервать процесс ?";
constexpr const char* kSomeNotPacked =
    "Упаковка завершена, но некоторые таблицы не упакованы.\r"
    "Причины указаны в протоколе Vetlan.PRT.";

bool Warn(const char* text) {
  core::MessageBox(text, cellui::mfWarning | cellui::mfOKButton);
  return false;
}

// Appends a line to the protocol at its end, on the device at once.
void ProtocolLine(core::tDosStream& protocol, const std::string& text) {
  const std::string line = text + "\r\n";
  protocol.Seek(protocol.GetSize());
  protocol.Write(line.data(), static_cast<uint16_t>(line.size()));
  protocol.Flush();
}

bool UserWantsToStop() {
  return core::MessageBox(kAskInterrupt, cellui::mfConfirmation | cellui::mfYesButton |
                                             cellui::mfNoButton) == cellui::cmYes;
}

// A word of the time list as seconds since midnight, or -1.
int32_t ReadStartTime(std::string word) {
  if (word.size() <= 5) {
    word.insert(0, 5 - word.size(), '0');
    return core::TimeStringToTime("hh:nn", word);
  }
  // "9:30:00" is half past nine, as "9:30" is.
  word.resize(std::min<size_t>(word.size(), 8));
  word.insert(0, 8 - word.size(), '0');
  return core::TimeStringToTime("hh:nn:ss", word);
}

using tPackCommand = tCommandHook<cmPackDataBase, RunVetlan>;

}  // namespace

void tTimesCollection::Insert(int32_t seconds) {
  auto at = std::lower_bound(items_.begin(), items_.end(), seconds);
  if (at == items_.end() || *at != seconds) items_.insert(at, seconds);
}

bool CheckTimeList(std::string_view text, tTimesCollection* times) {
  std::vector<std::string> words;
  std::string word;
  for (char c : std::string(text) + ' ') {
    if (c == ' ' || c == ',' || c == ';' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (words.empty()) return Warn("Не указан список времен запуска в опциях.");
  int32_t previous = -1;
  for (const std::string& w : words) {
    const int32_t time = ReadStartTime(w);
    if (time < 0) return Warn("Неверный формат списка времен запуска в опциях.");
    if (time < previous)
      return Warn("Времена запуска в опциях должны располагаться по возрастанию.");
    previous = time;
    if (times != nullptr) times->Insert(time);
  }
  return true;
}

bool CheckLogParam(std::string_view table, int32_t limit, int32_t period) {
  if (core::TrimSp(table).empty()) return Warn("Укажите имя таблицы в опциях.");
  if (limit <= 0) return Warn("Максимальный размер журнала в опциях\rдолжен быть положительным.");
  if (period == 0) return Warn("Период в опциях\rдолжен быть положительным.");
  return true;
}

dblayer::tASubd* OpenBd(std::string_view description_file) {
  if (description_file.empty())
    core::Raise(core::ELog(
        core::EError("Укажите в опциях программы верный путь к описателю БД."), 1));
  // Windows over the old database go first, through the desktop-clearing hook.
  cellui::CloseAllWindows();
  return OpenAndInstallBD(description_file);
}

std::string ProgramEndLine() {
  if (cellui::EndSignal() != 0)
    return core::Format("Работа программы прекращена по сигналу %s.",
                        platform::SignalName(cellui::EndSignal()).c_str());
  if (cellui::RunUnattended()) return "Терминал недоступен: работа программы прекращена.";
  return "Работа программы завершена пользователем.";
}

tVisVetlanDB::~tVisVetlanDB() { CloseProgress(); }

bool tVisVetlanDB::StopsForEnd() const {
  return cellui::ApplicationEnding() && (packer_ == nullptr || !packer_->InExclusivePhase());
}

void tVisVetlanDB::CloseProgress() {
  if (progress_ != nullptr) core::DisposeObject(progress_);
  progress_ = nullptr;
}

void tVisVetlanDB::ReadOptions() {
  const tPackOptions o = ReadPackOptions(*project::ConfigRecord());
  description_file = o.data_base;
  log_table = o.log_table;
  temp_directory = o.temp_directory;
  schedule_kind = o.by_times ? 1 : 0;
  check_period = o.period;
  ask_before_exclusive = o.ask_restart;
  move_in_hot_phase = o.move_in_hot_phase;
}

bool tVisVetlanDB::CheckParams() {
  OpenBd(description_file);
  if (!CheckTempDirectory(temp_directory, description_file)) return false;
  // A killed run's own folder is cleared; anything else is the user's to look at.
  if (!DirIsEmpty(temp_directory) && !ClearLeftWorkDirectory(temp_directory)) {
    core::MessageBox("Временный каталог должен быть пустым.", cellui::mfOKButton);
    return false;
  }
  return CheckFreeSpace(description_file, temp_directory, move_in_hot_phase);
}

bool tVisVetlanDB::PrepareSchedule() {
  start_times.reset();
  log_limit = 0;
  const tPackOptions o = ReadPackOptions(*project::ConfigRecord());
  if (schedule_kind != 0) {
    start_times = std::make_unique<tTimesCollection>();
    return CheckTimeList(o.times, start_times.get());
  }
  log_limit = o.max_log;
  unit = std::clamp<int32_t>(o.unit, 0, 1);
  if (!CheckLogParam(log_table, log_limit, check_period)) return false;
  // A table opened as its constant part alone never shows a log size: the wait would never end.
  dblayer::tASubd* db = CurrentDataBase();
  const dblayer::TSubSchema* table =
      db != nullptr ? db->Schema()->FindSubSchemaAddr(log_table) : nullptr;
  if (table != nullptr && (table->GetModeOpen() & 3) == 0) {
    core::MessageBox(core::Format("Таблица %s открывается без журнала изменений.\r"
                                  "Укажите в опциях другую таблицу.",
                                  std::string(table->GetSubSchemaName()).c_str()),
                     cellui::mfWarning | cellui::mfOKButton);
    return false;
  }
  return true;
}

bool tVisVetlanDB::CheckStartEvent(int32_t& value) {
  if (start_times != nullptr) {
    core::Delay(1000);
    value = 0;
    const int32_t now = core::CurrentTime();
    const int count = start_times->Count();
    if (count == 0 || start_times->At(count - 1) < now) return false;
    int index = 0;
    while (index < count - 1 && start_times->At(index) < now) ++index;
    value = index;
    const int32_t slot = start_times->At(index);
    if ((slot - now + kDaySeconds) % kDaySeconds >= kStartWindowSeconds) return false;
    const uint16_t today = core::Today();
    if (slot == started_slot_ && today == started_day_) return false;
    started_slot_ = slot;
    started_day_ = today;
    return true;
  }
  if (log_limit <= 0) return false;
  core::Delay(1000);
  const int32_t now = core::CurrentTime();
  int32_t elapsed = now - last_check;
  if (elapsed < 0) elapsed += kDaySeconds;
  if (elapsed < int32_t{check_period} * 60) return false;
  last_check = now;
  dblayer::tASubd* db = CurrentDataBase();
  if (db == nullptr) return false;
  dblayer::TSubSchema* table = db->Schema()->FindSubSchemaAddr(log_table);
  if (table == nullptr) return false;
  if ((table->GetModeOpen() & 3) != 0) {
    const int64_t size =
        GetLogSize(dblayer::SubSchFullName(*table), db->Schema()->GetDBCryptoKey(),
                   table->GetSubSchCryptoKey(),
                   unit == 1 ? tLogSizeUnit::kKilobytes : tLogSizeUnit::kRecords);
    value = std::max<int32_t>(value, static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)));
    db->SubSchemaClose(log_table);
    db->CloseUnusedHandlers();
  }
  return value >= log_limit;
}

namespace {

// The wait ended by the user or by the program's end: no error, so nothing for the program log.
[[noreturn]] void BreakWait() { core::Raise(EBreakVetlan(std::string(), false)); }

}  // namespace

bool tVisVetlanDB::WaitForSchedule() {
  if (!PrepareSchedule()) return false;
  int32_t value = -1;
  int shown = -1;
  core::tStandardProgressParams params;
  params.Bar = 0;
  params.Title = "Подождите...";
  core::tProgress* wait = core::CreateProgressWindow(&params);
  struct Cleanup {
    tVisVetlanDB* self;
    core::tProgress*& wait;
    ~Cleanup() {
      if (wait != nullptr) core::DisposeObject(wait);
      self->start_times.reset();
      core::HideStatusText();
    }
  } cleanup{this, wait};
  if (wait != nullptr) {
    wait->SetText("Ждем");
    wait->Show(true);
  }
  while (!CheckStartEvent(value)) {
    if (wait != nullptr) {
      if (start_times != nullptr) {
        if (value >= 0 && value < start_times->Count() && value != shown) {
          shown = value;
          wait->SetText(core::Format("Ожидаем %s",
                                     core::TimeToTimeString("hh:nn", start_times->At(value)).c_str()));
        }
      } else {
        const std::string size = value == -1 ? std::string(" ") : std::to_string(value);
        const std::string word = unit == 1 ? "Кб" : "зап.";
        wait->SetText(core::Format("Текущий размер журнала %s %s ожидаемый размер %d %s",
                                   size.c_str(), word.c_str(), log_limit, word.c_str()));
      }
      const bool go_on = wait->UpDate();
      // The events it handled may have ended the program: the wait ends with it, asking nothing.
      if (cellui::ApplicationEnding()) BreakWait();
      if (!go_on && UserWantsToStop()) BreakWait();
    }
    if (cellui::ApplicationEnding()) BreakWait();
    if (runs_done > 0)
      core::SetStatusText(core::Format("Всего проведено упаковок %d", runs_done));
  }
  return true;
}

void tVisVetlanDB::VisualizeVetlan(const std::string& text, long double ratio) {
  last_text = text;
  // The program is ending: the run stops at this step, whatever the display's pace.
  if (StopsForEnd()) core::Raise(core::EUserInterrupt());
  const int32_t now = core::TimeMs();
  const int32_t d = DayInterval(last_progress, now);
  if (d > 0 && d < 1000) return;
  last_progress = now;
  if (!text.empty())
    core::SetStatusText(text);
  else
    core::HideStatusText();
  if (progress_ == nullptr) return;
  const bool go_on = progress_->UpdateRatio(static_cast<float>(ratio));
  // The events the update handled may have ended the program (a signal, Alt+X).
  if (StopsForEnd()) core::Raise(core::EUserInterrupt());
  if (!go_on && !cellui::ApplicationEnding() && UserWantsToStop())
    core::Raise(core::EUserInterrupt());
}

void tVisVetlanDB::PollWindow(const std::string& starting) {
  // A step reported within a second of the one before was not shown: the wait is its.
  const std::string& shown = !starting.empty() ? starting : last_text;
  if (!shown.empty()) core::SetStatusText(shown);
  if (StopsForEnd()) core::Raise(core::EUserInterrupt());
  const bool go_on = progress_ == nullptr || progress_->UpDate();
  // The events the update handled may have ended the program (a signal, Alt+X).
  if (StopsForEnd()) core::Raise(core::EUserInterrupt());
  if (!go_on && !cellui::ApplicationEnding() && UserWantsToStop())
    core::Raise(core::EUserInterrupt());
}

void tVisVetlanDB::Work() {
  runs_done = 0;
  last_check = 0;
  CloseProgress();
  std::unique_ptr<core::tDosStream> protocol;
  struct Cleanup {
    tVisVetlanDB* self;
    std::unique_ptr<core::tDosStream>& protocol;
    ~Cleanup() {
      self->CloseProgress();
      protocol.reset();
      CloseCurrentDataBase();
      core::HideStatusText();
    }
  } cleanup{this, protocol};
  ReadOptions();
  if (!CheckParams()) return;
  if (!core::SFileExistsE(kProtocolFileName))
    core::tDosStream(kProtocolFileName, core::kStreamCreateMode);
  // Read and write, others denied writing: one driver writes the protocol at a time.
  protocol = std::make_unique<core::tDosStream>(kProtocolFileName, 0x22);
  protocol->Seek(protocol->GetSize());
  const int answer = core::MessageBox(
      "Запуск по расписанию (Да) или немедленно (Нет).",
      cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton | cellui::mfCancelButton);
  if (answer != cellui::cmYes && answer != cellui::cmNo) return;
  scheduled = answer == cellui::cmYes;
  if (scheduled && schedule_kind == 0) {
    dblayer::tASubd* db = CurrentDataBase();
    if (db == nullptr || db->Schema()->FindSubSchemaAddr(log_table) == nullptr) {
      core::MessageBox("Неверно указано имя таблицы в опциях программы", cellui::mfOKButton);
      return;
    }
  }
  for (;;) {
    // A program that is ending starts no run.
    if (!dblayer::ZnStarted() || cellui::ApplicationEnding()) return;
    bool running = false;
    try {
      if (scheduled && !WaitForSchedule()) return;
      if (cellui::ApplicationEnding()) return;
      tZnDBPacker packer(
          CurrentDataBase(), temp_directory, move_in_hot_phase,
          [this](const std::string& text, long double ratio) { VisualizeVetlan(text, ratio); },
          protocol.get(), ask_before_exclusive);
      packer.SetWaitPoll([this](const std::string& starting) { PollWindow(starting); });
      progress_ = core::CreateProgressWindowDef("Упаковка БД :", "");
      last_progress = 0;
      struct Running {
        tVisVetlanDB* self;
        ~Running() { self->packer_ = nullptr; }
      } forget{this};
      packer_ = &packer;
      running = true;
      last_text.clear();
      const bool done = packer.Pack();
      if (done) ++runs_done;
      core::HideStatusText();
      // Nobody waits for the box of a program that is ending.
      if (!scheduled && !cellui::ApplicationEnding()) {
        CloseProgress();
        const char* said = !done                         ? "Упаковка не завершена."
                           : packer.NotPacked().empty() ? "Упаковка завершена."
                                                        : kSomeNotPacked;
        core::MessageBox(said, cellui::mfInformation | cellui::mfOKButton);
      }
      CloseProgress();
      last_check = core::CurrentTime();
    } catch (const EBreakVetlan&) {
      core::Raise(core::EUserInterrupt());
    } catch (const core::EUserInterrupt&) {
      CloseProgress();
      // Stopped by the program's end: why, after the run's "Упаковка не завершена!".
      const bool ending = cellui::ApplicationEnding();
      if (running || !ending) ProtocolLine(*protocol, ending ? ProgramEndLine() : "Прервано пользователем.");
      last_check = core::CurrentTime();
    } catch (const std::exception& e) {
      if (!running || !core::RemovableException(e)) throw;
      const bool ending = cellui::ApplicationEnding();
      // A scheduled run that failed (the database held by another packer, say) is in the
      // protocol with its reason: the schedule goes on to its next start, as nobody may be
      // there to answer a box.
      if (!scheduled && !ending) throw;
      // The failure of a run that the program's end stopped (a wait the stop cut short): the
      // program log keeps it, the protocol says why the run ended, and nobody is asked.
      core::LogShownError(e, nullptr);
      CloseProgress();
      if (ending) ProtocolLine(*protocol, ProgramEndLine());
      last_check = core::CurrentTime();
    }
    if (!scheduled) return;
  }
}

void RunVetlan() {
  core::Owned<tVisVetlanDB> driver(new tVisVetlanDB());
  driver->Work();
  core::DisposeObject(driver);
}

void InitRunDriver() {
  core::InstallAppEventHandler(cellui::kEvBeforeApplicationRun,
                               core::Proc2EventHandler(tPackCommand::hnd_BeforeApplicationRun));
}

void DoneRunDriver() {
  core::RemoveAppEventHandler(cellui::kEvBeforeApplicationRun,
                              core::Proc2EventHandler(tPackCommand::hnd_BeforeApplicationRun));
}

}  // namespace packer
