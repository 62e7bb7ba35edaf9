// Input histories in one collection, the newest entry last.
#include "cellui/history.h"

#include "core/stream_registry.h"

namespace cellui {

// Keeps typed texts as objects in one global collection shared by all lists; a list is simply the
// entries carrying its Id. Adding puts an entry at the end or moves an equal one there, and
// reading walks back from the end, so index 0 is the newest. InitHistory has to come first, since
// HistoryAdd does nothing while the collection is null. Loading replaces the collection with a
// stored one or appends entries of the older layout.
VT_DEFINE_CLASS(tHistoryObject, core::tSObject, 10011)

namespace {
core::tCollection* g_history = nullptr;
constexpr uint16_t kCurrentLayout = 0xFFFF;

tHistoryObject* EntryAt(int i) {
  return static_cast<tHistoryObject*>(static_cast<core::tSObject*>(g_history->At(i)));
}
void Append(tHistoryObject* entry) {
  g_history->AtInsert(g_history->Count(), static_cast<core::tSObject*>(entry));
}
int FindNewest(uint8_t id, std::string_view text) {
  for (int i = g_history->Count() - 1; i >= 0; --i)
    if (EntryAt(i)->Id == id && EntryAt(i)->Text == text) return i;
  return -1;
}
}  // namespace

void tHistoryObject::Store(core::tStream& s) {
  s.WriteU8(Id);
  s.WriteStr(std::string_view(Text));
}

void tHistoryObject::Load(core::tStream& s) {
  Id = s.ReadU8();
  s.ReadShortStr(Text);
}

core::tCollection* HistoryCollection() { return g_history; }

void InitHistory() {
  // Each application object starts the history again; the stream types stay registered.
  for (const core::TMetaClass* cls :
       {tHistoryObject::StaticClass(), core::tCollection::StaticClass()})
    if (core::IsRegistred(0, cls->name) == nullptr) core::RegisterType(cls);
  if (g_history == nullptr) g_history = new core::tCollection(0, 5);
  g_history->FreeAll();
}

void DoneHistory() {
  if (g_history == nullptr) return;
  core::tCollection* h = g_history;
  // The global is cleared before disposal, so a call made meanwhile finds no history instead of a
  // half-destroyed one.
  g_history = nullptr;
  core::DisposeObject(h);
}

void ClearHistory() {
  if (g_history != nullptr) g_history->FreeAll();
}

void HistoryAdd(uint8_t id, std::string_view text) {
  if (text.empty() || g_history == nullptr) return;
  // Cut before the search: entries hold at most 255 characters, so an uncut longer text would
  // never equal its stored form and would be added again.
  text = text.substr(0, 255);
  int i = FindNewest(id, text);
  if (i >= 0) {
    void* entry = g_history->At(i);
    // The same object is taken out and put back at the end, so its text is not copied.
    g_history->AtDelete(i);
    g_history->AtInsert(g_history->Count(), entry);
    return;
  }
  Append(new tHistoryObject(id, text));
}

void HistoryDelete(uint8_t id, std::string_view text) {
  if (g_history == nullptr) return;
  if (int i = FindNewest(id, text); i >= 0) g_history->AtFree(i);
}

int HistoryCount(uint8_t id) {
  int n = 0;
  for (int i = 0; g_history != nullptr && i < g_history->Count(); ++i) n += EntryAt(i)->Id == id;
  return n;
}

std::string HistoryStr(uint8_t id, int index) {
  for (int i = g_history ? g_history->Count() - 1 : -1; i >= 0; --i) {
    if (EntryAt(i)->Id != id) continue;
    // Counts matches down: with index 2, two matching entries pass and the third is returned. A
    // negative index never reaches 0 and ends in the empty string.
    if (index-- == 0) return EntryAt(i)->Text;
  }
  return std::string();
}

void StoreHistory(core::tStream& s) {
  s.WriteU16(kCurrentLayout);
  if (g_history != nullptr) s.Put(g_history);
}

// The older layout counts its bytes in a signed size and is read no further than its end,
// whatever its entries claim.
void LoadHistory(core::tStream& s) {
  uint16_t w = s.ReadU16();
  if (w == kCurrentLayout) {
    core::tSObject* loaded = s.Get();
    auto* c = dynamic_cast<core::tCollection*>(loaded);
    if (loaded != nullptr && c == nullptr) {
      core::DisposeObject(loaded);
      s.RaiseException(core::stReadError, 0);
    }
    for (int i = 0; c != nullptr && i < c->Count(); ++i)
      if (dynamic_cast<tHistoryObject*>(static_cast<core::tSObject*>(c->At(i))) == nullptr) {
        core::DisposeObject(c);
        s.RaiseException(core::stReadError, 0);
      }
    // The old collection goes only now, after each entry of the loaded one has proved to be a
    // tHistoryObject; EntryAt casts without checking.
    DoneHistory();
    g_history = c != nullptr ? c : new core::tCollection(0, 5);
    return;
  }
  if (g_history == nullptr) InitHistory();
  int32_t size = int16_t(w);
  int32_t end = s.GetPos() + size;
  if (size <= 0) return;
  s.ReadU8();
  // The size covers one leading byte and 3 + length bytes per entry. With size 9 and a 5-letter
  // text, 9 - 8 leaves 1, the leading byte, and the loop ends.
  while (size > 1 && s.GetPos() + 3 <= end) {
    s.ReadU8();
    uint8_t id = s.ReadU8();
    uint8_t len = s.ReadU8();
    if (s.GetPos() + len > end) break;
    std::string text(len, '\0');
    if (len > 0) s.ReadRaw(text.data(), len);
    size -= int32_t(len) + 3;
    Append(new tHistoryObject(id, text));
  }
  if (s.GetPos() < end && end <= s.GetSize()) s.Seek(end);
}

}  // namespace cellui
