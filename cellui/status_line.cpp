// The status line and its key-list cache. Key lists are built once per identifier and
// process; the line follows the focused chain's identifier on idle time, at most every 200 ms
// on a watched screen and on every idle round on a headless one.
#include "cellui/status_line.h"

#include <cstdlib>
#include <map>

#include "cellui/cellui.h"
#include "core/clock.h"
#include "core/object_stream.h"
#include "core/object_stream_format.h"
#include "core/stream_registry.h"

namespace cellui {

// Shows the keys that fit the current focus and turns a click or a key into a command. Refresh
// asks the top view for an identifier; when it changes, FindItems sends an event that
// StatusKeysHandler answers from the cache or, on a miss, from the application's listeners. The
// cache owns the item lists, and the line only points into them, while it does own its
// definitions. InitStatusLineUnit must therefore run before a line looks for keys, and lines must
// not use their items after DoneStatusLineUnit.
VT_DEFINE_CLASS(TStatusLine, tView, 42)

namespace {

constexpr uint8_t kStatusPalette[] = {6, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
// Each constant packs two palette indexes into one word. Draw takes the low byte of the resulting
// colour pair for blanks and hands the whole pair to MoveCStr for the text.
constexpr uint16_t kNormal = 0x0301, kSelected = 0x0604, kDisabled = 0x0202,
                   kSelectedDisabled = 0x0505;
constexpr uint32_t kRefreshPeriod = 200;

// Identifier -> key list; compared as plain byte strings, case counts.
std::map<std::string, TStatusItem*>* g_cache = nullptr;
// The status line whose definitions answer views without an identifier of their own.
TStatusLine* g_lookup_line = nullptr;

void StatusKeysHandler(core::tEventCall& call) {
  auto* rec = static_cast<tEvent_StatusKeys*>(call.Data);
  if (g_cache == nullptr) return;
  if (auto it = g_cache->find(rec->ID); it != g_cache->end()) {
    rec->Items = it->second;
    return;
  }
  rec->Items = nullptr;
  core::SendEvent(core::GetAppEventList(), kEvCreateStatusKeys, rec);
  // Only a list that was found is stored; an unknown identifier is asked for again next time, so a
  // listener installed later can still answer. From here on the cache owns the list.
  if (rec->Items != nullptr) (*g_cache)[rec->ID] = rec->Items;
}

}  // namespace

// ---- Definitions and key lists --------------------------------------------------------------

TStatusDef* NewStatusDef(uint16_t min, uint16_t max, std::string_view id, TStatusDef* next) {
  // The new definition goes in front of next, so nested calls build a chain in reading order. A
  // TStatusLine given the chain frees it in its destructor.
  auto* def = new TStatusDef;
  def->Min = min;
  def->Max = max;
  def->ID = std::string(id);
  def->Next = next;
  return def;
}

void DisposeStatusDefs(TStatusDef* defs) {
  while (defs != nullptr) {
    TStatusDef* next = defs->Next;
    delete defs;
    defs = next;
  }
}

// Bounds are inclusive and the first match wins, so narrow ranges must stand before wide ones:
// with 10..20 ahead of 0..65535, context 15 takes the first and 30 the second.
std::string StatusLineIDFromHelpCtx(const TStatusDef* defs, uint16_t help_ctx) {
  for (const TStatusDef* d = defs; d != nullptr; d = d->Next)
    if (d->Min <= help_ctx && help_ctx <= d->Max) return d->ID;
  return std::string();
}

void DisposeStatusKeys(TStatusItem* items) {
  while (items != nullptr) {
    TStatusItem* next = items->Next;
    delete items;
    items = next;
  }
}

TStatusItem* LoadStatusKeys(core::tStream& s) {
  uint16_t count = s.ReadU16();
  TStatusItem* head = nullptr;
  TStatusItem** tail = &head;
  try {
    for (uint16_t i = 0; i < count; ++i) {
      auto* item = new TStatusItem;
      *tail = item;
      // The item is linked in before its fields are read, so if a read throws, the cleanup below
      // frees it along with the earlier ones.
      tail = &item->Next;
      s.ReadShortStr(item->Text);
      // An item with empty text takes no room on the line, but its key still works in HandleEvent.
      item->Shown = !item->Text.empty();
      item->KeyCode = s.ReadU16();
      item->Command = s.ReadU16();
    }
  } catch (...) {
    DisposeStatusKeys(head);
    throw;
  }
  return head;
}

void StoreStatusKeys(core::tStream& s, const TStatusItem* items) {
  uint16_t count = 0;
  for (const TStatusItem* p = items; p != nullptr; p = p->Next) ++count;
  s.WriteU16(count);
  for (const TStatusItem* p = items; p != nullptr; p = p->Next) {
    // A hidden item is written with empty text, which LoadStatusKeys turns back into a hidden
    // item.
    s.WriteStr(std::string_view(p->Shown ? p->Text : std::string()));
    s.WriteU16(p->KeyCode);
    s.WriteU16(p->Command);
  }
}

TStatusItem* NewStatusKeys(std::initializer_list<tStatusKeySpec> keys) {
  TStatusItem* head = nullptr;
  TStatusItem** tail = &head;
  for (const tStatusKeySpec& k : keys) {
    auto* item = new TStatusItem;
    item->Text = k.Text;
    item->Shown = !item->Text.empty();
    item->KeyCode = k.KeyCode;
    item->Command = k.Command;
    *tail = item;
    tail = &item->Next;
  }
  return head;
}

// ---- The view -------------------------------------------------------------------------------

TStatusLine::TStatusLine() = default;

TStatusLine::TStatusLine(const tRect& bounds, TStatusDef* defs) : tView(bounds) {
  Defs = defs;
  // The definitions are assigned before Init, because Init may make this line the one that answers
  // identifier lookups from them.
  Init();
  FindItems();
}

void TStatusLine::Init() {
  Options |= ofPreProcess;
  EventMask |= evBroadcast;
  GrowMode = gfGrowLoY | gfGrowHiX | gfGrowHiY;
  core::InstallAppEventHandler(kEvAppIdle,
                               core::tEventHandler::Of<&TStatusLine::IdleHandler>(this));
  // The first line to register answers the lookups; later ones leave it in place. The lambda reads
  // the global pointer at each call, so it needs no captured object.
  if (g_lookup_line == nullptr) {
    g_lookup_line = this;
    SetStatusIdLookup([](uint16_t help_ctx) {
      return g_lookup_line ? StatusLineIDFromHelpCtx(g_lookup_line->Defs, help_ctx)
                           : std::string();
    });
  }
}

TStatusLine::~TStatusLine() {
  // The handler is removed before the object goes, or the next idle event would call into a
  // destroyed line. Items are not freed here, since they belong to the cache.
  core::RemoveAppEventHandler(kEvAppIdle,
                              core::tEventHandler::Of<&TStatusLine::IdleHandler>(this));
  if (g_lookup_line == this) {
    g_lookup_line = nullptr;
    SetStatusIdLookup(nullptr);
  }
  DisposeStatusDefs(Defs);
}

core::PString TStatusLine::GetPalette() const { return kStatusPalette; }

void TStatusLine::FindItems() {
  tEvent_StatusKeys rec;
  rec.ID = StatusLineID;
  core::SendEvent(core::GetAppEventList(), kEvStatusKeys, &rec);
  Items = rec.Items;
  // The old selection points into the previous list and would match nothing in the new one.
  SelectedKey = nullptr;
}

void TStatusLine::Refresh() {
  std::string id;
  if (tView* top = TopView()) top->SendStatusLineId(id);
  // An unchanged identifier stops here, so idle rounds cause neither a lookup nor a redraw.
  if (id == StatusLineID) return;
  StatusLineID = id;
  FindItems();
  DrawView();
}

void TStatusLine::IdleHandler(core::tEventCall& call) {
  // Refresh sends events that may lead back to idle processing; the guard stops that recursion,
  // and HandleEvent also skips its refresh while it is set.
  if (IdleGuard) return;
  uint32_t now = core::GetTickCount();
  // Nobody watches a headless screen, and a script reads it as soon as the program rests
  // (an idle round that drew nothing): the line must already follow the focus then.
  tCellWindow* window = MainWindow();
  const bool at_once = window != nullptr && !ScreenWatched();
  // The distance is taken in 64 bits without sign, so after the tick counter wraps it is huge and
  // the line refreshes at once instead of waiting: 100 against 4294967000 is far over 200.
  if (!at_once && std::llabs(int64_t(now) - int64_t(LastRefresh)) < kRefreshPeriod) return;
  const std::string before = StatusLineID;
  IdleGuard = 1;
  try {
    Refresh();
  } catch (...) {
    IdleGuard = 0;
    throw;
  }
  IdleGuard = 0;
  // Reached only on success, so a refresh that threw is tried again on the next idle round.
  LastRefresh = now;
  // The flag reports that this round did work. In the at-once case it is set only when the
  // identifier changed; otherwise each round would count as busy and the program would never seem
  // to rest.
  if (!at_once || StatusLineID != before) *static_cast<uint8_t*>(call.Data) = 1;
}

void TStatusLine::Draw() {
  // The spare cells matter: an item with x + len == Width - 1 puts its closing blank at index
  // Width, one past the visible part.
  std::vector<uint16_t> line(size_t(std::max<int16_t>(Width, 0)) + kMaxCells);
  uint8_t normal = uint8_t(GetColor(kNormal));
  MoveChar(line.data(), ' ', normal, Width);
  int x = 0;
  for (TStatusItem* p = Items; p != nullptr; p = p->Next) {
    if (!p->Shown) continue;
    int len = CStrLen(p->Text);
    // An item of len cells takes len + 2 with its blanks, so a 7-cell text at x = 0 fills 0..8 and
    // the next starts at 9. One that does not fit still advances x past the edge, so nothing after
    // it is drawn, the hint included.
    if (x + len < Width) {
      bool enabled = CommandEnabled(p->Command);
      bool selected = p == SelectedKey;
      uint16_t pair = enabled ? (selected ? kSelected : kNormal)
                              : (selected ? kSelectedDisabled : kDisabled);
      uint16_t color = GetColor(pair);
      MoveChar(&line[size_t(x)], ' ', uint8_t(color), 1);
      MoveCStr(&line[size_t(x) + 1], p->Text, color);
      MoveChar(&line[size_t(x + len + 1)], ' ', uint8_t(color), 1);
    }
    x += len + 2;
  }
  if (x < Width - 2) {
    std::string hint;
    tEvent_StatusHint rec{HelpCtx, &hint};
    core::SendEvent(this, kEvStatusHint, &rec);
    if (!hint.empty()) {
      MoveChar(&line[size_t(x)], char(0xB3), normal, 1);
      // The separator takes cell x and a gap follows, so the hint may fill x + 2 to Width - 1:
      // with Width 80 and x = 30 that is 48 characters.
      hint.resize(std::min(hint.size(), size_t(Width - x - 2)));
      MoveStr(&line[size_t(x) + 2], hint, normal);
    }
  }
  WriteLine(0, 0, Width, 1, line.data());
  // The highlight lasts for one drawing. The mouse loop sets it again before each redraw, and the
  // redraw after the loop shows the line without it.
  SelectedKey = nullptr;
}

// Walks the items with the same widths and the same fit test as Draw; change both together, or
// clicks will hit the wrong item. The blanks on either side belong to the item.
TStatusItem* TStatusLine::ItemAt(int at) const {
  int x = 0;
  for (TStatusItem* p = Items; p != nullptr; p = p->Next) {
    if (!p->Shown) continue;
    int len = CStrLen(p->Text);
    if (x + len < Width && at >= x && at < x + len + 2) return p;
    x += len + 2;
  }
  return nullptr;
}

void TStatusLine::HandleEvent(TEvent& e) {
  tView::HandleEvent(e);
  switch (e.What) {
    case evMouseDown: {
      SetCapture();
      TStatusItem* under = nullptr;
      TStatusItem* shown = nullptr;
      bool first = true;
      do {
        tPoint local;
        MakeLocal({int16_t(e.X), int16_t(e.Y)}, local);
        under = local.Y == 0 && MouseInView({int16_t(e.X), int16_t(e.Y)}) ? ItemAt(local.X)
                                                                          : nullptr;
        // Redraws only when the pointer reaches another item. The first pass draws in any case, so
        // the pressed item lights up at once.
        if (first || under != shown) {
          shown = under;
          SelectedKey = under;
          DrawView();
          first = false;
        }
      } while (MouseEvent(e, evMouseMove));
      ReleaseCapture();
      // What counts is the item under the pointer when the loop ends, so sliding off the line
      // before release cancels the click. The command is queued as a new event because the mouse
      // event itself is cleared.
      if (under != nullptr && CommandEnabled(under->Command)) {
        TEvent c;
        c.What = evCommand;
        c.Command = under->Command;
        PutEvent(c);
      }
      ClearEvent(e);
      DrawView();
      break;
    }
    case evKeyDown:
      // A key typed before the idle refresh caught up (at start, or just after the focus
      // moved) takes the keys of where the focus is now, not those of the last refresh.
      if (!IdleGuard) Refresh();
      for (TStatusItem* p = Items; p != nullptr; p = p->Next) {
        // Hidden items match too. The event is rewritten in place rather than cleared, so it
        // travels on as a command; a key whose command is disabled stays a key event.
        if (p->KeyCode == e.KeyCode && CommandEnabled(p->Command)) {
          e.What = evCommand;
          e.Command = p->Command;
          e.Info = 0;
          break;
        }
      }
      break;
    case evBroadcast:
      // Item colours depend on which commands are enabled.
      if (e.Command == cmCommandSetChanged) DrawView();
      break;
    default:
      break;
  }
}

// Stored form: the view, then a versioned block of version 1 with nothing in it. The older
// form held the definitions with their keys instead; they are read past.
void TStatusLine::Store(core::tStream& s) {
  tView::Store(s);
  int32_t start = core::PrepareDataWrite(s);
  core::CommitDataWrite(s, start, 1);
}

void TStatusLine::Load(core::tStream& s) {
  tView::Load(s);
  core::tVersionRec v;
  core::ReadVersion(s, v);
  if (v.Version == core::stream_format::kNoVersion) {
    uint16_t defs = s.ReadU16();
    for (uint16_t i = 0; i < defs; ++i) {
      s.ReadU16();
      s.ReadU16();
      // The older form gives no length to jump over, so each list is read in full just to move the
      // stream forward, then freed.
      DisposeStatusKeys(LoadStatusKeys(s));
    }
  } else {
    s.Seek(v.End);
  }
  // Runs after the base class has loaded, so the option, event and grow flags set here apply to
  // the loaded view.
  Init();
  FindItems();
}

// ---- Unit -----------------------------------------------------------------------------------

void InitStatusLineUnit() {
  // Clearing first makes a repeated call end with one handler and one fresh cache.
  DoneStatusLineUnit();
  g_cache = new std::map<std::string, TStatusItem*>;
  core::InstallAppEventHandler(kEvStatusKeys, core::Proc2EventHandler(&StatusKeysHandler));
  core::RegisterTypes({TStatusLine::StaticClass()});
}

void DoneStatusLineUnit() {
  core::RemoveAppEventHandler(kEvStatusKeys, core::Proc2EventHandler(&StatusKeysHandler));
  if (g_cache == nullptr) return;
  // Frees the lists that lines still refer to by plain pointer, so lines should be gone or idle by
  // now.
  for (auto& [id, items] : *g_cache) DisposeStatusKeys(items);
  delete g_cache;
  g_cache = nullptr;
}

}  // namespace cellui
