// The registry commands of projtool over registry files: make, put, read, list, commit,
// roll back and copy a branch. Texts are CP866 inside and UTF-8 on the terminal.
#include "tools/projtool/registry_commands.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/case_tables.h"
#include "core/code_pages.h"
#include "core/collections.h"
#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/named_events.h"
#include "core/owned.h"
#include "core/program_log.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "core/log_hook.h"
#include "dblayer/dblayer.h"
#include "engine/engine.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "project/registry_db.h"
#include "project/registry_file.h"
#include "project/registry_types.h"

namespace projtool {
namespace {

// Read and write, nobody else beside.
constexpr uint16_t kOpenExclusive = 0x12;

void Out(const std::string& cp866) { platform::WriteStdOut(core::OemToUtf8(cp866) + "\n"); }

// The engine and the database of "DB.ZST:TABLE" sides, started once.
struct Database {
  // Non-null once the engine has been created, also when a later step of the opening failed;
  // CloseDatabase goes by this field and not by `db`.
  engine::tZnContext* context = nullptr;
  dblayer::TSubd* db = nullptr;
  std::string file;
};
Database& TheDatabase() {
  static Database d;
  return d;
}

// "DB.ZST:TABLE": the description and the table; false for a registry file.
bool SplitTable(const std::string& side, std::string& zst, std::string& table) {
  // The last colon splits, so "data/SHOP.ZST:REG" gives "data/SHOP.ZST" and "REG". A colon before
  // position 4 leaves no room for ".ZST", and the test also keeps the substr below within the
  // string.
  const size_t colon = side.rfind(':');
  if (colon == std::string::npos || colon < 4) return false;
  const std::string head = side.substr(0, colon);
  if (core::UpperCase(head.substr(head.size() - 4)) != ".ZST") return false;
  zst = head;
  table = side.substr(colon + 1);
  return true;
}

// The first call starts the engine and opens the database; later calls return the same one. That
// lets reg-copy work between two tables of one database, while a second database is refused. Names
// are compared as written, so two spellings of one path count as different.
dblayer::TSubd* OpenDatabase(const std::string& zst) {
  Database& d = TheDatabase();
  if (d.db != nullptr) {
    if (d.file != zst) core::Raise(core::EError("projtool: one database at a time"));
    return d.db;
  }
  // The part before the last slash: "data/SHOP.ZST" gives "data". A bare "SHOP.ZST" gives an empty
  // string, which becomes "." below, the current directory.
  std::string folder = zst.substr(0, zst.find_last_of('/') == std::string::npos
                                         ? 0
                                         : zst.find_last_of('/'));
  if (folder.empty()) folder = ".";
  dblayer::InitDbLayer();
  engine::INIT init;
  init.temp_directory = folder;
  init.trans_directory = folder;
  init.station_name = "PROJTOOL";
  init.mode = engine::kZnModeTransactions;
  // The context is stored in the shared record directly, so that CloseDatabase finds it even if
  // znInit or the opening of the database fails.
  if (engine::znCreate(d.context) != 0 || engine::znInit(d.context, &init) != 0)
    core::Raise(core::EError("projtool: the engine does not start"));
  d.db = dblayer::DataBaseOpen(zst, true);
  if (d.db == nullptr) core::Raise(core::EError("projtool: no database " + zst));
  dblayer::BinData_PrepareSUBD(d.db);
  d.file = zst;
  return d.db;
}

// Must run after the last RegFile is gone, because their nodes stand on this database.
// RegistryCommand keeps that order: the RegFile objects are locals of the calls made by Run.
void CloseDatabase() {
  Database& d = TheDatabase();
  if (d.context == nullptr) return;
  dblayer::DoneDbLayer();
  engine::znShut(d.context);
  // Back to the null state, so that a second call returns at once.
  d = Database{};
}

// A registry file or table open for the command; a file's stream goes last and commits what
// is left.
class RegFile {
 public:
  RegFile(const std::string& name, bool create) {
    std::string zst, table;
    // A name given for creation is taken as a file even if it has the form "DB.ZST:TABLE". For a
    // table stream_ stays null, and Commit and RollBack use that to tell the two kinds apart.
    if (!create && SplitTable(name, zst, table)) {
      root_ = project::CreateDBReg(OpenDatabase(zst), core::Utf8ToOem(table));
      return;
    }
    // A file takes its name in the system's own letters.
    stream_ = new core::tDosStream(core::Utf8ToOem(name), create ? core::kStreamCreateMode : kOpenExclusive);
    root_ = project::CreateBFReg(stream_);
  }
  ~RegFile() {
    // The node goes before the stream it was made over.
    core::DisposeObject(root_);
    // An exception that left a destructor would terminate the program, so a failure here is
    // dropped. The commands that write therefore call Commit themselves, where a failure still
    // reaches RegistryCommand and its exit code.
    try {
      core::DisposeObject(stream_);
    } catch (...) {
    }
  }
  core::tRegNode* Root() const { return root_; }
  // Commits a file; a table's changes are in place already.
  void Commit() {
    if (stream_ != nullptr) project::FindBFStreamHandler(stream_)->Commit();
  }
  void RollBack() {
    if (stream_ != nullptr) project::FindBFStreamHandler(stream_)->RollBack();
  }
  // A node object at the path; the caller owns it.
  core::tRegNode* At(const std::string& path, bool create) {
    core::tRegNode* node = nullptr;
    root_->New(node, path, create);
    return node;
  }

 private:
  core::tStream* stream_ = nullptr;
  core::tRegNode* root_ = nullptr;
};

// Never returns null: an unknown name raises, and the message comes out through RegistryCommand
// with exit code 1.
project::tRegType* TypeNamed(const std::string& name) {
  project::tRegType* type = project::GetRegTypeByName(core::Utf8ToOem(name));
  if (type == nullptr)
    core::Raise(core::ERegException("Нет типа с именем " + core::Utf8ToOem(name)));
  return type;
}

std::string ValueText(core::tRegItemDef& def) {
  if (def.TypeCode == project::kRegIdNode) return "\\";
  // Value1 serves as the length of the value in bytes; the buffer is sized by it and the same
  // number goes to ToString.
  std::string bytes(def.Value1, '\0');
  if (def.Data != nullptr && !bytes.empty()) def.Data->ReadRaw(bytes.data(), bytes.size());
  return project::GetRegTypeById(def.TypeCode)->ToString(bytes.data(), def.Value1);
}

int Put(const std::vector<std::string>& a) {
  RegFile file(a[1], false);
  // The type and the value are read before the path's nodes are made: the file commits them
  // as it closes and a table keeps them at once, also when the put is refused.
  project::tRegType* type = TypeNamed(a[4]);
  const std::string name = core::Utf8ToOem(a[3]);
  std::vector<uint8_t> buffer;
  uint32_t used = 0;
  // A node entry carries no value, so it keeps length 0 and a null pointer below. For the other
  // types a missing VALUE is converted as an empty text.
  if (type->Code() != project::kRegNode)
    used = type->NewBufFromString(buffer, a.size() > 5 ? core::Utf8ToOem(a[5]) : std::string());
  // With `create` true, nodes the path lacks are made on the way.
  core::Owned<core::tRegNode> node(file.At(core::Utf8ToOem(a[2]), true));
  node->PutData(name, type->Id(), used,
                type->Code() == project::kRegNode ? nullptr : buffer.data());
  file.Commit();
  return 0;
}

int Get(const std::vector<std::string>& a) {
  RegFile file(a[1], false);
  core::Owned<core::tRegNode> node(file.At(core::Utf8ToOem(a[2]), false));
  core::tRegItemDef def;
  if (!node->FindItemDef(core::Utf8ToOem(a[3]), def, true)) {
    Out("нет элемента " + core::Utf8ToOem(a[3]));
    return 1;
  }
  Out(ValueText(def));
  return 0;
}

// Works from a snapshot of the node's entries, numbered from 1. A nested node is opened as an
// object of its own, listed two blanks further in, and released when its turn ends.
void List(core::tRegNode* node, const std::string& indent, bool deep) {
  core::Owned<core::tRegSelection> selection(node->CreateSnapshot());
  const int32_t count = selection->GetCount();
  for (int32_t i = 1; i <= count; ++i) {
    core::tRegItemDef def;
    project::RegGetItemDef(selection.get(), i, project::kRegWithStream, def);
    if (def.TypeCode == project::kRegIdNode) {
      Out(indent + def.Name + "\\");
      if (!deep) continue;
      core::tRegNode* child = nullptr;
      node->New(child, def.Name, false);
      core::Owned<core::tRegNode> owned(child);
      List(child, indent + "  ", deep);
    } else {
      Out(indent + def.Name + " " + project::GetRegTypeById(def.TypeCode)->Name() + " " +
          ValueText(def));
    }
  }
}

int Ls(const std::vector<std::string>& a) {
  RegFile file(a[1], false);
  core::Owned<core::tRegNode> node(file.At(a.size() > 2 ? core::Utf8ToOem(a[2]) : "\\", false));
  List(node.get(), "", true);
  return 0;
}

int Copy(const std::vector<std::string>& a) {
  std::string from = "\\", to = "\\";
  // Outside the valid range on purpose: leaving out --policy fails the check below, so the policy
  // has to be given.
  int policy = -1;
  // Options come as pairs after the two names: in "reg-copy A B --policy 2" the option is a[3] and
  // its value a[4].
  for (size_t i = 3; i + 1 < a.size(); i += 2) {
    if (a[i] == "--policy") policy = std::atoi(a[i + 1].c_str());
    if (a[i] == "--from") from = core::Utf8ToOem(a[i + 1]);
    if (a[i] == "--to") to = core::Utf8ToOem(a[i + 1]);
  }
  // Checked before either side is opened, so that a wrong command line changes nothing.
  if (policy < 0 || policy > 2) {
    platform::WriteStdErr("projtool: --policy 0, 1 or 2\n");
    return 2;
  }
  RegFile source(a[1], false);
  RegFile target(a[2], false);
  core::Owned<core::tRegNode> src(source.At(from, false));
  // The target path is made if it is missing, whereas the source path above is opened without
  // creating.
  core::Owned<core::tRegNode> dst(target.At(to, true));
  project::RegCopy(dst.get(), src.get(), static_cast<uint8_t>(policy));
  target.Commit();
  return 0;
}

// Chooses the command by its name and word count together; a known name with a wrong count falls
// through to -1, just as an unknown name does. The counts also guarantee the elements the commands
// index without checking.
int Run(const std::vector<std::string>& a) {
  const std::string& c = a[0];
  if (c == "reg-new" && a.size() == 2) {
    RegFile file(a[1], true);
    file.Commit();
    return 0;
  }
  if (c == "reg-put" && (a.size() == 5 || a.size() == 6)) return Put(a);
  if (c == "reg-get" && a.size() == 4) return Get(a);
  if (c == "reg-ls" && (a.size() == 2 || a.size() == 3)) return Ls(a);
  if ((c == "reg-commit" || c == "reg-rollback") && a.size() == 2) {
    RegFile file(a[1], false);
    if (c == "reg-commit")
      file.Commit();
    else
      file.RollBack();
    return 0;
  }
  if (c == "reg-copy" && a.size() >= 5) return Copy(a);
  return -1;
}

}  // namespace

int RegistryCommand(const std::vector<std::string>& args) {
  // Leaves before anything is started, so that the caller can go on to its other commands with the
  // runtime untouched.
  if (args.empty() || args[0].rfind("reg-", 0) != 0) return -1;
  core::InitRuntime();
  // Log lines are swallowed, which keeps them out of the command's output.
  core::SetLogHook(core::LogHook{[](void*, std::string_view) {}, nullptr});
  core::InitNamedEvents();
  core::InitObjectStreams();
  core::InitCollections();
  project::PrepareRegTypes();
  int code = -1;
  try {
    code = Run(args);
  } catch (const std::exception& e) {
    platform::WriteStdErr("projtool: " + core::OemToUtf8(e.what()) + "\n");
    code = 1;
  }
  // Guarded apart from the command: a failure while closing turns the result into 1, yet the units
  // below are still ended.
  try {
    CloseDatabase();
  } catch (const std::exception& e) {
    platform::WriteStdErr("projtool: " + core::OemToUtf8(e.what()) + "\n");
    code = 1;
  }
  // Ends the units in the reverse order of their start, the runtime last.
  project::DoneRegTypes();
  core::DoneObjectStreams();
  core::DoneNamedEvents();
  core::DoneRuntime();
  return code;
}

}  // namespace projtool
