// Reading, repairing and writing report-form files.
#include "reportwriter/rwf_file.h"

#include <vector>

#include "core/core.h"
#include "dialogs/safe_save.h"
#include "platform/last_error.h"
#include "reportwriter/node_refs.h"
#include "reportwriter/rwf_format.h"
#include "requests/requests.h"

namespace reportwriter {

using namespace rwf_format;

namespace {

// The flags word of a form file opened for reading and writing.
constexpr uint16_t kOpenForWriting = 34;

// Keeps each text of "HG3YIXN50" once, from every object it listens to.
class tErrorCollector : public core::tSObject {
 public:
  const char* ClassName() const override { return "tErrorCollector"; }
  void Listen(core::TObject* object) {
    core::InstallEventHandler(object, dblayer::kEvNotifyInvalid, core::tEventHandler::Of<&tErrorCollector::Take>(this));
  }
  void Take(core::tEventCall& call) {
    // The cast relies on Listen hooking only the kEvNotifyInvalid event, whose data is read here
    // as a tEvent_NotifyInvalid.
    const std::string& text = static_cast<dblayer::tEvent_NotifyInvalid*>(call.Data)->Reason;
    for (const std::string& t : texts_)
      if (t == text) return;
    // Texts keep the order of their first appearance; the comparison is exact, so two texts that
    // differ in one character both stay.
    texts_.push_back(text);
  }
  std::string Message() const {
    std::string all;
    // The separator goes in front of a text only when something is already collected: "a" and "b"
    // give "a\rb", one text stands alone and none gives an empty string.
    for (const std::string& t : texts_) all += (all.empty() ? "" : "\r") + t;
    return all;
  }

 private:
  std::vector<std::string> texts_;
};

// Ensures that node 0 is a node without a table. An empty collection gets a lone root; otherwise
// the new root goes in front and only the former first node is hung under it.
void CorrectRootNode(tFDCollection& nodes) {
  if (nodes.Count() > 0 && nodes.Node(0)->Table() == nullptr) return;
  auto* root = new tFDItem(nullptr, nullptr);
  // Must come before SetOwner below, which copies the parent's collection into the child; with
  // none set, the old first node would lose its collection and Done could no longer take it out of
  // the list.
  root->SetCollection(&nodes);
  // Done before the insertion, while Node(0) is still the old first node and not the root itself.
  if (nodes.Count() > 0) nodes.Node(0)->SetOwner(root);
  nodes.AtInsert(0, root);
}

// Keeps the separator it finds: "C:\forms\a.rwf" gives "C:\forms\", "C:a.rwf" gives "C:", and a
// bare name gives an empty string.
std::string FolderOf(std::string_view name) {
  const size_t at = name.find_last_of("\\/:");
  return at == std::string_view::npos ? std::string() : std::string(name.substr(0, at + 1));
}

}  // namespace

core::tResourceLabel FormLabel() {
  core::tResourceLabel label;
  label.Numbers[0] = label.Numbers[1] = kLabelNumber;
  label.Strings[0] = core::ShortStr(kMakerName);
  label.Strings[1] = core::ShortStr(kLabelKind);
  label.Strings[2] = core::ShortStr(kLabelVersion);
  const std::string project = core::ProjectName();
  // Cut to 255 characters, the most that the length byte of a short string can count.
  label.Strings[5] = core::ShortStr(std::string_view(project).substr(0, 255));
  return label;
}

core::tResourceFile* CreateRF(core::tStream* stream) {
  auto* file = new core::tResourceFile(stream);
  // A file that holds nothing yet is a new form file: it gets the form label.
  if (file->Label() == nullptr || file->Count() == 0) file->SetLabel(FormLabel());
  return file;
}

// The first stream lives only inside its own braces, so the file is created or emptied and closed
// again before it is opened for reading and writing.
core::tResourceFile* CreateRForm(std::string_view name) {
  { core::tDosStream make(name, core::kStreamCreateMode); }
  return CreateRF(new core::tDosStream(name, kOpenForWriting));
}

core::tResourceFile* CreateTempRForm() { return CreateRF(new core::tTempStream("")); }

void SaveRForm(core::tResourceFile* file, tFSCol* form) {
  if (file == nullptr || form == nullptr) return;
  // Everything goes first, so that a parameter record from an earlier save does not survive when
  // the form now has none.
  file->DeleteAll();
  file->Put(kBodyKey, form);
  if (form->Nodes() != nullptr && form->Nodes()->Params() != nullptr) file->Put(kParamsKey, form->Nodes()->Params());
}

core::Owned<tFSCol> ReadRForm(core::tResourceFile& file, tReadResult& result) {
  // Clears what an earlier read may have left in the caller's result.
  result = tReadResult{};
  core::Owned<tErrorCollector> collector(new tErrorCollector());
  core::tStream* stream = file.Stream();
  // Hooked before the first Get, so that texts reported by the stream while objects load are
  // collected too.
  collector->Listen(stream);
  core::Owned<tFSCol> form;
  try {
    core::Owned<core::tSObject> body(file.Get(kBodyKey, tFSCol::StaticClass()));
    if (body == nullptr) {
      // A missing body is no exception here: the caller gets an empty form with Mismatch set,
      // which OpenRWF turns into an error.
      result.Mismatch = true;
      result.Messages = collector->Message();
      return form;
    }
    form.reset(dynamic_cast<tFSCol*>(body.get()));
    // When the cast fails, `body` still owns the object and frees it as the exception leaves; only
    // after this test is ownership given up to `form`.
    if (form == nullptr) stream->RaiseException(core::stGetError, 0);
    body.release();
    tFDCollection* nodes = form->Nodes();
    if (nodes->Damaged) stream->RaiseException(core::stReadError, 0);
    core::Owned<core::tSObject> params(file.Get(kParamsKey, dblayer::tMemRecord::StaticClass()));
    if (params != nullptr) {
      auto* record = dynamic_cast<dblayer::tMemRecord*>(params.get());
      if (record == nullptr) stream->RaiseException(core::stGetError, 0);
      // The record is released only once its type is proved, because SetParams takes it over and
      // the node collection frees it.
      params.release();
      nodes->SetParams(record);
    }
    // Creates the record when the file had none, so the form has parameters from here on.
    nodes->InsertTechFields();
    if (dblayer::tIARecord* dictionary = nullptr; nodes->Params() != nullptr && dblayer::GetMainSUBD() != nullptr &&
                                                  dblayer::TryExtractRec(dblayer::GetMainSUBD(), dictionary)) {
      dblayer::tIARecord* record = nodes->Params();
      dblayer::ReCreateRec(dblayer::GetMainSUBD(), record);
      // ReCreateRec can put another record into `record`; the collection is changed only when the
      // pointer really differs.
      if (record != nodes->Params()) nodes->SetParams(dynamic_cast<dblayer::tMemRecord*>(record));
    }
    for (int i = 0; i < nodes->Count(); ++i) {
      tFDItem* node = nodes->Node(i);
      if (requests::tRootReq* request = node->Request()) {
        InstallChiefNodesParamsSupport(node, request);
        // The collector must listen before the reset and the validation, or the texts those two
        // report would be lost.
        collector->Listen(request);
        requests::ReSetRequest(request);
        // Looks at the state ReSetRequest left, before ValidateRequest runs.
        if (request->Invalid()) result.Mismatch = true;
        request->ValidateRequest();
      }
      if ((node->Flags & kNodeMismatch) != 0) result.Mismatch = true;
    }
    // Disposing a node also closes the children that watch it, and each takes itself out of the
    // collection, so indexes and count may shift by more than one. The scan therefore restarts
    // after each removal: with root, A and B under A, disposing A shrinks the count from 3 to 1.
    for (bool again = true; again;) {
      again = false;
      for (int i = 0; i < nodes->Count(); ++i)
        if ((nodes->Node(i)->Flags & kNodeMismatch) != 0) {
          tFDItem* node = nodes->Node(i);
          // No AtDelete is needed, since tFDItem::Done removes the node from its collection.
          core::DisposeObject(node);
          result.Mismatch = true;
          again = true;
          break;
        }
    }
    // Comes after the removals, which may have taken node 0 or emptied the collection.
    CorrectRootNode(*nodes);
    collector->Listen(form.get());
    CheckGroupTotalFields(*form);
  } catch (...) {
    // Saved before rethrowing, because the collector dies with this call while the caller's result
    // lives on.
    result.Messages = collector->Message();
    throw;
  }
  result.Messages = collector->Message();
  return form;
}

core::Owned<tFSCol> OpenRForm(std::string_view name, bool read_only, core::Owned<core::tResourceFile>& file,
                              tReadResult& result) {
  file.reset(CreateRF(new core::tDosStream(name, read_only ? core::kOpenReadShareAll : kOpenForWriting)));
  try {
    core::Owned<tFSCol> form = ReadRForm(*file, result);
    // A form that was not found has nothing to name; SubRWFFileName later takes the folder from
    // this name.
    if (form != nullptr) form->FileName = std::string(name);
    return form;
  } catch (...) {
    // On failure the file is closed and the caller's pointer is empty; on success the file stays
    // open and is the caller's.
    file.reset();
    throw;
  }
}

core::Owned<tFSCol> OpenRWF(std::string_view name) {
  if (!core::FileExists(name))
    core::RaiseLogged(core::Format("Не найден файл формы! \"%s\"\rОбратитесь к администратору", std::string(name).c_str()));
  core::Owned<core::tResourceFile> file;
  tReadResult result;
  core::Owned<tFSCol> form = OpenRForm(name, true, file, result);
  // Closed before the test below, as the form is fully in memory and no longer needs its file.
  file.reset();
  // Stricter than OpenRForm, which hands back a repaired form along with its mismatch: here the
  // repaired form is dropped and the collected texts go into the error.
  if (result.Mismatch || form == nullptr)
    core::RaiseLogged("Отчет не соответствует структуре БД!\rОбратитесь к администратору.\r" + result.Messages);
  return form;
}

std::string SubRWFFileName(const tFSCol* form, std::string_view name) {
  if (form == nullptr || core::PathStyle(name) <= 1) return std::string(name);
  std::string folder = FolderOf(form->FileName);
  // A form named "C:a.rwf" yields the folder "C:", which becomes "C:\", so the result is a path
  // from the drive's root.
  if (!folder.empty() && folder.back() == ':') folder += '\\';
  if (!folder.empty()) folder = core::AddBackSlash(folder);
  return folder + std::string(name);
}

std::string FormFileImage(tFSCol& form, const core::tResourceLabel* label) {
  core::Owned<core::tResourceFile> file(new core::tResourceFile(new core::tRamStream(1, 4096)));
  file->SetLabel(label != nullptr ? *label : FormLabel());
  SaveRForm(file.get(), &form);
  // Flushed before the size is taken, so that the image holds everything the resource file writes.
  file->Flush();
  core::tStream& s = *file->Stream();
  std::string bytes(static_cast<size_t>(s.GetSize()), '\0');
  s.Seek(0);
  if (!bytes.empty()) s.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

void SaveRWF(tFSCol& form, std::string_view name, const core::tResourceLabel* label) {
  // The whole image is built in memory first, so a form that fails to serialize raises before the
  // disk is touched.
  const std::string image = FormFileImage(form, label);
  if (const uint32_t rc = dialogs::SaveFileSafely(core::OsFileName(name), image); rc != 0)
    RaiseSaveError(name, rc);
}

void RaiseSaveError(std::string_view name, uint32_t code) {
  // These three codes mean the file could not be made at that place and give the open error; any
  // other code, such as a full disk, gives the write error.
  const bool not_made = code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound ||
                        code == platform::kErrorAccessDenied;
  core::RaiseFileStreamError(name, not_made ? core::stInitError : core::stWriteError, static_cast<int>(code));
}

}  // namespace reportwriter
