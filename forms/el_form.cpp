// The electronic form's container, cells and saving.
#include "forms/el_form.h"

#include <algorithm>

#include "core/case_tables.h"
#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/memory_stream.h"
#include "core/owned.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "dialogs/dialogs.h"
#include "project/project.h"
#include "requests/requests.h"

namespace forms {

// Keeps a form as a container of keyed objects: a 12-byte header, the objects, then a directory
// sorted by key. Put appends to the working stream and Delete drops only the directory entry, so
// replaced and deleted bytes stay until a save packs the live objects into a fresh image. When
// working on a copy, changes go to a memory stream and the original file is touched only by
// saving. Cells are stored beside a collection of definitions, which answers questions of width
// and display without loading a cell; that collection and the parameter record become container
// objects at each save. Positions count from the container's start, which may follow other bytes
// in the file.
VT_DEFINE_CLASS(tElForm, core::tSObject, 0)

namespace {

// Four bytes of magic, four of length and four of directory offset come before the first object.
constexpr uint32_t kDataStart = 12;
// Stream flags words.
constexpr uint16_t kFlagsCreate = 15360;
constexpr uint16_t kFlagsRead = 64;
constexpr uint16_t kFlagsReadWrite = 34;
// Message-box flags: information with OK; a warning with OK and Cancel; the answers.
constexpr uint16_t kMbInfoOk = 0x0403;
constexpr uint16_t kMbOkCancel = 0x0C00;
constexpr int kCmOk = 10;

constexpr const char* kNotAForm = "В файле нет электроной формы";

std::unique_ptr<core::tStream> NewMemoryStream() { return std::make_unique<core::tRamStream>(16, 4096); }

// Copies `size` bytes from `from` at `at` to `to` at its position.
void CopyBytes(core::tStream& from, int64_t at, core::tStream& to, uint32_t size) {
  // The sum is made in 64 bits, so a large size cannot wrap past the test, and nothing is copied
  // from a range that does not fit.
  if (at < 0 || at + size > from.GetSize()) from.RaiseException(core::stReadError, 0);
  from.Seek(static_cast<int32_t>(at));
  std::vector<uint8_t> buffer(std::min<uint32_t>(size, 65535));
  while (size > 0) {
    // A single read takes a 16-bit count, so larger blocks go in pieces: 70000 bytes are copied as
    // 65535 and then 4465.
    const auto piece = static_cast<uint16_t>(std::min<uint32_t>(size, 65535));
    from.Read(buffer.data(), piece);
    to.Write(buffer.data(), piece);
    size -= piece;
  }
}

// Reads from the very beginning whatever the current position, and leaves the stream at its end.
std::string ReadAll(core::tStream& s) {
  std::string bytes(static_cast<size_t>(s.GetSize()), '\0');
  s.Seek(0);
  if (!bytes.empty()) s.ReadRaw(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

tElForm::tElForm(std::unique_ptr<core::tStream> stream, bool work_on_copy)
    : defs_(std::make_unique<tFldDefCollection>()), work_on_copy_(work_on_copy) {
  if (!stream) core::RaiseLogged("Ошибка инициализации электронной формы: некорректный поток");
  const int32_t start = stream->GetPos();
  char magic[4] = {};
  // The size is tested before the read, so a stream with fewer than four bytes left counts as a
  // new form instead of raising a read error. Other bytes than the magic mean a new form too.
  const bool existing = stream->GetSize() - start >= 4 && (stream->Read(magic, 4), std::string_view(magic, 4) == kElfMagic);
  // The peek is undone; the position on entry is where the container begins, and whatever lies
  // before it is not part of the form.
  stream->Seek(start);
  start_ = start;
  working_ = std::move(stream);
  if (existing) {
    ReadContainer(*working_, start);
  } else {
    end_ = kDataStart;
  }
  if (work_on_copy_) {
    // The container had to be read first, since Get reads from the working stream. Now that stream
    // becomes the original, and the objects are copied out of it into memory.
    file_ = std::move(working_);
    file_start_ = start;
    file_directory_ = existing ? end_ : 0;
    CopyFromOriginal();
  }
}

tElForm::~tElForm() { SetParamRecord(nullptr); }

void tElForm::SetParamRecord(dblayer::tMemRecord* record) {
  // The form owns the record. The member is replaced before the old one is disposed of, and
  // setting the same record again disposes of nothing.
  dblayer::tMemRecord* old = std::exchange(params_, record);
  if (old != nullptr && old != record) {
    try {
      core::DisposeObject(old);
    } catch (...) {
      // A destructor passes nothing on.
    }
  }
}

void tElForm::ReadContainer(core::tStream& s, int32_t start) {
  const int64_t size = s.GetSize();
  // Skips the magic and the length; the directory offset alone is needed to find everything else.
  s.Seek(start + 8);
  const uint32_t directory = s.ReadU32();
  // Offsets and counts are checked against the stream before any seek or allocation.
  if (directory < kDataStart || start + static_cast<int64_t>(directory) + 6 > size) s.RaiseException(core::stReadError, 0);
  s.Seek(start + static_cast<int32_t>(directory));
  const uint16_t count = s.ReadU16();
  // The stored room and growth step are passed over, because the vector manages its own memory.
  s.ReadU16();
  s.ReadU16();
  // An entry takes at least 9 bytes: position 4, size 4 and the length byte of an empty key.
  if (static_cast<int64_t>(count) * 9 > size - s.GetPos()) s.RaiseException(core::stReadError, 0);
  std::vector<Entry> entries(count);
  for (Entry& e : entries) {
    // An object must lie wholly between the header and the directory. With the directory at 100,
    // position 60 and size 40 are accepted, and size 41 is refused.
    e.position = s.ReadU32();
    e.size = s.ReadU32();
    s.ReadShortStr(e.key);
    if (e.position < kDataStart || static_cast<int64_t>(e.position) + e.size > directory)
      s.RaiseException(core::stReadError, 0);
  }
  // From here the reads mirror the tail that SavedImage writes, in the same order.
  s.ReadBool();
  s.ReadU16();
  s.ReadShortStr(title);
  rows = s.ReadU16();
  columns = s.ReadU16();
  default_width = s.ReadU8();
  // Find searches by halves with this same comparison, so the stored order is not relied on.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return core::CompareText(a.key, b.key) < 0; });
  // The directory and the end must be in place before the Get calls below, which look their keys
  // up in it.
  directory_ = std::move(entries);
  // New objects will be written from the old directory's place on; a save builds the directory
  // anew behind the objects.
  end_ = directory;
  core::Owned<core::tSObject> defs(Get(kDefsKey));
  // A missing collection leaves the empty one made by the constructor, but an object of another
  // type under this key is an error.
  if (auto* d = dynamic_cast<tFldDefCollection*>(defs.get())) {
    defs.release();
    defs_.reset(d);
  } else if (defs) {
    s.RaiseException(core::stGetError, 0);
  }
  core::Owned<core::tSObject> params(Get(kParamKey));
  // Here an object of another type is freed and ignored, and the form goes on without a parameter
  // record.
  if (auto* p = dynamic_cast<dblayer::tMemRecord*>(params.get())) {
    params.release();
    SetParamRecord(p);
  }
}

// The index is set on a miss as well, giving the place where the key would have to be inserted.
// The returned pointer does not outlive a change of the directory.
tElForm::Entry* tElForm::Find(std::string_view key, size_t* index) {
  auto it = std::lower_bound(directory_.begin(), directory_.end(), key,
                             [](const Entry& e, std::string_view k) { return core::CompareText(e.key, k) < 0; });
  if (index != nullptr) *index = static_cast<size_t>(it - directory_.begin());
  return it != directory_.end() && core::CompareText(it->key, key) == 0 ? &*it : nullptr;
}

bool tElForm::KeyPres(std::string_view key) const { return const_cast<tElForm*>(this)->Find(key) != nullptr; }

void tElForm::Put(core::tSObject* object, std::string_view key) {
  size_t index = 0;
  const bool fresh = Find(key, &index) == nullptr;
  // Writing starts at the end, even for a key already present; the older object's bytes stay
  // behind without an entry.
  working_->Seek(start_ + static_cast<int32_t>(end_));
  working_->Put(object);
  // The size is known only from how far the object moved the stream. With the end at 12 and an
  // object of 40 bytes, the entry gets position 12 and size 40, and the end becomes 52.
  const uint32_t end = static_cast<uint32_t>(working_->GetPos() - start_);
  // The entry is added only once the object is written, so a failed write leaves the directory and
  // the end as they were.
  if (fresh) directory_.insert(directory_.begin() + static_cast<ptrdiff_t>(index), Entry{0, 0, std::string(key.substr(0, 255))});
  // Looked up again because the insertion may have moved the entries.
  Entry* e = Find(key);
  e->position = end_;
  e->size = end - end_;
  end_ = end;
  modified_ = true;
}

// Each call builds a new object that the caller must free; an unknown key gives null.
core::tSObject* tElForm::Get(std::string_view key) {
  const Entry* e = Find(key);
  if (e == nullptr) return nullptr;
  if (start_ + static_cast<int64_t>(e->position) + e->size > working_->GetSize())
    working_->RaiseException(core::stReadError, 0);
  working_->Seek(start_ + static_cast<int32_t>(e->position));
  return working_->Get();
}

void tElForm::Delete(std::string_view key) {
  // An unknown key changes nothing and does not mark the form as modified.
  if (const Entry* e = Find(key)) {
    directory_.erase(directory_.begin() + (e - directory_.data()));
    modified_ = true;
  }
}

// Expects the directory to hold positions in the original file. The entries are packed one after
// another in memory and then given their new places.
void tElForm::CopyFromOriginal() {
  auto copy = NewMemoryStream();
  copy->WriteRaw(kElfMagic.data(), 4);
  copy->WriteU32(0);
  copy->WriteU32(kDataStart);
  // The positions are changed in a separate list, so a failed copy leaves the form with its old
  // directory and stream.
  std::vector<Entry> entries = directory_;
  for (Entry& e : entries) {
    const uint32_t at = static_cast<uint32_t>(copy->GetPos());
    CopyBytes(*file_, file_start_ + static_cast<int64_t>(e.position), *copy, e.size);
    e.position = at;
  }
  end_ = static_cast<uint32_t>(copy->GetPos());
  copy->Flush();
  directory_ = std::move(entries);
  working_ = std::move(copy);
  // The memory copy has nothing in front of the container, unlike the file.
  start_ = 0;
}

// Builds the whole file in memory and changes nothing in the form. The new positions go out
// through the parameters, for the caller to adopt once the image is written.
std::string tElForm::SavedImage(std::vector<Entry>& entries, uint32_t& directory, const std::string* head) {
  core::tStream& original = file_ ? *file_ : *working_;
  // With a head given, the container starts right behind it; otherwise it keeps the start it has
  // in the original.
  const int32_t base = head != nullptr ? static_cast<int32_t>(head->size()) : file_ ? file_start_ : start_;
  auto image = NewMemoryStream();
  // Whatever precedes the container (the file's identification) stays as it is.
  if (head != nullptr) image->WriteRaw(head->data(), head->size());
  else if (base > 0) CopyBytes(original, 0, *image, static_cast<uint32_t>(base));
  image->WriteRaw(kElfMagic.data(), 4);
  // Length and directory offset are not known yet; their places are filled in at the end.
  image->WriteU32(0);
  image->WriteU32(0);
  entries = directory_;
  for (Entry& e : entries) {
    const uint32_t at = static_cast<uint32_t>(image->GetPos() - base);
    // Objects come from the working stream, where the changes are, not from the original file.
    CopyBytes(*working_, start_ + static_cast<int64_t>(e.position), *image, e.size);
    e.position = at;
  }
  directory = static_cast<uint32_t>(image->GetPos() - base);
  // The stored collection's room grows by its delta of 8.
  const auto count = static_cast<uint16_t>(entries.size());
  image->WriteU16(count);
  // Rounds up to a multiple of 8: 3 entries give 8, 9 give 16 and none give 0.
  image->WriteU16(static_cast<uint16_t>((count + 7) / 8 * 8));
  image->WriteU16(8);
  for (const Entry& e : entries) {
    image->WriteU32(e.position);
    image->WriteU32(e.size);
    image->WriteStr(e.key);
  }
  image->WriteBool(false);
  image->WriteU16(0);
  image->WriteStr(title.substr(0, 30));
  image->WriteU16(rows);
  image->WriteU16(columns);
  image->WriteU8(default_width);
  const int32_t end = image->GetPos();
  image->Seek(base + 4);
  // The length leaves out the magic and itself: a container of 100 bytes stores 92.
  image->WriteU32(static_cast<uint32_t>(end - base - 8));
  image->WriteU32(directory);
  return ReadAll(*image);
}

void tElForm::CopyToOriginal() {
  if (!modified_) return;
  if (read_only_) core::RaiseLogged("Форма открыта только для чтения");
  // Definitions and parameters are changed in memory only, so they must be put before the image is
  // built, or the save would carry their former state.
  Put(defs_.get(), kDefsKey);
  Put(params_, kParamKey);
  std::vector<Entry> entries;
  uint32_t directory = 0;
  const std::string image = SavedImage(entries, directory);
  std::unique_ptr<core::tStream>& target = file_ ? file_ : working_;
  if (auto* file = dynamic_cast<core::tDosStream*>(target.get())) {
    // The new file is written beside the old one and takes its place; the old stays whole
    // when that fails. Our own handle would refuse the replacement, so it is opened again.
    const std::string name = file->FileName();
    // The file exists by now, so a stream opened for creation is reopened for reading and writing.
    const uint16_t mode = file->Mode() == kFlagsCreate ? kFlagsReadWrite : file->Mode();
    target.reset();
    const uint32_t rc = dialogs::SaveFileSafely(core::OsFileName(name), image);
    // The file is opened again even after a failed save, so the form keeps a stream; only then is
    // the error raised. The form stays marked as modified.
    target = std::make_unique<core::tDosStream>(name, mode);
    if (rc != 0) target->RaiseException(core::stWriteError, static_cast<int>(rc));
  } else {
    target->Seek(0);
    target->WriteRaw(image.data(), image.size());
    // Drops what remains of a longer former content.
    target->Truncate();
    target->Flush();
  }
  const int32_t base = file_ ? file_start_ : start_;
  // The new positions become valid only now that the stream holds the new image.
  directory_ = std::move(entries);
  if (file_) {
    file_directory_ = directory;
    file_->Seek(base);
    // The memory copy is rebuilt from what was just saved, which also rids it of replaced and
    // deleted objects.
    CopyFromOriginal();
  } else {
    end_ = directory;
  }
  modified_ = false;
}

// The given id takes the place of whatever preceded the container. Unlike CopyToOriginal, this
// writes even when nothing was modified, and the form then continues on the new file.
void tElForm::SaveAsFile(std::string_view name, std::string_view id) {
  Put(defs_.get(), kDefsKey);
  Put(params_, kParamKey);
  std::vector<Entry> entries;
  uint32_t directory = 0;
  const std::string head(id);
  const std::string image = SavedImage(entries, directory, &head);
  const uint32_t rc = dialogs::SaveFileSafely(core::OsFileName(name), image);
  // The form has not switched streams yet, so after a failure it still works with its former ones.
  if (rc != 0) working_->RaiseException(core::stWriteError, static_cast<int>(rc));
  auto file = std::make_unique<core::tDosStream>(name, kFlagsReadWrite);
  directory_ = std::move(entries);
  // A form that was read-only may be saved from now on, since it is attached to the new file.
  read_only_ = false;
  if (work_on_copy_) {
    file_ = std::move(file);
    file_start_ = static_cast<int32_t>(head.size());
    file_directory_ = directory;
    file_->Seek(file_start_);
    CopyFromOriginal();
  } else {
    working_ = std::move(file);
    start_ = static_cast<int32_t>(head.size());
    end_ = directory;
  }
  modified_ = false;
}

std::string tElForm::DisplayText(const tAElField& cell) {
  switch (cell.kind) {
    case fkText:
    case fkFormula: return cell.text;
    case fkCount: return {};
    // Shows the decimals only: 2 give ".XX". WWNameFld puts the leading places in front.
    default: return cell.decimals == 0 ? std::string() : "." + std::string(cell.decimals, 'X');
  }
}

uint8_t tElForm::ValueType(const tAElField& cell) {
  switch (cell.kind) {
    case fkText: return 6;
    case fkCount: return 13;
    case fkFormula: return 18;
    default: {
      dblayer::TSubSchema* table = cell.Request() != nullptr ? cell.Request()->GetTable() : nullptr;
      // A cell without a request, without a table or with an unknown field gets type 0.
      const int field = table != nullptr ? dblayer::FieldNum(table, cell.field) : -1;
      return field > 0 ? dblayer::FieldType(table, field) : 0;
    }
  }
}

void tElForm::PutFld(uint16_t row, uint16_t column, tAElField& cell) {
  cell.row = row;
  cell.column = column;
  const std::string key = KeyFld(row, column);
  // Only the cell's bytes are kept, so the object remains the caller's and later changes to it
  // need another call.
  Put(&cell, key);
  const std::string display = CellDisplay(cell);
  tFldDef* def = defs_->Find(key);
  // A definition takes only the room of its display text: another length means a new one.
  if (def != nullptr && def->display.size() != display.size()) {
    defs_->Erase(key);
    def = nullptr;
  }
  if (def == nullptr) {
    tFldDef fresh;
    // The key must be set before the insertion, as it decides the place. The other members play no
    // part in the order and can be filled in through the pointer.
    fresh.key = key;
    def = &defs_->Insert(std::move(fresh));
  }
  def->row = row;
  def->column = column;
  def->name = cell.name.substr(0, 10);
  def->kind = cell.kind;
  def->width = cell.width;
  def->value_type = CellValueType(cell);
  def->display = display;
  modified_ = true;
}

std::unique_ptr<tAElField> tElForm::GetFld(uint16_t row, uint16_t column) {
  core::Owned<core::tSObject> object(Get(KeyFld(row, column)));
  // An object of another type is freed and reported like a missing cell.
  auto* typed = dynamic_cast<tAElField*>(object.get());
  if (typed == nullptr) return nullptr;
  object.release();
  std::unique_ptr<tAElField> cell(typed);
  if (cell->kind >= fkCount && cell->kind <= fkMin) {
    requests::tRootReq* request = cell->Request();
    if (request != nullptr && request->GetTable() != nullptr) {
      // The request's parameter questions are directed to this form by its address, so the form
      // must outlive the request's use of it.
      request->SetGParam({&tElForm::ParamFI, this});
      request->ValidateRequest();
    } else {
      // Any answer but OK returns no cell and leaves the stored one as it is. OK replaces it at
      // once with an empty text cell of the default width.
      if (core::MessageBox("Поле использует не существующую таблицу и будет удалено.", kMbOkCancel) != kCmOk)
        return nullptr;
      cell = std::make_unique<tAElField>(row, default_width, fkText, column);
      PutFld(row, column, *cell);
    }
  }
  // SetVisLenFld changes only the definition, so the width stored in the cell may be out of date.
  if (const tFldDef* def = defs_->Find(KeyFld(row, column))) cell->width = def->width;
  return cell;
}

void tElForm::DeleteFld(uint16_t row, uint16_t column) {
  const std::string key = KeyFld(row, column);
  // The object and its definition go together; a definition left behind would still give the empty
  // place a width and a display text.
  Delete(key);
  defs_->Erase(key);
  modified_ = true;
}

bool tElForm::PresFld(uint16_t row, uint16_t column) { return KeyPres(KeyFld(row, column)); }

std::string tElForm::SupNameFld(uint16_t row, uint16_t column) {
  const std::string key = KeyFld(row, column);
  return KeyPres(key) ? key : std::string();
}

uint16_t tElForm::VisLenFld(uint16_t row, uint16_t column) {
  const tFldDef* def = defs_->Find(KeyFld(row, column));
  return def != nullptr ? def->width : default_width;
}

void tElForm::SetVisLenFld(uint16_t row, uint16_t column, uint16_t width) {
  tFldDef* def = defs_->Find(KeyFld(row, column));
  // Without a definition the call does nothing, and an equal width does not mark the form as
  // modified.
  if (def != nullptr && def->width != width) {
    def->width = width;
    modified_ = true;
  }
}

std::string tElForm::WWNameFld(uint16_t row, uint16_t column) {
  const tFldDef* def = defs_->Find(KeyFld(row, column));
  if (def == nullptr) return {};
  if (def->kind == fkText) return def->display;
  if (def->kind == fkFormula) return std::string(def->width, 'X');
  // The definition's text is padded on the left: width 8 with ".XX" gives "XXXXX.XX". A text
  // longer than the width gets no padding and is not cut.
  const size_t pad = def->width > def->display.size() ? def->width - def->display.size() : 0;
  return std::string(pad, 'X') + def->display;
}

std::unique_ptr<tElForm> LoadElForm(std::string_view name, int mode) {
  const bool exists = core::FileExists(name);
  // Mode 0 only opens existing files; any other mode creates a missing one.
  if (!exists && mode == 0) {
    core::MessageBox(kNotAForm, kMbInfoOk);
    return nullptr;
  }
  auto stream = std::make_unique<core::tDosStream>(name, !exists ? kFlagsCreate : mode == 0 ? kFlagsRead : kFlagsReadWrite);
  const std::string id(kElfIdSize, '\0');
  if (!exists) {
    stream->SetConfigID(id.data(), static_cast<uint8_t>(kElfIdSize));
  } else if (!stream->CheckConfigID(id.data(), static_cast<uint8_t>(kElfIdSize))) {
    // The file is closed before the message waits for an answer.
    stream.reset();
    core::MessageBox(kNotAForm, kMbInfoOk);
    return nullptr;
  }
  // Mode 0 reads straight from the file, while the other modes edit a memory copy. The constructor
  // takes the stream's current position as the container's start.
  return std::make_unique<tElForm>(std::move(stream), mode != 0);
}

void tElForm::ParamFI(void* user, int operation, std::string_view name, int32_t index, project::tGParamReply& reply) {
  auto* form = static_cast<tElForm*>(user);
  dblayer::tMemRecord* p = form != nullptr ? form->params_ : nullptr;
  const project::tGParamProc g = project::GetGParamProc();
  // The global procedure may be this very function; asking it then would recurse without end.
  const bool has_g = static_cast<bool>(g) && g.Func != &tElForm::ParamFI;
  auto ask_g = [&](int code, std::string_view n, int32_t i) {
    // With no global procedure the reply stays as the caller set it.
    if (has_g) reply = g.Ask(code, n, i);
  };
  const int field = p != nullptr && !name.empty() ? p->FieldFromName(name) : -1;
  switch (operation) {
    case project::kGpCount: {
      int32_t count = p != nullptr ? p->FieldNum() : 0;
      // The form's own fields are added to the global parameters, not put in place of them.
      if (has_g) count += g.Ask(project::kGpCount).Number;
      reply.Number = count;
      break;
    }
    case project::kGpNumber:
      if (field > 0) reply.Number = field;
      else ask_g(operation, name, index);
      break;
    case project::kGpName:
    case project::kGpName2: {
      const int32_t g_count = has_g ? g.Ask(project::kGpCount).Number : 0;
      // Own fields are numbered after the global ones: with 5 global parameters, index 7 is own
      // field 2. An index outside the own range is passed on.
      const int32_t own = index - g_count;
      std::string own_name = p != nullptr && own >= 1 && own <= p->FieldNum() ? p->FieldName(own) : std::string();
      if (!own_name.empty()) reply.Name = own_name;
      else if (has_g) ask_g(operation, name, index);
      break;
    }
    case project::kGpAddress:
      // A field of the form hides a global parameter of the same name, so even one without data is
      // answered here, with a null address.
      if (field <= 0) {
        ask_g(operation, name, index);
      } else if ((p->FieldSpecific(field) & 0x200000) == 0 && !p->DataExist(field)) {
        reply.Address = nullptr;
      } else {
        reply.Address = p->GetFieldAddr(field);
      }
      break;
    case project::kGpType:
    case project::kGpSpec:
    case project::kGpFlags:
      if (field <= 0) ask_g(operation, name, index);
      else if (operation == project::kGpType) reply.Number = p->FieldType(field) & 0x7F;
      else if (operation == project::kGpSpec) reply.Number = static_cast<int32_t>(p->FieldSpecific(field));
      else reply.Number = p->FieldViz(field);
      break;
    default: ask_g(operation, name, index); break;
  }
}

}  // namespace forms
