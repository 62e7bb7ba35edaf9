// The binary-data changer and the card of binary-data tables.
#include "dataentry/bin_data_changer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "core/file_streams.h"
#include "core/files.h"
#include "core/format.h"
#include "core/named_events.h"
#include "platform/env.h"

namespace dataentry {

// Stores a chosen file, or a stream handed over by a caller, as a record's binary data while the
// record is being written. tdchBinData hangs on the project changer by event handlers and keeps a
// second, extended table whose first field is the file name. The card swaps that table in only
// while its dialog is built, and copies the entered values back before the post. The write event
// then reaches StoreStep, which puts the data first and passes the event on. Separately, file pick
// fields share one remembered mask for the run.
VT_DEFINE_CLASS(tdchBinData, core::tSObject, 0)
VT_DEFINE_CLASS(ticBinDataDescr, ticProject, 0)

namespace {

inline constexpr const char* kMsgFileTooLarge = "Файл %s слишком велик для сохранения.";

// Only spaces are cut, not tabs. For a text of spaces alone find_last_not_of gives npos, npos + 1
// wraps to 0 and the whole text is erased.
std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// A chosen file read for storing: opened without following a symbolic link in its last place
// and only when it is a regular file (never a FIFO or a device that would hold the post), read
// through a buffer.
class tSourceFile : public core::tStream {
 public:
  explicit tSourceFile(const std::string& name) : name_(name), buffer_(size_t(kBinFileBuffer)) {
    platform::Env& env = platform::GetEnv();
    platform::OpenMode mode;
    mode.share_read = true;
    mode.share_write = true;
    mode.no_follow = true;
    mode.regular_only = true;
    if (const uint32_t rc = env.OpenFile(name, mode, &handle_); rc != 0) {
      handle_ = platform::kInvalidHandle;
      core::RaiseFileStreamError(name, -2, int(rc));
    }
    int64_t size = 0;
    if (const uint32_t rc = env.GetFileSize(handle_, &size); rc != 0) RaiseException(-2, int(rc));
    // Sizes and positions of the stream are 32-bit signed, so a file over 2147483647 bytes is
    // refused rather than cut short.
    if (size > std::numeric_limits<int32_t>::max()) core::Raise(core::EError(core::Format(kMsgFileTooLarge, name.c_str())));
    size_ = int32_t(size);
  }
  ~tSourceFile() override {
    if (handle_ != platform::kInvalidHandle) platform::GetEnv().CloseFile(handle_);
  }
  [[noreturn]] void RaiseException(int status, int code) override { core::RaiseFileStreamError(name_, status, code); }
  // Empties the buffer before going to the file again. With a large file, a read of 100 and then
  // one of 40000 takes 32668 bytes from the buffer, and the other 7332, being fewer than the
  // buffer holds, come through a new Fill.
  void Read(void* out, uint16_t count) override {
    auto* to = static_cast<uint8_t*>(out);
    while (count > 0) {
      // A read as large as the buffer, with nothing buffered, goes straight to the caller: a
      // file of many megabytes is not copied through the buffer once more.
      if (at_ >= filled_ && count >= buffer_.size()) {
        ReadDirect(to, count);
        return;
      }
      if (at_ >= filled_) Fill();
      const uint16_t n = uint16_t(std::min<size_t>(count, filled_ - at_));
      std::memcpy(to, buffer_.data() + at_, n);
      at_ += n;
      to += n;
      count = uint16_t(count - n);
      position_ += n;
    }
  }
  void Seek(int32_t position) override {
    // A position outside the file is moved to its nearest end instead of failing.
    position = std::clamp(position, 0, size_);
    // Within what the buffer holds the read goes on from there; else it starts afresh.
    const int64_t start = int64_t(position_) - int64_t(at_);
    // After a Fill at 0 and a read of 100, start is 100 - 100 = 0, so Seek(0) only sets at_ back
    // and reads nothing again. An empty buffer fails this test and takes the other branch.
    if (position >= start && position < start + int64_t(filled_)) {
      at_ = size_t(position - start);
    } else {
      at_ = filled_ = 0;
      file_at_ = position;
    }
    position_ = position;
  }
  // The source is for reading only, so both changing calls raise.
  void Truncate() override { RaiseException(-5, 0); }
  void Write(const void*, uint16_t) override { RaiseException(-5, 0); }

 private:
  // The whole of `count` from the file into `to`; the buffer is left empty.
  void ReadDirect(uint8_t* to, uint16_t count) {
    // Tested before anything is read, so a request past the end raises with the caller's memory
    // untouched. Read comes here only with the buffer used up, when file_at_ equals position_.
    if (int64_t(position_) + count > size_) RaiseException(-3, 0);
    // One call may give fewer bytes than asked, so it is repeated until count is reached.
    for (size_t got = 0; got < count;) {
      size_t done = 0;
      if (const uint32_t rc = platform::GetEnv().ReadFileAt(handle_, file_at_, to + got, count - got, &done); rc != 0)
        RaiseException(-3, int(rc));
      // The file may have become shorter since its size was taken; without this test the loop
      // would not end.
      if (done == 0) RaiseException(-3, 0);
      file_at_ += int64_t(done);
      got += done;
    }
    // file_at_ has moved past what the buffer held; a stale at_ would make Seek work out a wrong
    // start.
    at_ = filled_ = 0;
    position_ += count;
  }

  // Loads the next piece at file_at_. position_ stays as it is, since it counts the bytes handed
  // out, and Read moves it.
  void Fill() {
    if (position_ >= size_) RaiseException(-3, 0);
    size_t done = 0;
    if (const uint32_t rc = platform::GetEnv().ReadFileAt(handle_, file_at_, buffer_.data(), buffer_.size(), &done); rc != 0)
      RaiseException(-3, int(rc));
    if (done == 0) RaiseException(-3, 0);
    file_at_ += int64_t(done);
    filled_ = done;
    at_ = 0;
  }

  std::string name_;
  platform::FileHandle handle_ = platform::kInvalidHandle;
  std::vector<uint8_t> buffer_;
  // The bytes held in the buffer, and the index of the next one to hand out.
  size_t filled_ = 0, at_ = 0;
  // Where the next read of the file begins, kept equal to position_ - at_ + filled_: after a Fill
  // of 32768 and a read of 100 it is 32768.
  int64_t file_at_ = 0;
};

// The event carries its operation as a 16-bit number; without data the answer is 0, which
// StoreStep ignores.
int16_t Op(core::tEventCall& call) { return call.Data != nullptr ? *static_cast<int16_t*>(call.Data) : 0; }

// The two fields may differ in length, so the buffer is sized for the longer one with 16 bytes to
// spare, and starts as zeros.
void CopyField(dblayer::tIARecord& from, int n, dblayer::tIARecord& to, int m) {
  std::vector<uint8_t> value(std::max<size_t>(from.FieldLen(n), to.FieldLen(m)) + 16);
  from.GetField(n, value.data());
  to.SetField(m, value.data());
}

}  // namespace

// ---- tdchBinData ----------------------------------------------------------------------------

tdchBinData::tdchBinData(tdcProject* changer) : changer_(changer) {
  def_ = dblayer::GetBinDataDef(changer->Table()->OwnPIRec());
  core::InstallEventHandler(changer, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(changer, print::kEvFindBinDataChnHandler, core::tEventHandler::Of<&tdchBinData::AnswerFind>(this));
  core::InstallEventHandler(changer, kEvPrjDoChange, core::tEventHandler::Of<&tdchBinData::StoreStep>(this));
}

tdchBinData::~tdchBinData() {
  source_ = nullptr;
  // Must come before the extended table is freed: the changer may still be working on it, and the
  // values are copied out of it.
  RestoreSmData();
  core::DisposeObject(extended_);
}

std::string tdchBinData::GetFileName() {
  if (extended_ == nullptr) return {};
  return Trimmed(extended_->Rec()->GetAsStringByNumber(1));
}

// Builds the extended record from the working record's field definitions; without a working record
// extended_ stays null, and ReplaceSmData then swaps nothing.
void tdchBinData::CreateNewSmData() {
  dblayer::tIARecord* work = changer_->WorkRecord();
  if (work == nullptr) return;
  auto* record = new dblayer::tMemRecord(work->FieldNum() + 1, work->DataFName(), work->DataName());
  try {
    // Added first, so the file name is field 1 and working field k becomes k + 1. GetFileName and
    // SynchronizeSmData rely on this order.
    record->AddField(dblayer::ftAsciz, kBinFileFieldSize, kBinFileField, kBinFileLabel);
    record->SetSpecific(1, 0x03);
    for (int k = 1; k <= work->FieldNum(); ++k) record->CopyFieldDef(*work, k);
    record->AllocateRecord();
  } catch (...) {
    // No table holds the record yet, so it is freed here before the error goes on.
    core::DisposeObject(record);
    throw;
  }
  extended_ = new dblayer::tSimTable(record);
}

void tdchBinData::ReplaceSmData() {
  // A second call must not go further: it would save the extended table as the changer's own, and
  // that one could not be put back.
  if (extended_ != nullptr && changer_->WorkTable() == extended_) return;
  if (changer_->WorkTable() == nullptr) return;
  saved_ = changer_->WorkTable();
  // The extended table is made once and reused. A later swap refreshes the fields from 2 on, while
  // the file name in field 1 stays.
  if (extended_ == nullptr) CreateNewSmData();
  if (extended_ == nullptr) return;
  // The swap comes first, because direction 0 copies only while the extended table is in place.
  changer_->SwapWorkTable(extended_);
  SynchronizeSmData(0);
}

// Does nothing when the changer already has its own table, so it may be called again. saved_ is
// kept afterwards, as the copy made at the post still needs it.
void tdchBinData::RestoreSmData() {
  if (saved_ == nullptr || changer_->WorkTable() == saved_) return;
  changer_->SwapWorkTable(saved_);
  if (extended_ != nullptr) SynchronizeSmData(1);
}

// Field 1 of the extended record has no partner and is left out: working field 1 pairs with
// extended field 2, and so on. Nothing is copied when the table in place does not suit the
// direction.
void tdchBinData::SynchronizeSmData(uint8_t direction) {
  if (saved_ == nullptr || extended_ == nullptr) return;
  dblayer::tIARecord* work = saved_->Rec();
  dblayer::tIARecord* ext = extended_->Rec();
  if (direction == 0) {
    if (changer_->WorkTable() != extended_) return;
    for (int k = 1; k <= work->FieldNum(); ++k) CopyField(*work, k, *ext, k + 1);
  } else {
    if (changer_->WorkTable() != saved_) return;
    for (int k = 1; k <= work->FieldNum(); ++k) CopyField(*ext, k + 1, *work, k);
  }
}

void tdchBinData::AnswerFind(core::tEventCall& call) {
  if (auto* e = static_cast<print::tEvent_FindBinDataChnHandler*>(call.Data)) e->Handler = this;
  call.Handled = true;
}

void tdchBinData::StoreStep(core::tEventCall& call) {
  const int op = Op(call);
  // The project changer's step and the layer's write inside it go by the same event: the
  // file is stored once, in the outer one, so the storage never keeps a second copy.
  if (op < 1 || op > 3 || def_ == nullptr || storing_) return;
  // A handed-over stream goes before a file named on the card, which is then not opened.
  core::tStream* source = source_;
  // Closes the file on every way out; it stays open until PassEvent has returned.
  core::Owned<core::tStream> opened;
  if (source == nullptr) {
    const std::string name = GetFileName();
    if (!name.empty()) {
      // The name as typed stays in use when FullPath gives no other.
      std::string full = name;
      platform::GetEnv().FullPath(name, &full);
      try {
        opened.reset(new tSourceFile(full));
      } catch (...) {
        changer_->AddStateBits(kPsInCard);
        throw;
      }
      source = opened.get();
    }
  }
  if (source == nullptr) return;
  dblayer::tIARecord* work = changer_->WorkRecord();
  if (op == 2) {
    // The edit writes only fields changeable on edit: the description fields become so.
    for (int f : {def_->VolumeField(), def_->StartField(), def_->SizeField(), def_->StoredSizeField(), def_->CrcField()})
      if (f > 0) work->SetSpecific(f, work->FieldSpecific(f) | 0x02);
  }
  // A handed-over stream may stand anywhere, and the data is stored from its beginning.
  source->Seek(0);
  def_->PutData(source, source->GetSize(), false, work);
  storing_ = true;
  // Clears the flag also when PassEvent throws; left set, it would make later posts skip the
  // storing.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{storing_};
  core::PassEvent(call);
}

// ---- the remembered file mask ----------------------------------------------------------------

std::string& BinFileMask() {
  static std::string mask;
  return mask;
}

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Works on both sides of the file dialog: the mask is offered before PassEvent and the choice is
// taken after it. An empty name afterwards leaves the remembered mask as it was.
void BinFileChoice(core::tEventCall& call) {
  auto* e = static_cast<tEvent_SenseFileSelect*>(call.Data);
  if (e == nullptr) return;
  const std::string mask = BinFileMask();
  if (!mask.empty()) e->FileName = mask;
  core::PassEvent(call);
  if (e->FileName.empty()) return;
  platform::Env& env = platform::GetEnv();
  std::string full = e->FileName;
  // A name relative to the folder the dialog started in (the remembered one) is that folder's;
  // a rooted name is already whole here.
  if (!mask.empty() && core::PathStyle(e->FileName) == 3) {
    full = FolderOf(mask) + "/" + e->FileName;
    std::string current;
    if (env.GetCurrentDirectory(&current) == 0 && !current.empty()) {
      // The closing slash makes the comparison end at a folder's name; without it "/data" would
      // also match "/database/a.pdf".
      if (current.back() != '/') current += '/';
      e->FileName = full.compare(0, current.size(), current) == 0 ? full.substr(current.size()) : full;
    } else {
      e->FileName = full;
    }
  }
  std::string whole = full;
  env.FullPath(full, &whole);
  const std::string name = whole.substr(whole.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  BinFileMask() = FolderOf(whole) + "/*" + (dot == std::string::npos ? std::string() : name.substr(dot));
}

}  // namespace

void sfhFileForBinData(core::tSObject* pick) {
  if (pick != nullptr) core::InstallEventHandler(pick, kEvSenseFileSelect, core::Proc2EventHandler(BinFileChoice));
}

// Asks by event, so the caller needs no pointer to the handler; AnswerFind fills in the answer. An
// object that is not a tSObject, or an answer of another class, gives null.
tdchBinData* FindBinDataChnHandler(core::TObject* object) {
  auto* target = dynamic_cast<core::tSObject*>(object);
  if (target == nullptr) return nullptr;
  print::tEvent_FindBinDataChnHandler e;
  core::SendEvent(target, print::kEvFindBinDataChnHandler, &e);
  return dynamic_cast<tdchBinData*>(e.Handler);
}

// The caller need not free the result: it closes on the changer's close event.
tdchBinData* AttachBinData(tdcProject* changer) {
  if (changer == nullptr || changer->Table() == nullptr) return nullptr;
  if (dblayer::GetBinDataDef(changer->Table()->OwnPIRec()) == nullptr) return nullptr;
  return new tdchBinData(changer);
}

// ---- ticBinDataDescr ------------------------------------------------------------------------

ticBinDataDescr::ticBinDataDescr(tdchBinData* bin_data) : ticProject(bin_data->Changer()), bin_data_(bin_data) {}

// The base class builds the dialog while the extended table is in place, which is how the file
// name gets onto the card. The changer has its own table back as soon as the build ends.
bool ticBinDataDescr::build_Dialog(int op) {
  if (dialog_ != nullptr || op < 1 || op > 3 || ViewMode()) return ticProject::build_Dialog(op);
  swapped_ = true;
  bin_data_->ReplaceSmData();
  try {
    const bool built = ticProject::build_Dialog(op);
    bin_data_->RestoreSmData();
    return built;
  } catch (...) {
    // Without this a failed build would leave the changer working on the extended table.
    bin_data_->RestoreSmData();
    throw;
  }
}

bool ticBinDataDescr::post_Change_Rec(int op) {
  // Must precede the base post, which would otherwise work with the values from before the card
  // was filled in. It relies on build_Dialog having put the changer's own table back.
  if (swapped_) bin_data_->SynchronizeSmData(1);
  return ticProject::post_Change_Rec(op);
}

}  // namespace dataentry
