// The login date policy and the administrator's repair.
#include "project_top/login_dates.h"

#include <algorithm>
#include <vector>

#include "cellui/cellui.h"
#include "core/core.h"
#include "core/dates.h"
#include "core/idle_manager.h"
#include "core/program_log.h"
#include "dialogs/dialogs.h"
#include "print/export_log.h"
#include "print/print.h"
#include "print_top/print_top.h"
#include "project/project.h"
#include "dialogs_top/report_launch.h"
#include "project_top/report_run.h"

namespace project_top {

namespace {

using requests::tReqValue;
using requests::tRootReq;

// Marks a date field with nothing recorded. GetLastDateTime has to skip it: as the largest 16-bit
// value it would win every comparison and make the count of days negative.
constexpr uint16_t kEmptyDate = 0xFFFF;
// The program's stored request of the sessions that recorded a moment after the present one.
constexpr const char* kBadLoginRequest = "BADLOGINREC";
// The repair's transaction waits this many transaction quanta.
constexpr uint32_t kMarkTimeOut = 600;

dblayer::TSchemaDef* MainSchema() {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  return db != nullptr ? db->Schema() : nullptr;
}

// Null when there is no main database, no schema or no such table, so callers need only one test.
dblayer::TSubSchema* MainTable(const char* name) {
  dblayer::TSchemaDef* schema = MainSchema();
  return schema != nullptr ? schema->FindSubSchemaAddr(name) : nullptr;
}

// A missing table gives false just as a missing field does, which lets the code below cope with
// databases that lack the optional fields.
bool HasField(const char* table, const char* field) {
  dblayer::TSubSchema* t = MainTable(table);
  return t != nullptr && project::SubField(t, field) > 0;
}

// The good-session conditions on SEANS fields, into a root on SEANS (no path) or on DETAILS
// (each through DETAILS to SEANS by "КодСеанса"); false when the installation's network
// address cannot be found.
bool AddGoodSessionConditions(tRootReq* root, bool through_details) {
  // Called anew for each condition, so no two conditions share a path object. Null means that the
  // condition's field lies in the root's own table.
  auto path = [&]() -> dblayer::PTransInfo {
    if (!through_details) return nullptr;
    return requests::CreateTransInfo("DETAILS", "КодСеанса", "SEANS", nullptr, "КодСеанса");
  };
  // Without the mark field in SEANS this condition is left out, and the sessions are not told
  // apart by the mark.
  if (HasField("SEANS", kProblemField))
    requests::nNewRequestTrans(root, requests::kOpEqual, path(),
                               {tReqValue::Of(requests::kArgBoolean, 0)}, kProblemField, "SEANS");
  dblayer::TSchemaDef* schema = MainSchema();
  // The department is compared only under the user technology; in other databases the sessions of
  // every department count.
  if (project::NeedUsersTechnology(schema)) {
    std::string net_table, net_field;
    if (!project::GetNetAddrDir(schema, net_table, net_field)) return false;
    if (HasField("SEANS", net_field.c_str())) {
      // Room for any field's value: the comparison reads the field's own length.
      std::vector<uint8_t> code = project::DepartCodeInProject();
      code.resize(256, 0);
      requests::nNewRequestTrans(root, requests::kOpEqual, path(), {tReqValue::OfPointer(code.data())},
                                 net_field, "SEANS");
    }
  }
  return true;
}

// Owned keeps the root until its conditions are complete, so a failure on the way frees it. On
// success the caller receives a bare pointer and must take ownership, as GetHaliavaDaysCount does.
tRootReq* GoodFilter(const char* table, bool through_details) {
  dblayer::TSubSchema* own = MainTable(table);
  if (own == nullptr || MainTable("SEANS") == nullptr) return nullptr;
  core::Owned<tRootReq> root(requests::NewRootReq(own, requests::kCodeAnd));
  if (!AddGoodSessionConditions(root.get(), through_details)) return nullptr;
  return root.release();
}

// The table narrowed to the request's result (no request: the whole table), the parameters
// asked now; null when the request is not valid.
core::Owned<dblayer::tTable> Narrowed(tRootReq* request, const char* table) {
  core::Owned<dblayer::tTable> t(dblayer::GetMainSUBD()->SubSchemaOpen(table)->GetNotVirtTable());
  // Only a TAZnTable can take the filter below; for another kind of table the caller gets null,
  // the same as for an invalid request.
  auto* z = dynamic_cast<dblayer::TAZnTable*>(t.get());
  if (z == nullptr) return nullptr;
  if (request != nullptr) {
    // The parameter procedure is set and the request reset before validation, so one request
    // object can serve several calls, as the two SEANS passes of GetHaliavaDaysCount need.
    request->SetGParam(project::GetGParamProc());
    requests::ReSetRequest(request);
    if (!request->ValidateRequest()) return nullptr;
    requests::SetPtr set = requests::GetReqResult(request);
    if (set != nullptr) dblayer::FilterTable(set.get(), z);
  }
  return t;
}

// The policy's own errors: logged without the call stack.
[[noreturn]] void RaisePolicy(const char* text) {
  core::Raise(core::ELog(core::EError(text), 3));
}

// These two flags mirror whether the post-login and idle handlers are installed. They keep a
// handler from being installed twice or removed when it is not there, so change them only together
// with the installation.
bool g_repair_installed = false;
bool g_hold_pending = false;

// The engine is installed again exclusively only when the login road has let its tables go:
// the reinstall closes every table of the main database.
void hnd_HoldExclusively(core::tEventCall& call) {
  core::PassEvent(call);
  // The handler removes itself before the reinstall and the message box, so an idle event that
  // arrives while either is running does not start the hold a second time.
  core::RemoveAppEventHandler(core::kEvIdle, core::Proc2EventHandler(hnd_HoldExclusively));
  g_hold_pending = false;
  dblayer::znSetToExclusiveMode();
  core::MessageBox(kMsgHeldExclusively, cellui::mfWarning | cellui::mfOKButton);
}

void ArmExclusiveHold() {
  if (g_hold_pending) return;
  core::InstallAppEventHandler(core::kEvIdle, core::Proc2EventHandler(hnd_HoldExclusively));
  g_hold_pending = true;
}

// Withdraws only a hold that is still waiting for its idle event. Once hnd_HoldExclusively has
// run, the flag is down and this does nothing.
void DisarmExclusiveHold() {
  if (!g_hold_pending) return;
  core::RemoveAppEventHandler(core::kEvIdle, core::Proc2EventHandler(hnd_HoldExclusively));
  g_hold_pending = false;
}

void InstallRepair() {
  if (g_repair_installed) return;
  core::InstallAppEventHandler(project::kEvUserPostLogin, core::Proc2EventHandler(hnd_OnUserPostLogin));
  g_repair_installed = true;
}

void RemoveRepair() {
  if (!g_repair_installed) return;
  core::RemoveAppEventHandler(project::kEvUserPostLogin, core::Proc2EventHandler(hnd_OnUserPostLogin));
  g_repair_installed = false;
}

std::string TwoDigits(int value) { return core::Format("%02d", value); }

// The report of the bad sessions: the database's own form when it has one, else the program's
// built-in form, logged when the database keeps the export log (shown from there) or written
// into "TIME.DOC" in the database's folder and shown. False when the log refused to start: the repair ends there.
bool ReportBadSessions(dblayer::tTable* bad) {
  dblayer::TSchemaDef* schema = MainSchema();
  std::string folder(schema->GetDataBasePath());
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  const std::string own = folder + "RWF\\TIME_.RWF";
  // The database's own form goes straight to the screen: neither the export log nor the file is
  // used on this path.
  if (core::FileExists(own)) {
    cellui::ExecRWF(own, bad);
    return true;
  }
  core::Owned<reportwriter::tFSCol> form = LoadBuiltInForm(MainTable("STATIONS") != nullptr);
  const dialogs_top::tHeldExportLog held(nullptr);
  cellui::tAbsExportProtocoler* log = held.Log();
  if (log != nullptr) {
    log->SetSourceName(kBadSessionsTitle);
    if (auto* plog = dynamic_cast<print::tExportProtocoler*>(log)) plog->FileType = print::kFileTypeText;
    // The only way to a false result. Every later return is true, even when no report came out, so
    // that marking and the hold still follow.
    if (!log->StartExport()) return false;
  }
  bool cancelled = false;
  core::Owned<core::tStream> output;
  // The log has been started by now, so an exception from the form must cancel that export before
  // it travels on to the caller.
  try {
    output.reset(cellui::ExecLoadedRWF(form.get(), bad, cancelled));
  } catch (...) {
    if (log != nullptr) log->CancelExport();
    throw;
  }
  if (log != nullptr) {
    // No output means there is nothing to log; the started export is cancelled, but the repair
    // goes on.
    if (output == nullptr) {
      log->CancelExport();
      return true;
    }
    // The stream has just been written, so it is rewound for the log to read it from the
    // beginning. The same is done before the copy into the file below.
    output->Seek(0);
    if (log->FinishExportData(output.get())) print_top::ViewReportDB(log);
    return true;
  }
  if (output == nullptr) return true;
  // Beside the database, where the administrator finds it again.
  const std::string file_name = folder + kBadSessionsFile;
  {
    // The inner block ends the file object's life before ViewReport opens the same file by name.
    core::tDosStream file(file_name, core::kStreamCreateMode);
    output->Seek(0);
    file.CopyFrom(*output, output->GetSize());
  }
  dialogs::ViewReport(file_name);
  return true;
}

}  // namespace

tRootReq* DepartGoodSeansFilter() { return GoodFilter("SEANS", false); }

tRootReq* DepartGoodDetailsFilter() { return GoodFilter("DETAILS", true); }

// The good-session conditions are added to the stored request, so sessions marked by an earlier
// repair are not reported again. A removable exception becomes null, which CheckBadSeans turns
// into "cannot be told" and the login handler into a refusal; other exceptions go on.
core::Owned<dblayer::tTable> GetBadSeans() {
  if (MainTable("SEANS") == nullptr) return nullptr;
  try {
    core::Owned<tRootReq> bad(
        requests::LoadRequestRF(core::kMainInstance, "SEANS", kBadLoginRequest));
    if (!AddGoodSessionConditions(bad.get(), false)) return nullptr;
    return Narrowed(bad.get(), "SEANS");
  } catch (const std::exception& e) {
    if (!core::RemovableException(e)) throw;
    return nullptr;
  }
}

// The result says whether the question could be answered, `found` holds the answer. When the
// result is false, `found` is false too but means nothing.
bool CheckBadSeans(bool& found) {
  found = false;
  core::Owned<dblayer::tTable> bad = GetBadSeans();
  if (bad == nullptr) return false;
  found = bad->tItemNum() > 0;
  return true;
}

// Only ever raises `latest`, so successive calls over different fields and tables gather one
// overall maximum; the caller sets the starting value. A table without records leaves it unchanged
// and still returns true, while a missing field returns false.
bool GetLastDateTime(tRootReq* request, const char* table, const char* field, uint16_t& latest) {
  core::Owned<dblayer::tTable> t = Narrowed(request, table);
  if (t == nullptr) return false;
  dblayer::tIARecord* r = t->Rec();
  const int n = r->FieldFromName(field);
  if (n <= 0) return false;
  for (int32_t i = 1; i <= t->tItemNum(); ++i) {
    t->ItemGet(i);
    const auto date = static_cast<uint16_t>(r->GetAsIntegerByNumber(n));
    if (date != kEmptyDate) latest = std::max(latest, date);
  }
  return true;
}

// Takes the maximum over exit dates, entry dates and, where DETAILS has the field, change dates,
// then subtracts it from today's day number. With today 45000 and the latest 44980 the result is
// 20. A latest date after today gives a negative count, and if no date was recorded `latest` stays
// 0 and the count is today's whole day number.
bool GetHaliavaDaysCount(int32_t& days) {
  days = 0;
  uint16_t latest = 0;
  try {
    core::Owned<tRootReq> seans(DepartGoodSeansFilter());
    if (seans == nullptr) return false;
    if (!GetLastDateTime(seans.get(), "SEANS", "ДатаВыхода", latest)) return false;
    if (!GetLastDateTime(seans.get(), "SEANS", "ДатаВхода", latest)) return false;
    if (HasField("DETAILS", "ДатаИзмен.")) {
      core::Owned<tRootReq> details(DepartGoodDetailsFilter());
      if (details == nullptr) return false;
      if (!GetLastDateTime(details.get(), "DETAILS", "ДатаИзмен.", latest)) return false;
    }
  } catch (const std::exception& e) {
    if (!core::RemovableException(e)) throw;
    return false;
  }
  days = int32_t(core::Today()) - int32_t(latest);
  return true;
}

void SetProblem(dblayer::tTable* table) {
  auto* narrowed = dynamic_cast<dblayer::TAZnTable*>(table);
  if (narrowed == nullptr) return;
  // The record numbers first: the marked records leave the narrowed set.
  std::vector<int32_t> numbers;
  for (int32_t i = 1; i <= narrowed->tItemNum(); ++i) {
    narrowed->tGotoNum(i);
    // Turns a position in the narrowed set into the record's number in the table itself, which is
    // what the changer below is given. Positions without a positive number are skipped.
    const int32_t number = narrowed->ConvPosToFiz();
    if (number > 0) numbers.push_back(number);
  }
  if (numbers.empty()) return;
  // A second, unfiltered opening of SEANS takes the changes, so the narrowed table is not altered
  // while records are being marked.
  core::Owned<dblayer::tTable> seans(dblayer::OpenTable("SEANS"));
  // The table list and the timeout are set up only when no transaction is running; inside an outer
  // one its own settings stay in force.
  if (!dblayer::IsTransaction()) {
    dblayer::ClearTrans();
    dblayer::AddTransTab(seans.get());
    dblayer::SetTransTimeOut(kMarkTimeOut);
  }
  int16_t level = 0;
  dblayer::StartTransaction(level);
  try {
    for (int32_t number : numbers) {
      core::Owned<dblayer::tData_Changer> c(project::chnCreate(seans.get()));
      project::chnInstallRec(c.get(), number);
      dblayer::tIARecord* r = c->WorkRecord();
      const uint8_t marked = 1;
      r->SetField(r->FieldFromNameE(kProblemField), &marked);
      project::chnDoChange(c.get(), project::kOpChange);
    }
  } catch (...) {
    // A failed rollback is only logged, so that the rethrow below still hands the caller the error
    // that stopped the marking.
    try {
      dblayer::RollBack();
    } catch (const std::exception& e) {
      core::LogWriteLine(std::string("Откат отметки проблемных сеансов не выполнен: ") + e.what());
    }
    throw;
  }
  dblayer::Commit(level, true);
}

// The presence of the mark field decides both the text of the question and whether SetProblem
// runs. Cancelling the question, or a log that refuses to start, ends the repair with nothing
// marked and no hold armed.
void MakeGoodLifeForAdmin() {
  const bool can_mark = HasField("SEANS", kProblemField);
  std::string suffix;
  if (can_mark) {
    suffix = " Программа отметит проблемные записи в \"Сеансы работы\" и предоставит на экране их протокол.";
  } else {
    suffix = "\r\x03--- * ---\r" +
             core::Format("Данное сообщение будет появляться до тех пор, пока в подсхему \"%s\" не будет "
                          "добавлено поле с именем \"%s\" типа Boolean.",
                          "SEANS", kProblemField);
  }
  int32_t day = 0, month = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
  core::DateToDMY(core::Today(), day, month, year);
  core::TimeToHMS(core::CurrentTime(), hours, minutes, seconds);
  const std::string today = TwoDigits(day) + "/" + TwoDigits(month) + "/" + core::Format("%04d", int(year));
  const std::string now = TwoDigits(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds);
  const std::string question = core::Format(
      "В протоколах сеансов обнаружены записи с некорректными значениями системной даты и времени. "
      "Это может быть вызвано как намеренным изменением даты и времени на одной из рабочих станций, "
      "так и рассинхронизацией времени с сервером. На данной станции дата и время входа в систему "
      "равны: %s, %s.%s",
      today.c_str(), now.c_str(), suffix.c_str());
  if (core::MessageBox(question, cellui::mfConfirmation | cellui::mfOKButton | cellui::mfCancelButton) !=
      cellui::cmOK)
    return;
  core::Owned<dblayer::tTable> bad = GetBadSeans();
  // If the bad sessions cannot be fetched now, report and marking are skipped, but the hold is
  // still armed.
  if (bad != nullptr) {
    if (!ReportBadSessions(bad.get())) return;
    if (can_mark) SetProblem(bad.get());
  }
  ArmExclusiveHold();
}

bool ExclusiveHoldPending() { return g_hold_pending; }

void hnd_CheckDateTimeOnUserLogin(core::tEventCall& call) {
  auto* e = static_cast<project::tEvent_UserLogin*>(call.Data);
  if (e == nullptr) return;
  // Its destructor sets Handled from Refuse on every way out from here on, whether by return or by
  // exception. When the policy raises an error Refuse is still 0, so the exception alone stops the
  // login.
  struct SetHandled {
    core::tEventCall& call;
    project::tEvent_UserLogin* e;
    ~SetHandled() { call.Handled = e->Refuse != 0; }
  } at_end{call, e};
  if (e->Refuse != 0 || e->Users == nullptr) return;
  // A database without sessions has nothing a wrong clock could spoil.
  if (MainTable("SEANS") == nullptr) return;
  dblayer::tIARecord* user = e->Users->Rec();
  const int level_field = user->FieldFromName("Уровень");
  // Level 0 is the administrator. If the users' table has no level field, nobody counts as one.
  const bool admin = level_field > 0 && user->GetAsIntegerByNumber(level_field) == 0;
  // Starting values for a configuration that does not give these fields: the check is on and the
  // gap is 15 days.
  int32_t check = 1, gap = 15;
  project::TryGetDefaultInt("КонтрВремя", check);
  project::TryGetDefaultInt("РазрывДней", gap);
  if (check == 0) return;
  bool bad = false;
  int32_t days = 0;
  // When either question cannot be answered the login is refused, for the administrator too,
  // without a message from here.
  if (!CheckBadSeans(bad) || !GetHaliavaDaysCount(days)) {
    e->Refuse = 1;
    return;
  }
  if (bad) {
    if (!admin) RaisePolicy(kMsgBadSessions);
    // Raised and caught on the spot so that the administrator's case is logged like a user's,
    // while the login goes on with the repair waiting for the post-login event.
    try {
      RaisePolicy(kMsgBadSessions);
    } catch (const core::EError&) {
      InstallRepair();
    }
  }
  // The limit itself still passes: with a gap of 15, 15 days are accepted and 16 are not. An
  // administrator with bad sessions as well goes through both blocks.
  if (days > gap) {
    if (!admin) RaisePolicy(kMsgGapTooLong);
    try {
      RaisePolicy(kMsgGapTooLong);
    } catch (const core::EError& error) {
      core::MessageBox(error.what(), cellui::mfWarning | cellui::mfOKButton);
    }
  }
}

void hnd_OnUserPostLogin(core::tEventCall& call) {
  // Other handlers of the event run first. The repair is then removed before it starts, so an
  // error inside it does not leave it installed for the next login.
  core::PassEvent(call);
  // Once per login that found bad sessions.
  RemoveRepair();
  MakeGoodLifeForAdmin();
}

// Only the check is installed for good; the repair and the idle handler are added when a login
// calls for them.
void InitLoginDates() {
  core::InstallAppEventHandler(project::kEvUserLoginCheck,
                               core::Proc2EventHandler(hnd_CheckDateTimeOnUserLogin));
}

void DoneLoginDates() {
  // This and the next call do nothing if their handler is not installed.
  RemoveRepair();
  DisarmExclusiveHold();
  core::RemoveAppEventHandler(project::kEvUserLoginCheck,
                              core::Proc2EventHandler(hnd_CheckDateTimeOnUserLogin));
}

}  // namespace project_top
