// A browser following another one's incremental search.
#include <algorithm>

#include "browsers/brw_inc_search.h"
#include "core/format.h"
#include "core/object_graph.h"
#include "core/short_strings.h"

namespace browsers {

// Makes one browser, the follower, repeat the incremental search typed in another, the chief. The
// link hangs on both browsers through event handlers: the follower's offer the local menu for
// linking and unlinking, the chief's report its searches, their clearing and its closing.
// LinkFields pairs a field of the chief's table with one of the follower's, and a search is
// carried over field by field through these pairs. SetChiefIncrBrw changes the chief and keeps
// handlers and default pairs in step. After loading from a stream, setup finishes when the whole
// object graph has been read.
VT_DEFINE_CLASS(tbhIncrementSpecLink, core::tSObject, 0)

namespace {

constexpr uint8_t kLinkVersion = 1;
constexpr char kLinkedField = '^';

std::string TableName(tZnBrowser* browser) {
  dblayer::tTable* t = browser != nullptr ? browser->GetData() : nullptr;
  return t != nullptr ? t->DataFName() : std::string();
}

// The parts of a link-field entry: chief table, chief field, follower field.
std::vector<std::string> EntryParts(std::string_view entry) {
  // Splits at NUL characters. The final resize makes indexes 0 to 2 valid for the callers: an
  // entry holding just "T" gives "T" and two empty strings, and parts beyond the third are
  // dropped.
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t nul = entry.find('\0', start);
    parts.emplace_back(entry.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  parts.resize(3);
  return parts;
}

bool ShowsField(tZnBrowser* browser, int field) {
  return field > 0 && browser->GetColByFieldNum(uint16_t(field)) > 0;
}

}  // namespace

// Returns 0 when there is no table, no name or no match; field numbers start at 1. A plain name is
// looked up directly, while "GOODS^NAME" is split into table "GOODS" and field "NAME", and both
// must match.
int FieldNumber(dblayer::tTable* table, const std::string& name) {
  dblayer::tIARecord* rec = table != nullptr ? table->Rec() : nullptr;
  if (rec == nullptr || name.empty()) return 0;
  const size_t hat = name.find(kLinkedField);
  if (hat == std::string::npos) {
    const int n = rec->FieldFromName(name);
    return n > 0 ? n : 0;
  }
  const std::string data = name.substr(0, hat), field = name.substr(hat + 1);
  for (int n = 1; n <= rec->FieldNum(); ++n)
    if (dblayer::NameCompare(rec->FieldName(n), field) == 0 &&
        dblayer::NameCompare(rec->GetOwnRecFromNum(n)->DataFName(), data) == 0)
      return n;
  return 0;
}

// Builds the name that FieldNumber can resolve. A field belonging to the table's own record stays
// plain, and one from another table of a compound record gets that table's name and '^' in front.
// The table must not be null and the field must be a valid number.
std::string FieldFullName(dblayer::tTable* table, int field) {
  dblayer::tIARecord* rec = table->Rec();
  const std::string name = rec->FieldName(field);
  dblayer::tIARecord* own = rec->GetOwnRecFromNum(field);
  if (own == table->OwnPIRec() || own == rec) return name;
  return own->DataFName() + kLinkedField + name;
}

tbhIncrementSpecLink::tbhIncrementSpecLink() : LinkFields(new core::tStringCollection(4, 4)) {}

tbhIncrementSpecLink::tbhIncrementSpecLink(tZnBrowser* follower, std::string allowed)
    : AllowedTables(std::move(allowed)),
      LinkFields(new core::tStringCollection(4, 4)),
      Follower(follower) {
  InstallOnFollower();
}

// The chief's handlers point at this object, so they are taken off before it goes. After
// hnd_ChiefClosed, Chief is null and there is nothing to remove.
tbhIncrementSpecLink::~tbhIncrementSpecLink() {
  if (Chief != nullptr) ChiefHandlers(false);
  Chief = nullptr;
  core::DisposeObject(LinkFields);
}

// The follower's close event runs CloseSelf, which ties the link's life to the follower, and its
// store event runs StoreSelf. Load restores the same five handlers, so a change to this set must
// be made there too.
void tbhIncrementSpecLink::InstallOnFollower() {
  if (Follower == nullptr) return;
  core::InstallEventHandler(Follower, core::kEvClose,
                            core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  core::InstallEventHandler(Follower, core::kEvStoreAttached,
                            core::tEventHandler::Of<&tSObject::StoreSelf>(this));
  core::InstallEventHandler(Follower, kEvFindSpecLink,
                            core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_Find>(this));
  core::InstallEventHandler(Follower, cellui::kEvBuildLocalMenu,
                            core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_BuildLocalMenu>(this));
  core::InstallEventHandler(Follower, cellui::kEvViewHandleEvent,
                            core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_HandleEvent>(this));
}

void tbhIncrementSpecLink::ChiefHandlers(bool install) {
  // One list serves both installing and removing, so the two cannot drift apart. It acts on the
  // current Chief, which must not be null.
  auto on = [&](std::string_view id, const core::tEventHandler& h) {
    if (install)
      core::InstallEventHandler(Chief, id, h);
    else
      core::RemoveEventHandler(Chief, id, h);
  };
  on(core::kEvClose, core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_ChiefClosed>(this));
  on(kEvIncrementSearch,
     core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_ChiefIncrementSearch>(this));
  on(kEvIncSearchClear,
     core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_ChiefBrwIncrSearchClear>(this));
}

// Asks by event: a link attached to the view writes its own address into found, and without one
// the result stays null.
tbhIncrementSpecLink* tbhIncrementSpecLink::Find(cellui::tView* follower) {
  tbhIncrementSpecLink* found = nullptr;
  core::SendEvent(follower, kEvFindSpecLink, &found);
  return found;
}

void tbhIncrementSpecLink::hnd_Find(core::tEventCall& call) {
  if (call.Data != nullptr) *static_cast<tbhIncrementSpecLink**>(call.Data) = this;
  call.Handled = true;
}

// Load reads these values back in the same order, so the order may change only together with
// kLinkVersion and Load.
void tbhIncrementSpecLink::Store(core::tStream& s) {
  tSObject::Store(s);
  const int32_t start = core::PrepareDataWrite(s);
  s.WriteAnsiStr(AllowedTables);
  s.Put(LinkFields);
  core::StoreObjectRef(s, Follower);
  core::StoreObjectRef(s, Chief);
  core::CommitDataWrite(s, start, kLinkVersion);
}

void tbhIncrementSpecLink::Load(core::tStream& s) {
  tSObject::Load(s);
  core::tVersionRec version;
  core::ReadVersion(s, version);
  if (version.Version != kLinkVersion && version.Version != core::stream_format::kNoVersion) {
    // Data of an unknown version is skipped to its end, which leaves the stream placed for the
    // next object and this link without browsers.
    s.Seek(version.End);
    return;
  }
  s.ReadAnsiStr(AllowedTables);
  // Unversioned data is read without link fields. The collection then stays empty, and
  // hnd_GraphLoaded fills in the defaults.
  if (version.Version == kLinkVersion) {
    // Owned frees the object if it proves to be of the wrong type and the error is raised.
    // Ownership passes to LinkFields at release, after the collection made by the constructor has
    // been disposed of.
    core::Owned<core::tSObject> read(s.Get());
    auto* fields = dynamic_cast<core::tStringCollection*>(read.get());
    if (read != nullptr && fields == nullptr) s.RaiseException(core::stReadError, 0);
    if (fields != nullptr) {
      core::DisposeObject(LinkFields);
      LinkFields = fields;
      read.release();
    }
  }
  core::RestoreObjectRef(s, Follower);
  core::RestoreObjectRef(s, Chief);
  // The handlers go on both browsers once the graph is read; the default link fields are
  // set at the load's commit.
  auto follower_on = [&](std::string_view id, const core::tEventHandler& h) {
    core::RestoreEventHandler(s, Follower, id, h);
  };
  follower_on(core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
  follower_on(core::kEvStoreAttached, core::tEventHandler::Of<&tSObject::StoreSelf>(this));
  follower_on(kEvFindSpecLink, core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_Find>(this));
  follower_on(cellui::kEvBuildLocalMenu,
              core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_BuildLocalMenu>(this));
  follower_on(cellui::kEvViewHandleEvent,
              core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_HandleEvent>(this));
  core::RestoreEventHandler(s, Chief, core::kEvClose,
                            core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_ChiefClosed>(this));
  core::RestoreEventHandler(
      s, Chief, kEvIncrementSearch,
      core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_ChiefIncrementSearch>(this));
  core::RestoreEventHandler(
      s, Chief, kEvIncSearchClear,
      core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_ChiefBrwIncrSearchClear>(this));
  // The stream is remembered so that hnd_GraphLoaded can take its handler off again.
  loading_ = &s;
  core::InstallEventHandler(&s, core::kEvGraphLoaded,
                            core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_GraphLoaded>(this));
}

void tbhIncrementSpecLink::hnd_GraphLoaded(core::tEventCall& call) {
  core::PassEvent(call);
  if (loading_ != nullptr)
    core::RemoveEventHandler(loading_, core::kEvGraphLoaded,
                             core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_GraphLoaded>(this));
  loading_ = nullptr;
  // Default pairs need both browsers and their tables, which is why they wait for this event.
  // Pairs read from the stream are kept as they are.
  if (LinkFields->Count() == 0) SetDefaultLinkFields();
}

tBrwIncSearch* tbhIncrementSpecLink::FollowerSearch() {
  // The search object is looked up on first need and then kept; while none is found, the next call
  // tries again.
  if (Search == nullptr && Follower != nullptr) Search = tBrwIncSearch::Find(Follower);
  return Search;
}

void tbhIncrementSpecLink::SetChiefIncrBrw(tZnBrowser* chief) {
  if (chief == Chief) return;
  // The old handlers come off while Chief still names the old browser. A null argument stops here,
  // which is how a link is undone.
  if (Chief != nullptr) ChiefHandlers(false);
  Chief = chief;
  if (Chief != nullptr) {
    ChiefHandlers(true);
    SetDefaultLinkFields();
  }
}

// Pairs each field shown in a chief column with the follower's field of the same full name.
// Columns whose number is 0 or lies beyond the record are passed over. Pairs from earlier chiefs
// remain, since an entry starts with its chief table's name.
void tbhIncrementSpecLink::SetDefaultLinkFields() {
  if (Chief == nullptr || Follower == nullptr || Chief->GetData() == nullptr) return;
  const std::string chief_table = TableName(Chief);
  for (int c = 1; c <= Chief->ColCount(); ++c) {
    const uint16_t field = Chief->GetColNum(c);
    if (field == 0 || field > Chief->GetData()->Rec()->FieldNum()) continue;
    const std::string name = FieldFullName(Chief->GetData(), field);
    if (FieldNumber(Follower->GetData(), name) > 0) AddLinkField(chief_table, name, name);
  }
}

void tbhIncrementSpecLink::AddLinkField(const std::string& chief_table,
                                        const std::string& chief_field,
                                        const std::string& follower_field) {
  std::string entry = chief_table;
  entry += '\0';
  entry += chief_field;
  entry += '\0';
  // An empty follower field means the same name on both sides.
  entry += follower_field.empty() ? chief_field : follower_field;
  // A short string keeps its length in one byte, so a longer entry is not added. Names of 8, 10
  // and 10 characters with two NULs take 30.
  if (entry.size() > 255) return;
  // Duplicates are found by exact comparison, so setting the defaults again for the same chief
  // adds nothing.
  for (const std::string& e : LinkFieldEntries())
    if (e == entry) return;
  LinkFields->Insert(const_cast<void*>(static_cast<const void*>(core::NewShortStr(entry))));
}

std::vector<std::string> tbhIncrementSpecLink::LinkFieldEntries() const {
  std::vector<std::string> entries;
  for (int i = 0; i < LinkFields->Count(); ++i)
    entries.emplace_back(core::ShortStrView(static_cast<core::PString>(LinkFields->At(i))));
  return entries;
}

std::string tbhIncrementSpecLink::GetLinkField(const std::string& chief_table,
                                               const std::string& name, bool reverse) const {
  // The first matching entry wins. Normally a chief field is turned into the follower's; with
  // reverse set, the follower's name is looked up and the chief's returned. No match gives an
  // empty string.
  for (const std::string& e : LinkFieldEntries()) {
    const std::vector<std::string> p = EntryParts(e);
    if (dblayer::NameCompare(p[0], chief_table) != 0) continue;
    if (!reverse && dblayer::NameCompare(p[1], name) == 0) return p[2];
    if (reverse && dblayer::NameCompare(p[2], name) == 0) return p[1];
  }
  return {};
}

void tbhIncrementSpecLink::hnd_ChiefClosed(core::tEventCall& call) {
  core::PassEvent(call);
  // Chief is cleared before the follower's window is told to close, because that may destroy this
  // link, and its destructor must not reach for a browser that is closing. The message therefore
  // also comes last.
  Chief = nullptr;
  // The follower's window goes with its chief.
  if (Follower != nullptr && Follower->Owner != nullptr)
    cellui::Message(Follower->Owner, cellui::evCommand, cellui::cmClose, 0);
}

void tbhIncrementSpecLink::hnd_ChiefIncrementSearch(core::tEventCall& call) {
  core::PassEvent(call);
  auto* data = static_cast<tEvent_IncrementSearch*>(call.Data);
  tBrwIncSearch* own = FollowerSearch();
  // IncrementGuard stops the follower from reacting while its own search is at work.
  if (data == nullptr || data->Requests == nullptr || own == nullptr || own->IncrementGuard ||
      Chief == nullptr)
    return;
  // The follower's own fresh request is dropped first, so what remains can be matched to the
  // chief's requests.
  if (own->Fresh != nullptr) own->DropIncREQ(own->Fresh->Field);
  own->Current = nullptr;
  const std::string chief_table = TableName(Chief);
  for (const auto& request : *data->Requests) {
    const std::string name = FieldFullName(Chief->GetData(), request->Field);
    const std::string mine = GetLinkField(chief_table, name, false);
    const int field = FieldNumber(Follower->GetData(), mine);
    // Fields with no pair, or not shown in a follower column, do not take part.
    if (mine.empty() || !ShowsField(Follower, field)) continue;
    // The chief's fresh request is not copied. If the follower holds a request on that field, it
    // is removed and the result has to be rebuilt.
    if (request.get() == data->Fresh) {
      if (own->FindIncREQ(uint16_t(field)) != nullptr) {
        own->DropIncREQ(uint16_t(field));
        own->Pending = isRebuild;
      }
      continue;
    }
    tIncRequest* follower = own->AddIncREQ(uint16_t(field));
    if (follower == nullptr || follower->Text == request->Text) continue;
    // Narrowing works for a single changed request. If two texts differ, the first may set
    // isNarrow, but the second finds Pending already set and turns it into isRebuild.
    if (own->Pending != isNothing) {
      own->Pending = isRebuild;
    } else if (tBrwIncSearch::StepWithoutRecovery(follower->Type, follower->Text, request->Text)) {
      own->Pending = isNarrow;
      own->Current = follower;
    } else {
      own->Pending = isRebuild;
    }
    // The new text is stored after the comparison above, which needs the old one.
    follower->Text = request->Text;
  }
  if (own->Pending != isNothing) own->DoIncrement();
}

void tbhIncrementSpecLink::hnd_ChiefBrwIncrSearchClear(core::tEventCall& call) {
  core::PassEvent(call);
  tBrwIncSearch* own = FollowerSearch();
  // ClearGuard keeps the follower from answering while it is clearing its own search. With no
  // search object the follower still refreshes its link.
  if (own != nullptr && own->ClearGuard) return;
  if (Follower != nullptr) Follower->ReflectLink();
}

void tbhIncrementSpecLink::hnd_Candidates(core::tEventCall& call) {
  auto* out = static_cast<std::vector<tZnBrowser*>*>(call.Data);
  cellui::tGroup* desk = cellui::Desktop();
  if (desk == nullptr && Follower != nullptr) {
    // Without a desktop, the windows beside the follower's.
    cellui::tView* top = Follower;
    while (top->Owner != nullptr && top->Owner->Owner != nullptr) top = top->Owner;
    desk = top->Owner;
  }
  if (out == nullptr || desk == nullptr) return;
  std::vector<std::string> allowed;
  // Table names are separated by NULs, and empty pieces are skipped: "A", NUL, NUL, "B" gives A
  // and B.
  for (size_t start = 0; start < AllowedTables.size();) {
    const size_t nul = AllowedTables.find('\0', start);
    const size_t end = nul == std::string::npos ? AllowedTables.size() : nul;
    if (end > start) allowed.push_back(AllowedTables.substr(start, end - start));
    start = end + 1;
  }
  desk->Lock();
  // The destructor unlocks the desktop on every way out, including an exception.
  struct Unlock {
    cellui::tGroup* g;
    ~Unlock() { g->Unlock(); }
  } unlock{desk};
  for (cellui::tView* v = desk->First(); v != nullptr; v = v->NextView()) {
    auto* w = dynamic_cast<cellui::tWindow*>(v);
    if (w == nullptr) continue;
    for (cellui::tView* s = w->First(); s != nullptr; s = s->NextView()) {
      auto* b = dynamic_cast<tZnBrowser*>(s);
      if (b == nullptr || b == Follower || b->GetData() == nullptr) continue;
      const std::string table = TableName(b);
      for (const std::string& a : allowed)
        if (dblayer::NameCompare(a, table) == 0) {
          out->push_back(b);
          // Stops at the first match, so a browser is offered once even if its table is listed
          // twice.
          break;
        }
    }
  }
}

void tbhIncrementSpecLink::hnd_BuildLocalMenu(core::tEventCall& call) {
  // Other handlers add their items first; this link's item then goes at the end of the chain.
  core::PassEvent(call);
  auto** chain = static_cast<cellui::TMenuItem**>(call.Data);
  if (chain == nullptr) return;
  cellui::TMenuItem* added = nullptr;
  if (Chief != nullptr) {
    auto* w = dynamic_cast<cellui::tWindow*>(Chief->Owner);
    const std::string title = w != nullptr ? w->GetTitle(255) : std::string();
    added = cellui::NewItem(core::Format(kMsgUnlinkChief, title.c_str()), "", 0, cmUnlinkChief,
                            0, nullptr);
  } else {
    // Candidates is a member because the menu commands are indexes into it, and they arrive after
    // this method has returned.
    Candidates.clear();
    core::SendEventEx(Follower, kEvChiefCandidates, &Candidates,
                      core::tEventHandler::Of<&tbhIncrementSpecLink::hnd_Candidates>(this));
    if (Candidates.empty()) return;
    cellui::TMenuItem* items = nullptr;
    // Items are linked from last to first so that the menu keeps the order of Candidates. Item i
    // sends cmLinkChief + i, and a browser without a window is shown by its table's name.
    for (size_t i = Candidates.size(); i-- > 0;) {
      auto* w = dynamic_cast<cellui::tWindow*>(Candidates[i]->Owner);
      const std::string title = w != nullptr ? w->GetTitle(255) : TableName(Candidates[i]);
      items = cellui::NewItem(title, "", 0, uint16_t(cmLinkChief + i), 0, items);
    }
    added = cellui::NewSubMenu(kMenuLinkChief, 0, cellui::NewMenu(items), nullptr);
  }
  // Walking the links themselves, not the items, makes an empty chain work without a special case.
  cellui::TMenuItem** tail = chain;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = added;
}

void tbhIncrementSpecLink::hnd_HandleEvent(core::tEventCall& call) {
  // The follower handles the event first, and what it has already consumed is no longer evCommand
  // and is ignored below.
  core::PassEvent(call);
  auto* e = static_cast<cellui::TEvent*>(call.Data);
  if (e == nullptr || e->What != cellui::evCommand) return;
  if (e->Command == cmUnlinkChief) {
    SetChiefIncrBrw(nullptr);
    e->What = cellui::evNothing;
  } else if (e->Command >= cmLinkChief && size_t(e->Command - cmLinkChief) < Candidates.size()) {
    // cmLinkChief + 2 selects Candidates[2] from the last menu built; the condition above has
    // rejected numbers beyond the list. Setting evNothing marks the command as used.
    SetChiefIncrBrw(Candidates[size_t(e->Command - cmLinkChief)]);
    e->What = cellui::evNothing;
  }
}

}  // namespace browsers
