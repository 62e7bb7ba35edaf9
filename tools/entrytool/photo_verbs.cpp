// entrytool's photo verbs: a whole session of the image application over the photos of one
// object, and the compression of a photo table's photos.
//   entrytool photo-session DB.ZST TABLE OBJECT [--app PROGRAM] [--script FILE] [--log FILE]
//   entrytool compress DB.ZST TABLE [--limit KB] [--protocol FILE]
//   entrytool photo-save DB.ZST TABLE NUMBER FILE
#include "tools/entrytool/photo_verbs.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "browsers/browsers.h"
#include "core/code_pages.h"
#include "core/date_pictures.h"
#include "core/dates.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/memory_stream.h"
#include "core/project_info.h"
#include "core/runtime_init.h"
#include "core/system_hooks.h"
#include "dataentry/dataentry.h"
#include "dblayer/current_user.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "platform/env.h"
#include "platform/std_streams.h"
#include "platform/whole_files.h"
#include "project/project.h"
#include "requests/requests.h"
#include "tools/headless_script/headless_script.h"
#include "tools/program_start/program_start.h"

namespace entrytool {

namespace {

constexpr const char* kMsgNotPhotoTable = "Таблица \"%s\" не является таблицей фото.";
constexpr const char* kMsgNoObject = "Не найден объект \"%s\" таблицы \"%s\".";
constexpr const char* kMsgNoRecord = "Не найдена запись %s таблицы \"%s\".";
constexpr const char* kMsgSessionNotStarted = "Сеанс работы с изображениями не начат.";
// A session's checks end when the application hands out nothing more, at the latest after so
// many (a notice the log keeps refusing stays queued).
constexpr int kMaxChecks = 10000;
constexpr uint32_t kAllPermissions = 31;
// The system's long date picture.
constexpr const char* kDatePicture = "dd/mm/yyyy";

// Program texts are CP866 inside and turn into UTF-8 here, on their way out.
void Say(const std::string& cp866) { platform::WriteStdErr(core::OemToUtf8(cp866) + "\n"); }

// Boxes have no screen here: their text goes to the standard error, answered with Yes.
int BoxToStdErr(const std::string& text, uint16_t) {
  Say(text);
  return 12;
}

// The table and object are held in CP866 for the database calls, while paths stay as typed. For
// photo-save, object carries the record number as text. The limit is in bytes, though --limit is
// given in KB.
struct tPhotoOptions {
  std::string verb, database, table, object, app, script, log, protocol, file;
  int64_t limit = dataentry::kDefaultJpegLimit;
};

constexpr const char* kUsage =
    "Usage: entrytool photo-session DB.ZST TABLE OBJECT [--app PROGRAM] [--script FILE] [--log FILE]\n"
    "       entrytool compress DB.ZST TABLE [--limit KB] [--protocol FILE]\n"
    "       entrytool photo-save DB.ZST TABLE NUMBER FILE\n";

// Options may stand anywhere after the verb and are accepted even where the verb doesn't use them;
// what is left is counted as plain arguments. argv[1] must exist, which RunPhotoVerb checks.
bool Parse(int argc, char** argv, tPhotoOptions* o) {
  o->verb = argv[1];
  std::vector<std::string> plain;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument whatever it looks like, even with a leading dash, and moves i past
    // it so that the loop doesn't read it again.
    auto value = [&](std::string* to) {
      if (i + 1 >= argc) return false;
      *to = argv[++i];
      return true;
    };
    std::string limit;
    if (a == "--app") {
      if (!value(&o->app)) return false;
    } else if (a == "--script") {
      if (!value(&o->script)) return false;
    } else if (a == "--log") {
      if (!value(&o->log)) return false;
    } else if (a == "--protocol") {
      if (!value(&o->protocol)) return false;
    } else if (a == "--limit") {
      // At most six digits keep atoi from overflowing, and zero is refused. A limit of 300 becomes
      // 300 * 1024 = 307200 bytes.
      if (!value(&limit) || limit.empty() || limit.size() > 6 ||
          limit.find_first_not_of("0123456789") != std::string::npos || std::atoi(limit.c_str()) < 1)
        return false;
      o->limit = int64_t(std::atoi(limit.c_str())) * 1024;
    } else if (!a.empty() && a[0] != '-') {
      plain.push_back(a);
    } else {
      return false;
    }
  }
  const size_t wanted = o->verb == "photo-session" ? 3 : o->verb == "photo-save" ? 4 : 2;
  if (plain.size() != wanted) return false;
  o->database = plain[0];
  o->table = core::Utf8ToOem(plain[1]);
  if (wanted >= 3) o->object = core::Utf8ToOem(plain[2]);
  if (wanted == 4) o->file = plain[3];
  return true;
}

// For a text of spaces alone find_last_not_of gives npos, npos + 1 wraps to 0 and the whole text
// is erased, so the result is empty.
std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// The units a verb needs, started and ended in their order; the database opened as the main one.
class tPhotoRun {
 public:
  // The runtime is started before the units that follow it. The box hook comes last, and the
  // earlier hook is kept for the destructor to put back.
  tPhotoRun() {
    screen_.headless = true;
    headless_script::OpenProgramScreen(screen_);
    core::InitRuntime();
    program_start::StartWindowProgram(
        program_start::ToolVersionInfo("ENTRYTOOL", "Изменение записей", 1, __DATE__));
    requests::InitRequests();
    browsers::InitBrowsers();
    dataentry::InitDataEntry();
    saved_box_ = core::SetMessageBoxHook(BoxToStdErr);
  }
  // Undoes the constructor in reverse. The database is closed by hand first, since the member's
  // own destructor runs after this body, when the units and the runtime are already down.
  ~tPhotoRun() {
    database_.Close();
    core::SetMessageBoxHook(saved_box_);
    dataentry::DoneDataEntry();
    browsers::DoneBrowsers();
    requests::DoneRequests();
    program_start::EndWindowProgram(0);
    core::DoneRuntime();
  }
  // The destructor closes the returned database, so a caller must keep this object alive for as
  // long as it uses the pointer.
  dblayer::tASubd* Open(const std::string& database) {
    database_.Open(database);
    dblayer::TSubd* db = database_.Database();
    dblayer::BinData_PrepareSUBD(db);
    if (dataentry::FindDBMSPhotoInfo(db) == nullptr && dataentry::IsPhotoSupport(db))
      dataentry::MakePhotoSubInfo(db);
    return db;
  }

 private:
  headless_script::tProgramScreen screen_;
  program_start::tToolDatabase database_;
  core::MessageBoxHook saved_box_ = nullptr;
};

// The object's link value: the record of the object table whose link field reads `object`.
std::string ObjectLink(dblayer::tASubd* db, const dataentry::tPhotoSubInfo& entry, const std::string& object) {
  // Record numbers start at 1 and the first match wins. Padding spaces are cut from the field but
  // not from object. An empty result covers a missing table, an unknown link field and no match
  // alike; the caller reports them all as a missing object.
  core::Owned<dblayer::tTable> t(db->GetSubNotVirtTable(entry.ObjectTable));
  const int field = t != nullptr ? t->OwnPIRec()->FieldFromName(entry.LinkField) : -1;
  if (field <= 0) return {};
  for (int32_t i = 1; i <= t->tItemNum(); ++i)
    if (t->ItemGet(i) >= 0 && Trimmed(dblayer::FieldToStr(t->Rec(), field)) == object)
      return dataentry::PhotoLinkValue(t->Rec(), entry.LinkField);
  return {};
}

// Gathers the object's photos into a list file in the exchange folder, starts the application with
// it, then answers its requests until it stops. Wrong input is raised for RunPhotoVerb to print,
// while a failed start returns 1 from here.
int PhotoSession(const tPhotoOptions& o) {
  tPhotoRun run;
  dblayer::tASubd* db = run.Open(o.database);
  std::string link_field, key_field;
  dataentry::tPhotoSubInfo entry;
  if (!dataentry::PhotoInfoBySub(db, o.table, &link_field, &key_field) ||
      dataentry::GetPhotoSubInfo(db, o.table, &entry) != dataentry::kPhotoPhotoTable)
    core::RaiseLogged(core::Format(kMsgNotPhotoTable, o.table.c_str()));
  // The photo list: the object's photos, the first marked as the current one.
  std::string object_table = entry.ObjectTable;
  const std::string link = ObjectLink(db, entry, o.object);
  if (link.empty()) core::RaiseLogged(core::Format(kMsgNoObject, o.object.c_str(), object_table.c_str()));
  const std::string exchange = dataentry::MakePhotoExchangeFolder();
  if (exchange.empty()) core::RaiseLogged(kMsgSessionNotStarted);
  std::vector<uint32_t> listed;
  std::string list;
  {
    core::Owned<dblayer::tTable> t(db->GetSubNotVirtTable(o.table));
    dblayer::tIARecord* r = t->OwnPIRec();
    const int key = r->FieldFromName(key_field);
    for (int32_t i = 1; i <= t->tItemNum(); ++i) {
      if (t->ItemGet(i) < 0 || dataentry::PhotoLinkValue(r, link_field) != link) continue;
      const uint32_t k = uint32_t(r->GetAsIntegerByNumber(key));
      // listed is empty for the first match alone, which marks that line as the current one, so
      // the line must be built before its key is added. With no photos the list file is written
      // empty and the session still goes ahead.
      list += dataentry::PhotoListLine(listed.empty(), k, dataentry::GetPhotoTitle(r));
      listed.push_back(k);
    }
  }
  const std::string list_file = exchange + "/photos.txt";
  if (platform::WriteWholeFile(platform::GetEnv(), list_file, list) != 0) {
    dataentry::RemovePhotoExchangeFolder(exchange);
    core::RaiseLogged(kMsgSessionNotStarted);
  }
  if (!o.app.empty()) dataentry::PhotoAppProgram() = o.app;
  // The arguments live outside this function, so they are cleared before the optional ones go in.
  // With both given they read --script FILE --log FILE.
  dataentry::PhotoAppArguments().clear();
  if (!o.script.empty()) dataentry::PhotoAppArguments() = {"--script", o.script};
  if (!o.log.empty()) dataentry::PhotoAppArguments().insert(dataentry::PhotoAppArguments().end(), {"--log", o.log});

  // The same resulting mask goes to the application in the parameters and to the driver that
  // handles its requests.
  const uint32_t permissions = dataentry::SessionPermissions(
      kAllPermissions, true, true, [&](uint32_t right) { return project::TabRightExist(o.table, uint8_t(right)); });
  dataentry::tVimoraParams params;
  params.Permissions = permissions;
  // The records' texts travel as UTF-8.
  params.DescriptionFile = o.database;
  params.Table = core::OemToUtf8(o.table);
  params.KeyField = core::OemToUtf8(key_field);
  params.ListFile = list_file;
  params.Exchange = exchange;
  dataentry::tDBPhotoStore store(db, o.table, link);
  auto client = std::make_unique<dataentry::TPhotoClient>();
  const uint16_t options = uint16_t(1 | (65 << 8));
  // Each step runs just when the one before it succeeded, and any failure ends in the same
  // clean-up. The error text is read before the reset, after which there is no client to ask.
  if (!client->StartSeance() || !client->SendPhotoSetup(options) || !client->SendRunParam(params) ||
      !client->Execute()) {
    const std::string why = client->LastError();
    client.reset();
    dataentry::RemovePhotoExchangeFolder(exchange);
    Say(why.empty() ? std::string(kMsgSessionNotStarted) : why);
    return 1;
  }
  // The driver takes over the client, so from here it is reached through driver.Client(). The
  // store is passed by address and declared earlier, so it outlives the driver.
  dataentry::tPhotoRequestDriverHandler driver(std::move(client), &store, permissions, listed, exchange);
  driver.StartChecking();
  int checks = 0;
  // Ends when DoCheck returns false, the session is no longer active or kMaxChecks rounds are used
  // up. A round that throws counts too, so a request that keeps failing can't hold the loop
  // forever.
  while (checks++ < kMaxChecks && driver.Client().ActiveSeance()) {
    try {
      if (!driver.DoCheck()) break;
    } catch (const core::Exception& e) {
      // The action was answered as failed; the session goes on, as it does in the program.
      Say(e.what());
    }
  }
  const size_t left = driver.Client().GetExportInfoCount();
  if (driver.Client().ActiveSeance()) driver.Client().EndSeance();
  platform::WriteStdOut(core::Format("photo session ended, %d notice(s) left\n", int(left)));
  return 0;
}

// Milliseconds are cut off, not rounded: 45296789 ms is 45296 s, which gives 12:34:56.
std::string TimeText(int32_t ms) {
  const int32_t s = ms / 1000;
  return core::Format("%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
}

int Compress(const tPhotoOptions& o) {
  tPhotoRun run;
  dblayer::tASubd* db = run.Open(o.database);
  if (!dataentry::PhotoInfoBySub(db, o.table, nullptr, nullptr))
    core::RaiseLogged(core::Format(kMsgNotPhotoTable, o.table.c_str()));
  core::tRamStream protocol(1, 4096);
  const std::string heading = dataentry::CompressProtocolHeading(
      core::DateToDateString(kDatePicture, core::Today()), TimeText(core::TimeMs()));
  protocol.Write(heading.data(), uint16_t(heading.size()));
  dataentry::tCompressRun c;
  c.Limit = o.limit;
  c.Protocol = &protocol;
  dataentry::CompressPhotos(db, o.table, c);
  // With no photo selected the verb succeeds without a result line and writes no protocol file.
  if (c.Selected == 0) return 0;
  // The heading is already in the stream, so a larger size means that the run added lines of its
  // own.
  const bool written = protocol.GetSize() > int32_t(heading.size());
  platform::WriteStdOut(core::OemToUtf8(dataentry::CompressResultText(c, written)) + "\n");
  if (!o.protocol.empty()) {
    std::string bytes(size_t(protocol.GetSize()), '\0');
    // Writing left the position at the end, so the stream is rewound before it is read back.
    protocol.Seek(0);
    for (size_t at = 0; at < bytes.size();) {
      // The count passed to Read is 16 bits wide, so the text is fetched in pieces: 130000 bytes
      // come as 60000, 60000 and 10000.
      const uint16_t n = uint16_t(std::min<size_t>(bytes.size() - at, 60000));
      protocol.Read(bytes.data() + at, n);
      at += n;
    }
    if (platform::WriteWholeFile(platform::GetEnv(), o.protocol, bytes) != 0) return 1;
  }
  return 0;
}

// The photo at the physical record saved into the file, as the save dialog would have answered.
int PhotoSave(const tPhotoOptions& o) {
  tPhotoRun run;
  dblayer::tASubd* db = run.Open(o.database);
  // Nine digits at most keep atoi within 32 bits. Empty, longer or other text becomes 0, while
  // records are numbered from 1.
  const int32_t number = o.object.find_first_not_of("0123456789") == std::string::npos && o.object.size() < 10
                             ? std::atoi(o.object.c_str())
                             : 0;
  std::string mask;
  // The callback answers with the path from the command line whatever is proposed, and keeps the
  // offered mask for the closing line.
  const bool saved = dataentry::SavePhotoAs(db, o.table, number, [&](const std::string& m, const std::string&) {
    mask = m;
    return o.file;
  });
  if (!saved) {
    // Told apart: a table that keeps no photos, or a number that names no record of it.
    if (!dataentry::PhotoInfoBySub(db, o.table, nullptr, nullptr))
      Say(core::Format(kMsgNotPhotoTable, o.table.c_str()));
    else
      Say(core::Format(kMsgNoRecord, o.object.c_str(), o.table.c_str()));
    return 1;
  }
  platform::WriteStdOut("saved, mask " + core::OemToUtf8(mask) + "\n");
  return 0;
}

}  // namespace

// Status 0 is success, 1 a failed verb and 2 a wrong command line. The name is checked first, so a
// foreign verb gives -1 and no usage message.
int RunPhotoVerb(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string verb = argv[1];
  if (verb != "photo-session" && verb != "compress" && verb != "photo-save") return -1;
  tPhotoOptions o;
  if (!Parse(argc, argv, &o)) {
    platform::WriteStdErr(std::string("entrytool: wrong arguments of ") + verb + "\n" + kUsage);
    return 2;
  }
  // An exception unwinds the verb's tPhotoRun before it is caught here, so the database is already
  // closed when the text is printed.
  try {
    if (verb == "photo-save") return PhotoSave(o);
    return verb == "compress" ? Compress(o) : PhotoSession(o);
  } catch (const core::Exception& e) {
    Say(e.what());
    return 1;
  }
}

}  // namespace entrytool
