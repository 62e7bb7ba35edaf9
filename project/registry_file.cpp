// The registry file: loading with every position checked, puts, commits, rollbacks, nodes,
// selections and the copy of a branch from any registry.
#include "project/registry_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/exceptions.h"
#include "core/file_streams.h"
#include "core/format.h"
#include "core/owned.h"
#include "core/part_stream.h"
#include "core/log_hook.h"
#include "core/strings.h"
#include "project/registry_types.h"

namespace project {

// Keeps a registry as an append-only stream: the first four bytes give the position of the last
// committed tree, and values, names and trees are added at the end. The storage parses that tree
// into linked elements, nodes and selections work on those elements, and changes stay in memory,
// except for value bytes, until a commit writes a new tree and moves the root position. Nodes and
// selections count references on elements and are registered with the storage, which cuts them
// loose before it frees the tree. A rollback cuts the stream back to the committed length and
// builds new elements, so nodes still open on the old ones must be opened again.
VT_DEFINE_CLASS(tBFRegStorage, core::tRegStorage, 0)
VT_DEFINE_CLASS(tBFRegNode, core::tRegNode, 0)
VT_DEFINE_CLASS(tBFRegSelection, core::tRegSelection, 0)

namespace {

using core::ERegException;

// Record bytes: a name mark announces a name spelled out in place, and without it the kind byte
// comes first, followed by the position of a name already in the stream. The end mark closes the
// child list of a node.
constexpr uint8_t kNameMark = 3;
constexpr uint8_t kEndMark = 4;
constexpr uint8_t kKindNode = 1;
constexpr uint8_t kKindLeaf = 2;
// The root position takes bytes 0 to 3, so no record, name or value can start below 4. This is
// what lets a position of 0 mean "not written" for names and values.
constexpr int32_t kHeadSize = 4;

template <class... Args>
[[noreturn]] void RaiseReg(const char* fmt, Args... args) {
  core::Raise(core::CreateFmt<ERegException>(fmt, args...));
}

// Appends the number low byte first, whatever the byte order of the machine: 258 becomes 02 01 00
// 00. Get32 is its inverse.
void Put32(std::string& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out += static_cast<char>(u >> (8 * i));
}

int32_t Get32(const uint8_t* b) {
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                              uint32_t(b[3]) << 24);
}

// Writes in pieces of at most 0x8000 bytes because the length handed to Write is cut to 16 bits; a
// larger piece could lose its high bits.
void WriteAll(core::tStream& s, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const auto n = static_cast<uint16_t>(std::min<size_t>(size, 0x8000));
    s.Write(p, n);
    p += n;
    size -= n;
  }
}

// Reads of the stream checked against [4, size), through a block cache.
class Reader {
 public:
  // The size is taken once here, so a Reader does not see bytes appended later; each operation
  // makes a new one.
  Reader(tBFRegStorage& storage, core::tStream& stream)
      : storage_(storage), stream_(stream), size_(stream.GetSize()) {}

  int32_t Size() const { return size_; }
  // Copies the range block by block. For 10 bytes at 0x7FFC the first turn takes 4 bytes from the
  // block at 0, the second takes 6 from the block at 0x8000. The sum is made in 64 bits, so a huge
  // position read from the stream cannot wrap past the check.
  void Get(int64_t pos, void* out, int64_t count) {
    if (pos < kHeadSize || count < 0 || pos + count > size_) storage_.RaiseDamaged();
    auto* dst = static_cast<uint8_t*>(out);
    while (count > 0) {
      const int64_t start = pos - pos % kBlock;
      if (start != block_start_) {
        // The last block is shorter than the rest when the stream ends inside it; the range check
        // above keeps the copy within what was read.
        const auto length = static_cast<size_t>(std::min<int64_t>(kBlock, size_ - start));
        block_.resize(length);
        stream_.Seek(static_cast<int32_t>(start));
        stream_.ReadRaw(block_.data(), length);
        // Set after the read, so that a read that throws does not mark the new block as loaded.
        block_start_ = start;
      }
      const int64_t offset = pos - start;
      const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(block_.size()) - offset);
      std::memcpy(dst, block_.data() + offset, static_cast<size_t>(n));
      dst += n;
      pos += n;
      count -= n;
    }
  }
  uint8_t U8(int32_t& pos) {
    uint8_t b = 0;
    Get(pos, &b, 1);
    ++pos;
    return b;
  }
  int32_t I32(int32_t& pos) {
    uint8_t b[4];
    Get(pos, b, 4);
    pos += 4;
    return Get32(b);
  }
  // The name whose length field is at `pos`.
  std::string Name(int32_t pos) {
    // I32 moves this local copy of the position on to the text; the caller's position is unchanged
    // and has to be advanced separately.
    const int32_t length = I32(pos);
    // Checked before the text is made: a length is no reason to ask for memory.
    if (length < 0 || int64_t(pos) + length > size_) storage_.RaiseDamaged();
    std::string text(static_cast<size_t>(length), '\0');
    Get(pos, text.data(), length);
    return text;
  }

 private:
  static constexpr int64_t kBlock = 0x8000;
  tBFRegStorage& storage_;
  core::tStream& stream_;
  int32_t size_;
  std::vector<uint8_t> block_;
  int64_t block_start_ = -1;
};

// An element as read, before it replaces the tree in memory.
struct Parsed {
  // The parsed tree owns its children and touches neither the name table nor the elements, so
  // dropping it half-built leaves the storage as it was.
  std::string name;
  int32_t name_pos = 0;
  bool node = false;
  int32_t value_pos = 0;
  std::vector<std::unique_ptr<Parsed>> children;
};

// Takes the position of the field that holds the zero, not of a value, so the record can be found
// in the stream.
void LogNullValue(int32_t field) {
  try {
    core::LogPrintLn(core::Format("StreamPos: %d - DataStart is null.", field));
  } catch (...) {
    // The log is a diagnostic: a registry read or write does not fail for it.
  }
}

// Reads one element record at `pos`; null for the end mark of a child list.
std::unique_ptr<Parsed> ParseElement(tBFRegStorage& storage, Reader& r, int32_t& pos, int depth) {
  // The recursion follows the nesting found in the stream, so the limit keeps a damaged stream
  // from exhausting the stack.
  if (depth > kBFRegMaxDepth) storage.RaiseDamaged();
  uint8_t kind = r.U8(pos);
  if (kind == kEndMark) return nullptr;
  auto e = std::make_unique<Parsed>();
  if (kind == kNameMark) {
    // The position just after the mark is where the length field starts. WriteTree stores the same
    // position in Pos, and later records refer to the name by it.
    e->name_pos = pos;
    e->name = r.Name(pos);
    // Steps over the length field and the text: a name of 5 bytes at 20 puts the kind byte at 29.
    pos += 4 + static_cast<int32_t>(e->name.size());
    kind = r.U8(pos);
    if (kind != kKindNode && kind != kKindLeaf)
      core::Raise(ERegException("Испорченный файл бинарного реестра (kbr)"));
  } else {
    if (kind != kKindNode && kind != kKindLeaf)
      core::Raise(ERegException("Испорченный файл бинарного реестра (kbr)"));
    // A name written earlier: the record holds the position of its length field, and the read
    // continues after that number, not after the name.
    e->name_pos = r.I32(pos);
    e->name = r.Name(e->name_pos);
  }
  e->node = kind == kKindNode;
  if (e->node) {
    // Children follow their node directly and the null returned for the end mark ends the loop. A
    // stream that stops before the mark fails the range check in Reader.
    while (auto child = ParseElement(storage, r, pos, depth + 1)) {
      for (const auto& c : e->children)
        if (c->name == child->name) storage.RaiseDamaged();
      e->children.push_back(std::move(child));
    }
  } else {
    const int32_t field = pos;
    e->value_pos = r.I32(pos);
    // A zero value position is logged and accepted, so one such leaf does not stop the whole
    // registry from loading. Reading its value later raises, because position 0 is below the head.
    if (e->value_pos == 0) {
      LogNullValue(field);
    } else {
      int32_t at = e->value_pos;
      r.U8(at);
      const int32_t size = r.I32(at);
      if (size < 0) storage.RaiseDamaged();
      uint8_t probe;
      // Reading the last byte proves that the whole value lies in the stream without loading it.
      if (size > 0) r.Get(int64_t(at) + size - 1, &probe, 1);
    }
  }
  return e;
}

// Orders the name table by bytes and takes a pointer to the text as the key, so every Find must be
// given the address of a std::string.
class NameAdapter : public core::tTreeDataAdapter {
 public:
  int CompareKeys(const void* a, const void* b) override {
    return static_cast<const std::string*>(a)->compare(*static_cast<const std::string*>(b));
  }
  const void* KeyOf(const void* item) override { return &static_cast<const tBFName*>(item)->Text; }
  void FreeItem(void* item) override { delete static_cast<tBFName*>(item); }
};

// The order of the Children lists: byte by byte, case included. FindChild and InsertChild must use
// the same order or the binary search misses elements.
bool NameLess(const tBFElement* e, std::string_view name) { return e->Name->Text < name; }

// Drops the closing backslash that Location puts after a path, but leaves the root "\" alone.
std::string StripBackSlash(std::string text) {
  if (text.size() > 1 && text.back() == '\\') text.pop_back();
  return text;
}

}  // namespace

// tBFRegStorage ------------------------------------------------------------------------------

tBFRegStorage::tBFRegStorage(core::tStream* stream) : stream_(stream) {
  if (stream == nullptr) core::Raise(ERegException("Нет потока на файл с бинарным реестром."));
  names_ = new core::tAVLTree(true, new NameAdapter);
  try {
    // A stream too short for the head becomes a new registry with a zero root position. It is
    // marked changed so that the first commit writes a tree and a real position.
    if (stream->GetSize() < kHeadSize) {
      stream->Seek(0);
      const uint8_t zero[4] = {};
      stream->Write(zero, 4);
      root_ = NewElement("\\", true);
      changed_ = true;
      committed_size_ = stream->GetSize();
    } else {
      LoadData();
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so the parts are freed here, the tree
    // first because its elements give their names back to the table.
    FreeTree();
    core::DisposeObject(names_);
    throw;
  }
  // Installed last, so a stream whose load failed does not answer with a storage that was not
  // completed. The first handler lets CreateBFReg find this storage, the second closes it together
  // with the stream.
  core::InstallEventHandler(stream, kEvFindBFStreamHandler,
                            core::tEventHandler::Of<&tBFRegStorage::Answer>(this));
  core::InstallEventHandler(stream, core::kEvClose,
                            core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  attached_ = true;
}

void tBFRegStorage::Answer(core::tEventCall& call) {
  *static_cast<tBFRegStorage**>(call.Data) = this;
  call.Handled = true;
}

// Commits pending changes, then frees everything whether or not that worked. If the commit fails,
// the stream is rolled back and the commit's error goes on to the caller after the release.
void tBFRegStorage::Done() {
  // The order matters: nodes and selections give back their elements and names first, then the
  // tree gives back its names, and the name table goes last. Each StorageGone detaches its object,
  // which is what empties the sets and ends the loops.
  auto release = [this] {
    while (!nodes_.empty()) (*nodes_.begin())->StorageGone();
    while (!selections_.empty()) (*selections_.begin())->StorageGone();
    if (attached_) {
      attached_ = false;
      core::RemoveEventHandler(stream_, kEvFindBFStreamHandler,
                               core::tEventHandler::Of<&tBFRegStorage::Answer>(this));
      core::RemoveEventHandler(stream_, core::kEvClose,
                               core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
    }
    FreeTree();
    core::DisposeObject(names_);
    delete index_;
    index_ = nullptr;
  };
  try {
    Commit();
  } catch (...) {
    try {
      RollBack();
    } catch (...) {
      // The commit's error is the one to report.
    }
    release();
    throw;
  }
  release();
}

void tBFRegStorage::RaiseDamaged() {
  if (auto* file = dynamic_cast<core::tDosStream*>(stream_))
    RaiseReg("Файл \"%s\" либо повреждён, либо не является файлом бинарного реестра.",
             file->FileName().c_str());
  core::Raise(ERegException("Данные потока не являются бинарным реестром."));
}

// Returns the shared record for the text and counts one more use, so equal names are one object
// with one position in the stream. Each call must be matched by a ReleaseName.
tBFName* tBFRegStorage::AcquireName(std::string_view text) {
  std::string key(text);
  tBFName* name = nullptr;
  if (core::tTreeEnumerator* e = names_->Find(core::kFindEqual, &key)) {
    name = static_cast<tBFName*>(e->GetItem());
    core::DisposeObject(e);
  } else {
    // Position 0 marks the name as not yet in the stream; the next commit spells it out.
    name = new tBFName{std::move(key), 0, 0};
    names_->Insert(name);
  }
  ++name->Uses;
  return name;
}

void tBFRegStorage::ReleaseName(tBFName*& name) {
  if (name == nullptr) return;
  tBFName* n = name;
  // The caller's pointer is cleared before the record can go, so it does not dangle.
  name = nullptr;
  if (--n->Uses > 0) return;
  core::tTreeEnumerator* e = names_->Find(core::kFindEqual, &n->Text);
  if (e == nullptr) return;
  names_->Delete(e);
  core::DisposeObject(e);
}

// Each element gets the next number and a reload does not restart the counter, so a number given
// out before a rollback does not come to mean another element. The element has no parent until
// InsertChild.
tBFElement* tBFRegStorage::NewElement(std::string_view name, bool node) {
  auto* e = new tBFElement;
  e->Name = AcquireName(name);
  e->PhysNum = ++counter_;
  e->IsNode = node;
  return e;
}

void tBFRegStorage::FreeElement(tBFElement* e) {
  ReleaseName(e->Name);
  delete e;
}

// Gives up one reference. A deleted element lives until its last reference is gone; one still in
// the tree stays whatever its count.
void tBFRegStorage::Unref(tBFElement*& e) {
  if (e == nullptr) return;
  tBFElement* el = e;
  e = nullptr;
  if (--el->Refs == 0 && el->Deleted) FreeElement(el);
}

tBFElement* tBFRegStorage::FindChild(tBFElement* node, std::string_view name) const {
  auto it = std::lower_bound(node->Children.begin(), node->Children.end(), name, NameLess);
  return it != node->Children.end() && (*it)->Name->Text == name ? *it : nullptr;
}

// Inserts in name order and does not look for an equal name; callers check with FindChild or
// remove the old child first.
void tBFRegStorage::InsertChild(tBFElement* node, tBFElement* child) {
  auto it = std::lower_bound(node->Children.begin(), node->Children.end(),
                             std::string_view(child->Name->Text), NameLess);
  node->Children.insert(it, child);
  child->Parent = node;
}

void tBFRegStorage::DetachChild(tBFElement* child) {
  tBFElement* parent = child->Parent;
  if (parent == nullptr) return;
  auto& list = parent->Children;
  list.erase(std::remove(list.begin(), list.end(), child), list.end());
  child->Parent = nullptr;
}

// Marks the whole branch deleted and takes it out of the index. Elements that a node or selection
// still refers to are kept until Unref, and CheckAlive refuses them. It does not unlink the
// element from its own parent, so callers use DetachChild first.
void tBFRegStorage::DeleteSubtree(tBFElement* e) {
  for (tBFElement* c : e->Children) {
    c->Parent = nullptr;
    DeleteSubtree(c);
  }
  e->Children.clear();
  e->Deleted = true;
  if (index_ != nullptr) {
    auto it = index_->find(e->PhysNum);
    if (it != index_->end() && it->second == e) index_->erase(it);
  }
  if (e->Refs == 0) FreeElement(e);
}

// The root pointer is cleared first, so the storage does not point into a tree that is being
// freed.
void tBFRegStorage::FreeTree() {
  tBFElement* root = root_;
  root_ = nullptr;
  if (root != nullptr) DeleteSubtree(root);
}

// The index holds just the elements whose physical number was asked for and is made at the first
// such request.
void tBFRegStorage::IndexElement(tBFElement* e) {
  if (index_ == nullptr) index_ = new std::map<uint32_t, tBFElement*>;
  (*index_)[e->PhysNum] = e;
}

// The flag tells "no number was ever asked for" from "this number is unknown"; the result is null
// in both cases.
tBFElement* tBFRegStorage::ByPhysNum(uint32_t number, bool& indexed) {
  indexed = index_ != nullptr;
  if (index_ == nullptr) return nullptr;
  auto it = index_->find(number);
  return it != index_->end() ? it->second : nullptr;
}

// A value is a code byte, a four-byte size and the data. The position is a local copy that ends at
// the data: for a value at 100 the code is at 100, the size at 101 to 104 and the data start at
// 105.
void tBFRegStorage::ReadValueHead(int32_t pos, uint8_t& code, int32_t& size) {
  Reader r(*this, *stream_);
  code = r.U8(pos);
  size = r.I32(pos);
  if (size < 0 || int64_t(pos) + size > r.Size()) RaiseDamaged();
}

// Describes the element in the caller's definition, releasing the data it held before. A node gets
// no stream and a size of 0, which hnd_GetStream relies on to tell nodes from leaves.
void tBFRegStorage::FillDef(tBFElement* e, bool with_stream, bool with_phys,
                            core::tRegItemDef& def) {
  def.FreeData();
  def.Name = e->Name->Text;
  def.Value2 = 0;
  if (e->IsNode) {
    def.TypeCode = kRegIdNode;
    def.Value1 = 0;
  } else {
    uint8_t code = 0;
    int32_t size = 0;
    ReadValueHead(e->ValuePos, code, size);
    def.TypeCode = Code2TypeId(code);
    def.Value1 = static_cast<uint32_t>(size);
    // The stream is a window on the registry's own stream, past the five bytes of code and size,
    // not a copy of the value.
    if (with_stream) def.Data = new core::tPartStream(stream_, size, e->ValuePos + 5);
  }
  if (with_phys) {
    def.Value2 = e->PhysNum;
    // Giving out the number also enters the element in the index, without which the number could
    // not be looked up later.
    IndexElement(e);
  }
}

// Adds or changes a child and tells whether the name is new. The value comes from the stream if
// there is one, otherwise from the buffer. A node is not replaced by a leaf, since that would drop
// its whole branch.
bool tBFRegStorage::Put(tBFElement* node, std::string_view name, std::string_view type_id,
                        core::tStream* src, const void* buffer, int32_t size) {
  const uint8_t code = TypeId2Code(type_id);
  tBFElement* child = FindChild(node, name);
  if (child != nullptr && child->IsNode && code != kRegNode)
    RaiseReg("Ошибка. Попытка замены узлового подэлемента \"%s\" элемента \"%s\" неузловым.",
             std::string(name).c_str(), node->Name->Text.c_str());
  if (code == kRegNode) {
    // A node keeps its children; a leaf of the name gives way to an empty node.
    if (child != nullptr && child->IsNode) return false;
    if (child != nullptr) {
      DetachChild(child);
      DeleteSubtree(child);
    }
    InsertChild(node, NewElement(name, true));
    changed_ = true;
    return child == nullptr;
  }
  // A changed value is appended and the old one stays where it was, so the committed tree and
  // selections taken earlier still find theirs. A value of 3 bytes put at 100 takes 100 to 107,
  // and the next would start at 108.
  const int32_t pos = stream_->GetSize();
  std::string head;
  head += static_cast<char>(code);
  Put32(head, size);
  stream_->Seek(pos);
  WriteAll(*stream_, head.data(), head.size());
  if (src != nullptr) {
    std::vector<uint8_t> chunk(0x8000);
    for (int32_t left = size; left > 0;) {
      const auto n = static_cast<uint16_t>(std::min<int32_t>(left, 0x8000));
      src->Read(chunk.data(), n);
      stream_->Write(chunk.data(), n);
      left -= n;
    }
  } else if (size > 0) {
    WriteAll(*stream_, buffer, static_cast<size_t>(size));
  }
  // The tree changes after the whole value is written, so a failed write leaves the element as it
  // was. An existing leaf keeps its element and physical number and gets a new value position.
  const bool added = child == nullptr;
  if (added) {
    child = NewElement(name, false);
    InsertChild(node, child);
  }
  child->ValuePos = pos;
  changed_ = true;
  return added;
}

// Appends the records of the branch to the buffer; base is the stream position the buffer will be
// written at. An empty new registry written at 4 gives 03, 01 00 00 00, 5C, 01, 04, and the root's
// name gets position 5. A later tree refers to it with 01, 05 00 00 00.
void tBFRegStorage::WriteTree(tBFElement* e, std::string& out, int32_t base,
                              std::vector<tBFName*>& written) {
  const char kind = static_cast<char>(e->IsNode ? kKindNode : kKindLeaf);
  if (e->Name->Pos == 0) {
    out += static_cast<char>(kNameMark);
    e->Name->Pos = base + static_cast<int32_t>(out.size());
    // Remembered so that Commit can set the position back to 0 if the write fails.
    written.push_back(e->Name);
    Put32(out, static_cast<int32_t>(e->Name->Text.size()));
    out += e->Name->Text;
    out += kind;
  } else {
    out += kind;
    Put32(out, e->Name->Pos);
  }
  if (e->IsNode) {
    for (tBFElement* c : e->Children) WriteTree(c, out, base, written);
    out += static_cast<char>(kEndMark);
  } else {
    if (e->ValuePos == 0) LogNullValue(base + static_cast<int32_t>(out.size()));
    // Only the position of the value is written; the value's bytes were put in the stream by Put.
    Put32(out, e->ValuePos);
  }
}

// Writes the whole tree anew at the end of the stream, even for one change, and then moves the
// root position to it. Until the four head bytes are written, the previous tree is the one in
// force.
void tBFRegStorage::Commit() {
  if (!changed_) return;
  if (root_ == nullptr)
    core::Raise(ERegException("Попытка записать изменения в файл бинарного реестра: нет корневого узла."));
  const int32_t at = stream_->GetSize();
  std::string tree;
  std::vector<tBFName*> written;
  try {
    WriteTree(root_, tree, at, written);
    stream_->Seek(at);
    WriteAll(*stream_, tree.data(), tree.size());
    // The tree reaches the disk before the root position points at it.
    stream_->Flush();
    std::string head;
    Put32(head, at);
    stream_->Seek(0);
    stream_->Write(head.data(), 4);
    stream_->Flush();
  } catch (...) {
    // Names spelled out in the failed tree may be cut off by a rollback; with their positions
    // cleared, the next commit writes them again.
    for (tBFName* n : written) n->Pos = 0;
    throw;
  }
  committed_size_ = stream_->GetSize();
  changed_ = false;
}

// Drops all that was appended since the last commit or load and reads the tree again. Every
// element is replaced, so nodes and selections made before refer to deleted ones.
void tBFRegStorage::RollBack() {
  if (stream_->GetSize() < committed_size_)
    core::Raise(ERegException("Неправильно задана позиция для отката в файле бинарного реестра."));
  // Truncate cuts at the current position, so the seek must come first.
  stream_->Seek(committed_size_);
  stream_->Truncate();
  LoadData();
}

void tBFRegStorage::LoadData() {
  Reader r(*this, *stream_);
  if (r.Size() < kHeadSize) RaiseDamaged();
  uint8_t head[4];
  stream_->Seek(0);
  stream_->ReadRaw(head, 4);
  int32_t pos = Get32(head);
  // The head must point past itself and inside the stream; the zero of a registry with no
  // committed tree is refused here.
  if (pos < kHeadSize || pos >= r.Size()) RaiseDamaged();
  std::unique_ptr<Parsed> root = ParseElement(*this, r, pos, 0);
  if (root == nullptr || !root->node) RaiseDamaged();

  // The stream is sound: it replaces the tree in memory.
  FreeTree();
  // The whole length counts as committed, so a later rollback returns to the stream as it was
  // found now.
  committed_size_ = r.Size();
  // Turns the parsed records into elements. InsertChild puts the children in name order, so their
  // order in the stream does not matter.
  auto build = [this](auto& self, const Parsed& p) -> tBFElement* {
    tBFElement* e = NewElement(p.name, p.node);
    // A name spelled out more than once keeps the first position met, and a name still held by a
    // selection keeps the one it had.
    if (e->Name->Pos == 0) e->Name->Pos = p.name_pos;
    e->ValuePos = p.value_pos;
    for (const auto& c : p.children) InsertChild(e, self(self, *c));
    return e;
  };
  root_ = build(build, *root);
  changed_ = false;
}

void tBFRegStorage::hnd_GetRegNode(core::tEventCall& call) {
  static_cast<core::tEvent_RegGetRegNode*>(call.Data)->Node = new tBFRegNode(this);
}

// Works for elements whose number was given out earlier by a definition with the physical number.
// The two errors tell "no number was ever asked for" from "not this one".
void tBFRegStorage::hnd_GetItemDefByPhysNum(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegGetItemDefByPhysNum*>(call.Data);
  bool indexed = false;
  tBFElement* e = ByPhysNum(p->Number, indexed);
  if (!indexed)
    core::Raise(ERegException(
        "Бинарный реестр: ошибка. Попытка получить элемент, физический номер которого не "
        "запрашивался."));
  if (e == nullptr)
    RaiseReg("Ошибка. Попытка получить описание по физическому номеру (%d) для элемента, который "
             "не индексировался.",
             static_cast<int>(p->Number));
  FillDef(e, p->WithData != 0, true, *p->Def);
}

void RegCopy(core::tRegNode* target, core::tRegNode* source, uint8_t policy) {
  core::tEvent_RegCopy p{source, policy};
  core::SendEventEx(target, core::kEvRegCopy, &p,
                    core::tEventHandler::Of<&core::tRegNode::hnd_Copy>(target));
}

bool RegFindItemDef(core::tRegNode* node, std::string_view name, core::tRegItemDef& def,
                    uint8_t flags) {
  // The flags travel as WithData: kRegWithStream asks for the value's stream, kRegWithPhysNum for
  // the physical number.
  core::tEvent_RegFindItemDef p{std::string(name), &def, 0, flags};
  core::SendEventEx(node, core::kEvRegFindItemDef, &p,
                    core::tEventHandler::Of<&core::tRegNode::hnd_FindItemDef>(node));
  return p.NotFound == 0;
}

void RegGetItemDef(core::tRegSelection* selection, int32_t index, uint8_t flags,
                   core::tRegItemDef& def) {
  core::tEvent_RegGetItemDef p{index, flags, &def};
  core::SendEventEx(selection, core::kEvRegSelGetItemDef, &p,
                    core::tEventHandler::Of<&core::tRegSelection::hnd_GetItemDef>(selection));
}

// Null when no storage is attached to the stream, since then nothing fills in the answer.
tBFRegStorage* FindBFStreamHandler(core::tStream* stream) {
  tBFRegStorage* storage = nullptr;
  core::SendEvent(stream, kEvFindBFStreamHandler, &storage);
  return storage;
}

core::tRegNode* CreateBFReg(core::tStream* stream) {
  if (stream == nullptr)
    core::Raise(ERegException("Нет потока данных на файл бинарного реестра."));
  // One storage serves all the nodes on a stream. Two would hold separate trees, and the later
  // commit would hide the changes of the earlier.
  tBFRegStorage* storage = FindBFStreamHandler(stream);
  if (storage == nullptr) storage = new tBFRegStorage(stream);
  return storage->GetRegNode();
}

// tBFRegNode ----------------------------------------------------------------------------------

namespace {
constexpr const char* kNoStorage = "Нет обработчика потока на файл бинарного реестра.";
}  // namespace

tBFRegNode::tBFRegNode(tBFRegStorage* storage) : core::tRegNode(storage), bf_(storage) {
  if (storage == nullptr) core::Raise(ERegException(kNoStorage));
  SetCurrent(storage->Root());
  storage->Attach(this);
}

tBFRegNode::~tBFRegNode() {
  if (bf_ != nullptr) StorageGone();
}

void tBFRegNode::StorageGone() {
  bf_->Unref(current_);
  bf_->Detach(this);
  bf_ = nullptr;
}

// The new element is referenced before the old one is released: if both are the same deleted
// element, the other order could free it in between.
void tBFRegNode::SetCurrent(tBFElement* e) {
  if (e != nullptr) bf_->Ref(e);
  bf_->Unref(current_);
  current_ = e;
}

// Comes first in the handlers, before the current element is used: the storage may have closed,
// and another node, a put or a rollback may have deleted the element.
void tBFRegNode::CheckAlive() {
  if (bf_ == nullptr) core::Raise(ERegException(kNoStorage));
  if (current_ == nullptr || current_->Deleted)
    core::Raise(ERegException("Ошибка. Попытка работы с удалённым элементом в бинарном реестре."));
}

// Builds the path from the element up to the root, with a closing backslash: "\A\B\" for B under
// A. An element without a parent gives "\", which also holds for a deleted one, so CheckAlive goes
// first.
std::string tBFRegNode::Location() {
  if (current_ == nullptr || current_->Parent == nullptr) return "\\";
  std::vector<const tBFElement*> chain;
  for (const tBFElement* e = current_; e->Parent != nullptr; e = e->Parent) chain.push_back(e);
  std::string path = "\\";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += (*it)->Name->Text + "\\";
  return path;
}

// Walks from the current node for a relative path, otherwise from the root, and moves this node at
// the very end, so a failed call leaves it where it was. A leaf in the way is met before any node
// is made, because below a newly made node there is nothing to meet.
void tBFRegNode::Open(std::string_view path, bool create) {
  CheckAlive();
  if (core::TrimSp(path) == "\\") {
    SetCurrent(bf_->Root());
    return;
  }
  const core::tRegPath parts = core::ParseRegPath(path);
  tBFElement* e = parts.Relative ? current_ : bf_->Root();
  std::string before;
  const std::string whole(path);
  for (const std::string& part : parts.Components) {
    tBFElement* child = bf_->FindChild(e, part);
    if (child != nullptr && !child->IsNode)
      RaiseReg("Попытка открыть узел %s:\r\nУ узла \"%s\" существует неузловой элемент \"%s\"",
               whole.c_str(), before.c_str(), part.c_str());
    if (child == nullptr) {
      if (!create)
        RaiseReg("Попытка открыть узел %s:\r\nНет подузла \"%s\" у узла \"%s\"", whole.c_str(),
                 part.c_str(), before.c_str());
      child = bf_->NewElement(part, true);
      bf_->InsertChild(e, child);
      bf_->SetChanged();
    }
    e = child;
    // The part of the path already walked, for the error texts: "A\B" once A and B are passed,
    // empty at the start.
    before = before.empty() ? part : before + "\\" + part;
  }
  SetCurrent(e);
}

void tBFRegNode::hnd_OpenNode(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegOpenNode*>(call.Data);
  Open(p->Name, p->Create != 0);
  p->Opened = 1;
}

void tBFRegNode::hnd_OpenNodeByPhysNum(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegOpenNodeByPhysNum*>(call.Data);
  CheckAlive();
  bool indexed = false;
  tBFElement* e = bf_->ByPhysNum(p->Number, indexed);
  if (e == nullptr)
    RaiseReg("Ошибка. Невозможно открыть узел по физическому номеру %d. Элемент отсутствует в "
             "индексе.",
             static_cast<int>(p->Number));
  if (!e->IsNode)
    RaiseReg("Ошибка. Невозможно открыть узел по физическому номеру %d.\r\nЭлемент не является "
             "узловым.",
             static_cast<int>(p->Number));
  SetCurrent(e);
  p->Opened = 1;
}

void tBFRegNode::hnd_New(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegNew*>(call.Data);
  CheckAlive();
  tBFRegNode* target = nullptr;
  // A node handed in is moved instead of a new one being made. It must belong to the same storage,
  // because elements and their reference counts are not shared between storages.
  if (p->Node != nullptr) {
    target = dynamic_cast<tBFRegNode*>(p->Node);
    if (target == nullptr || target->bf_ != bf_)
      core::Raise(ERegException("Ошибка. В функцию tBFRegNode.New передан объект неверного класса."));
    target->SetCurrent(current_);
    target->Open(p->Name, p->Create != 0);
    return;
  }
  // Owned until the path is open, so a failure in Open frees the node and the caller's pointer
  // stays null.
  core::Owned<tBFRegNode> made(new tBFRegNode(bf_));
  made->SetCurrent(current_);
  made->Open(p->Name, p->Create != 0);
  p->Node = made.release();
}

void tBFRegNode::hnd_GetLocation(core::tEventCall& call) {
  CheckAlive();
  static_cast<core::tEvent_RegGetLocation*>(call.Data)->Path = Location();
}

void tBFRegNode::hnd_FindItemDef(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegFindItemDef*>(call.Data);
  CheckAlive();
  tBFElement* child = bf_->FindChild(current_, p->Name);
  if (child == nullptr) {
    p->NotFound = 1;
    return;
  }
  p->NotFound = 0;
  bf_->FillDef(child, (p->WithData & kRegWithStream) != 0, (p->WithData & kRegWithPhysNum) != 0,
               *p->Def);
}

void tBFRegNode::hnd_Rename(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegRename*>(call.Data);
  CheckAlive();
  const std::string location = Location();
  // The new name is checked first, so renaming an element to its own name is refused as well.
  if (bf_->FindChild(current_, p->NewName) != nullptr)
    RaiseReg("Нельзя переименовать потомока \"%s\" узла \"%s\" в \"%s\", потому что такой уже есть.",
             p->OldName.c_str(), location.c_str(), p->NewName.c_str());
  tBFElement* child = bf_->FindChild(current_, p->OldName);
  if (child == nullptr)
    RaiseReg("Нельзя переименовать несуществующего потомка \"%s\" узла \"%s\".",
             p->OldName.c_str(), location.c_str());
  // The children are sorted by name, so the element is taken out before its name changes and put
  // back at its new place. It stays the same element: nodes open on it and its physical number
  // remain valid, and selections keep their own hold on the old name.
  bf_->DetachChild(child);
  tBFName* name = bf_->AcquireName(p->NewName);
  bf_->ReleaseName(child->Name);
  child->Name = name;
  bf_->InsertChild(current_, child);
  bf_->SetChanged();
}

void tBFRegNode::hnd_Delete(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegDelete*>(call.Data);
  CheckAlive();
  tBFElement* child = bf_->FindChild(current_, p->Name);
  if (child == nullptr)
    RaiseReg("В узле \"%s\" не могу удалить элемент \"%s\", потому что его нет",
             Location().c_str(), p->Name.c_str());
  // Unlinked first, since DeleteSubtree may free the element while the parent's list would still
  // point to it. The values stay in the stream; the next tree just does not mention them.
  bf_->DetachChild(child);
  bf_->DeleteSubtree(child);
  bf_->SetChanged();
}

void tBFRegNode::hnd_GetData(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegData*>(call.Data);
  CheckAlive();
  tBFElement* child = bf_->FindChild(current_, p->ItemName);
  if (child == nullptr)
    RaiseReg("Нет элемента \"%s\" в узле \"%s\"", p->ItemName.c_str(), Location().c_str());
  const std::string id = child->IsNode ? std::string(kRegIdNode) : [&] {
    uint8_t code = 0;
    int32_t size = 0;
    bf_->ReadValueHead(child->ValuePos, code, size);
    return Code2TypeId(code);
  }();
  // The type must match exactly and a node is refused even if its type was asked for, as it has no
  // value to read.
  if (id != p->TypeCode || child->IsNode)
    RaiseReg("У элемента \"%s\" в узле \"%s\" тип не соответствует указанному (чтение данных в "
             "буфер)",
             p->ItemName.c_str(), Location().c_str());
  // A request for 0 bytes ends here, so it serves as a check that the element exists with the
  // given type.
  if (p->Size == 0) return;
  core::tRegItemDef def;
  bf_->FillDef(child, true, false, def);
  def.Data->ReadRaw(p->Buffer, p->Size);
}

void tBFRegNode::hnd_PutData(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegData*>(call.Data);
  CheckAlive();
  bf_->Put(current_, p->ItemName, p->TypeCode, nullptr, p->Buffer, static_cast<int32_t>(p->Size));
}

void tBFRegNode::hnd_GetStream(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegStream*>(call.Data);
  CheckAlive();
  tBFElement* child = bf_->FindChild(current_, p->ItemName);
  if (child == nullptr)
    RaiseReg("Нет элемента \"%s\" в узле \"%s\"", p->ItemName.c_str(), Location().c_str());
  core::tRegItemDef def;
  bf_->FillDef(child, true, false, def);
  if (def.Data == nullptr)
    RaiseReg("У элемента \"%s\" в узле \"%s\" тип не соответствует указанному (чтение данных в "
             "буфер)",
             p->ItemName.c_str(), Location().c_str());
  // Without a stream from the caller, the value's own stream is handed over and the caller owns
  // it. Clearing the definition's pointer keeps the definition from freeing it too.
  if (p->Stream == nullptr) {
    p->Stream = def.Data;
    def.Data = nullptr;
    return;
  }
  std::vector<uint8_t> chunk(0x8000);
  for (int32_t left = def.Data->GetSize(); left > 0;) {
    const auto n = static_cast<uint16_t>(std::min<int32_t>(left, 0x8000));
    def.Data->Read(chunk.data(), n);
    p->Stream->Write(chunk.data(), n);
    left -= n;
  }
}

void tBFRegNode::hnd_PutStream(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegStream*>(call.Data);
  CheckAlive();
  int32_t size = 0;
  // The value runs from the stream's current position to its end: at position 10 of 30, 20 bytes
  // are stored. No stream, or a position past the end, gives an empty value.
  if (p->Stream != nullptr) size = std::max<int32_t>(0, p->Stream->GetSize() - p->Stream->GetPos());
  bf_->Put(current_, p->ItemName, p->TypeCode, p->Stream, nullptr, size);
}

void tBFRegNode::hnd_CreateSnapshot(core::tEventCall& call) {
  CheckAlive();
  static_cast<core::tEvent_RegCreateSnapshot*>(call.Data)->Selection =
      new tBFRegSelection(bf_, current_);
}

// Merges the children of the source into this node. Nodes of the same name are joined without
// asking; the policy decides when either side is a leaf: skip it, replace what is here, or raise.
void tBFRegNode::CopyInto(core::tRegNode* source, uint8_t policy, int depth) {
  // Also ends a copy of a node into its own child, where each level makes the node that the next
  // level would copy. The error makes hnd_Copy roll back.
  if (depth > kBFRegMaxDepth)
    core::Raise(ERegException("Ошибка. Копируемая ветвь реестра слишком глубока."));
  CheckAlive();
  core::Owned<core::tRegSelection> selection(source->CreateSnapshot());
  const int32_t count = selection->GetCount();
  // Item 0 of a selection is the node itself, so the children run from 1 to the count.
  for (int32_t i = 1; i <= count; ++i) {
    core::tRegItemDef def;
    selection->GetItemDef(i, kRegWithStream, def);
    const bool node = def.TypeCode == kRegIdNode;
    tBFElement* present = bf_->FindChild(current_, def.Name);
    // After this block a present element is a node that meets a node, or else it is null.
    if (present != nullptr && (!present->IsNode || !node)) {
      if (policy == kRegCopySkip) continue;
      if (policy == kRegCopyReplace) {
        bf_->DetachChild(present);
        bf_->DeleteSubtree(present);
        bf_->SetChanged();
        present = nullptr;
      } else {
        const std::string from = StripBackSlash(source->GetLocation());
        const std::string to = StripBackSlash(Location());
        core::Raise(core::CreateFmt<core::EError>(
            "Обнаружены элементы с одинаковым именем \"%s\".\r\nПути к элементам:\r\nисточник: "
            "\"%s\";\r\nприёмник: \"%s\".\r\nОперация копирования отменена.",
            def.Name.c_str(), from.c_str(), to.c_str()));
      }
    }
    if (!node) {
      if (def.Data != nullptr) def.Data->Seek(0);
      bf_->Put(current_, def.Name, def.TypeCode, def.Data, nullptr,
               def.Data != nullptr ? def.Data->GetSize() : 0);
      continue;
    }
    if (present == nullptr) {
      present = bf_->NewElement(def.Name, true);
      bf_->InsertChild(current_, present);
      bf_->SetChanged();
    }
    // A null pointer asks the source for a new node on the child, which is released at the end of
    // the turn. The source may be any kind of registry, so it is reached through the tRegNode
    // interface.
    core::tRegNode* child_source = nullptr;
    source->New(child_source, def.Name, false);
    core::Owned<core::tRegNode> owned_source(child_source);
    tBFRegNode target(bf_);
    target.SetCurrent(present);
    target.CopyInto(child_source, policy, depth + 1);
  }
}

// The payload's Target is the branch to copy from, and this node receives it; without one nothing
// happens. A finished copy remains an uncommitted change.
void tBFRegNode::hnd_Copy(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegCopy*>(call.Data);
  CheckAlive();
  if (p->Target == nullptr) return;
  // Earlier changes are committed first, because the rollback below returns to the last commit and
  // would otherwise drop them together with the failed copy.
  bf_->Commit();
  const std::string location = Location();
  try {
    CopyInto(p->Target, p->Flag, 0);
  } catch (...) {
    bf_->RollBack();
    // The tree was read again: this node stands where it stood, when that is still there.
    try {
      // The rollback left this node on a deleted element, which Open would refuse. From the root
      // the old path can be opened; if it is gone, the node stays at the root and the copy's error
      // is still the one reported.
      SetCurrent(bf_->Root());
      Open(location, false);
    } catch (...) {
    }
    throw;
  }
}

// tBFRegSelection -----------------------------------------------------------------------------

tBFRegSelection::tBFRegSelection(tBFRegStorage* storage, tBFElement* node)
    : bf_(storage), node_(node) {
  // The reference keeps the node's element in memory even when it is deleted, so the later checks
  // of Deleted read a live object.
  bf_->Ref(node_);
  bf_->Attach(this);
  try {
    Touch();
  } catch (...) {
    // The destructor does not run after a throw here, so the reference and the registration are
    // undone by hand.
    StorageGone();
    throw;
  }
}

tBFRegSelection::~tBFRegSelection() {
  if (bf_ != nullptr) StorageGone();
}

void tBFRegSelection::StorageGone() {
  // The names go back while the storage pointer is still set, since their table belongs to the
  // storage.
  Release();
  bf_->Unref(node_);
  bf_->Detach(this);
  bf_ = nullptr;
}

void tBFRegSelection::Release() {
  for (Entry& e : entries_) bf_->ReleaseName(e.Name);
  entries_.clear();
}

// Takes the snapshot anew: entry 0 is the node and the rest are its children in name order. Later
// changes do not show until the next call. A deleted node is refused before the old entries are
// dropped.
void tBFRegSelection::hnd_Touch(core::tEventCall&) {
  if (bf_ == nullptr) core::Raise(ERegException(kNoStorage));
  if (node_->Deleted)
    core::Raise(ERegException(
        "Ошибка в tBFRegSelection. Попытка работы с удалённым элементом в бинарном реестре."));
  Release();
  auto add = [this](const tBFElement* e) {
    entries_.push_back({e->IsNode, e->PhysNum, e->ValuePos, e->Name});
    // Counts the entry as a user of the name, so its text outlives a rename or deletion of the
    // element.
    ++e->Name->Uses;
  };
  add(node_);
  for (const tBFElement* c : node_->Children) add(c);
}

void tBFRegSelection::hnd_GetCount(core::tEventCall& call) {
  if (bf_ == nullptr) core::Raise(ERegException(kNoStorage));
  if (entries_.empty())
    core::Raise(ERegException("Ошибка. Недопустимая операция в снимке: он содержит 0 элементов."));
  // The node's own entry is not counted: a node with 3 children has 4 entries and answers 3.
  static_cast<core::tEvent_RegGetCount*>(call.Data)->Count =
      static_cast<int32_t>(entries_.size()) - 1;
}

void tBFRegSelection::hnd_GetItemDef(core::tEventCall& call) {
  auto* p = static_cast<core::tEvent_RegGetItemDef*>(call.Data);
  if (bf_ == nullptr) core::Raise(ERegException(kNoStorage));
  if (entries_.empty())
    RaiseReg("Ошибка. Недопустимая операция (запрос описания элемента %d) в реестре.\r\n Нет "
             "элементов в снимке.",
             static_cast<int>(p->Index));
  const int32_t n = static_cast<int32_t>(entries_.size()) - 1;
  // Index 0 is allowed and describes the node itself.
  if (p->Index < 0 || p->Index > n)
    RaiseReg("У текущего узла всего %d потомков. Было запрошено описание потомка №%d.",
             static_cast<int>(n), static_cast<int>(p->Index));
  const Entry& entry = entries_[static_cast<size_t>(p->Index)];
  const bool with_stream = (p->WithData & kRegWithStream) != 0;
  // A physical number needs the live element, so the child is looked up by its name at snapshot
  // time and must still have the same number. One replaced or renamed since is refused; one whose
  // value was put again passes and answers with the new value.
  if ((p->WithData & kRegWithPhysNum) != 0) {
    tBFElement* live = node_->Deleted ? nullptr : node_;
    if (live != nullptr && p->Index > 0) {
      live = bf_->FindChild(node_, entry.Name->Text);
      if (live != nullptr && live->PhysNum != entry.PhysNum) live = nullptr;
    }
    if (live == nullptr)
      RaiseReg("Ошибка. В узле элемент снимка №%d был изменён, и его физический номер получить "
               "невозможно.",
               static_cast<int>(p->Index));
    bf_->FillDef(live, with_stream, true, *p->Def);
    return;
  }
  // Without a number the entry is enough: a temporary element carries the position noted in the
  // snapshot, so the answer is the value of that time even after a newer put. It must not ask for
  // the number, as FillDef would then index an object that ends with this call.
  tBFElement view;
  view.Name = entry.Name;
  view.IsNode = entry.IsNode;
  view.ValuePos = entry.ValuePos;
  bf_->FillDef(&view, with_stream, false, *p->Def);
}

}  // namespace project
