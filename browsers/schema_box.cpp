#include "browsers/schema_box.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/owned.h"
#include "core/strings.h"
#include "dblayer/dbms.h"
#include "dblayer/tab_select.h"
#include "dblayer/table.h"
#include "requests/req_api.h"
#include "requests/request_tree.h"
#include "browsers/sel_browser.h"

namespace browsers {

VT_DEFINE_CLASS(tSchemaIP_Box, dialogs::TInputCheckBox, 0)

namespace {

constexpr uint16_t kBoxAsksChange = 0x0002;
constexpr uint16_t kBoxOpensUnstored = 0x0008;
constexpr int kTwoColumnsLimit = 60;

std::string TitleOf(dblayer::TSchemaDef* def, const std::string& table) {
  dblayer::TSubSchema* t = def != nullptr ? def->FindSubSchemaAddr(dblayer::FoldName(table)) : nullptr;
  return t != nullptr ? core::ConvertCStr(t->GetSubSchemaTitle()) : std::string();
}

size_t Widest(const std::vector<std::string>& texts, size_t from, size_t to) {
  size_t w = 0;
  for (size_t i = from; i < to; ++i) w = std::max(w, texts[i].size());
  return w;
}

}  // namespace

std::string SchemaItemText(const tSchemaLink& link, dblayer::TSchemaDef* def) {
  std::string text;
  if (!link.TextField.empty()) {
    text = !link.TitleTable.empty() ? TitleOf(def, link.TitleTable)
                                    : TitleOf(def, link.Table) + " (" + link.TextField + ")";
  } else {
    text = TitleOf(def, link.Table);
    dblayer::TSubSchema* t = def != nullptr ? def->FindSubSchemaAddr(dblayer::FoldName(link.Table)) : nullptr;
    // A link through an alias field of the table says which one.
    if (t != nullptr && t->FindAliasField(link.LinkField) > 0) text += " {как " + link.LinkField + "}";
  }
  return text.substr(0, kSchemaItemWidth);
}

tSchemaBoxLayout SchemaBoxLayout(const std::vector<std::string>& texts) {
  tSchemaBoxLayout layout;
  const size_t n = std::min(texts.size(), kSchemaBoxMaxItems);
  const size_t first = (n + 1) / 2;
  const size_t left = Widest(texts, 0, first), right = Widest(texts, first, n);
  if (n < 6 || int(left + right) > kTwoColumnsLimit) {
    layout.Columns = 1;
    layout.Rows = int(n);
    layout.Width = int(Widest(texts, 0, n)) + 7;
  } else {
    layout.Columns = 2;
    layout.Rows = int(first);
    layout.Width = int(left + right) + 12;
  }
  return layout;
}

tSchemaIP_Box::tSchemaIP_Box(const cellui::tRect& bounds, std::vector<tSchemaLink> links,
                             std::vector<std::string> texts)
    : TInputCheckBox(nullptr, bounds, cellui::NewSItems(texts, int(texts.size()) - 1, nullptr)),
      Links(std::move(links)) {
  Options |= cellui::ofValidate;
  EventMask |= cellui::evIdle;
}

void tSchemaIP_Box::SetCollection(const std::string& key, int mode, uint16_t flags) {
  Mode = mode;
  Flags = flags;
  SetKeyValue(key);
}

void tSchemaIP_Box::SetKeyValue(const std::string& key) {
  Key = key;
  Marks = 0;
  SweepNext = -1;
  if (Mode == 2 && (Options & cellui::ofValidate)) {
    // The dialog opens at once; the tables are looked into while the user reads it.
    SweepNext = 0;
    SweepLast = core::GetTickCount();
    SweepDelay = kSchemaSweepStart;
    // Idle ticks reach only views whose owners take them too.
    for (cellui::tView* g = Owner; g != nullptr; g = g->Owner) g->EventMask |= cellui::evIdle;
  } else if (Mode == 2) {
    for (size_t i = 0; i < Links.size() && i < kSchemaBoxMaxItems; ++i)
      if (ComputeMark(int(i))) Marks |= 1u << i;
  }
  DrawView();
}

bool tSchemaIP_Box::SweepStep() {
  if (SweepNext < 0 || Busy) return false;
  const size_t count = std::min(Links.size(), kSchemaBoxMaxItems);
  if (size_t(SweepNext) >= count) {
    SweepNext = -1;
    return false;
  }
  const uint32_t now = core::GetTickCount();
  if (now - SweepLast < SweepDelay) return false;
  const int item = SweepNext;
  if (ComputeMark(item)) Marks |= 1u << item;
  else Marks &= ~(1u << item);
  SweepNext = size_t(item) + 1 < count ? item + 1 : -1;
  SweepLast = now;
  SweepDelay = kSchemaSweepStep;
  DrawView();
  return true;
}

void tSchemaIP_Box::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evIdle) {
    SweepStep();
    return;
  }
  if (e.What == cellui::evCommand && e.Command == dialogs::kMsgJointParams && e.Info != 0) {
    const auto* p = reinterpret_cast<const dialogs::tJointParams*>(e.Info);
    if (p->Links != nullptr) {
      std::vector<tSchemaLink> links;
      for (const dialogs::tLinkEntry& l : *p->Links) links.push_back({"", l.Table, l.LinkField, ""});
      if (links.size() > kSchemaBoxMaxItems) links.resize(kSchemaBoxMaxItems);
      Links = std::move(links);
    }
    std::string key(size_t(std::max(p->KeyLen, 0)), '\0');
    if (p->KeyAddr != nullptr && !key.empty()) std::memcpy(key.data(), p->KeyAddr, key.size());
    SetCollection(key, p->Mode, Flags);
    ClearEvent(e);
    return;
  }
  // The dialog shows its record anew (stored): the key may have been given only now.
  if (e.What == cellui::evBroadcast && e.Command == dialogs::cmReloadValues && !KeyField.empty() &&
      dialogs::ChangerKey(KeyField, Key.size(), Key))
    SetKeyValue(Key);
  TInputCheckBox::HandleEvent(e);
}

bool tSchemaIP_Box::Mark(int item) {
  return item >= 0 && item < int(kSchemaBoxMaxItems) && ((Marks >> item) & 1) != 0;
}

void tSchemaIP_Box::Press(int item) {
  if (Busy || item < 0 || size_t(item) >= std::min(Links.size(), kSchemaBoxMaxItems)) return;
  if (State == 0 && (Flags & kBoxOpensUnstored) == 0) {
    // The subordinate records need the main record's key stored; the dialog changes it from now.
    if (!dialogs::LastChangerSaveData()) return;
    Mode = 2;
  }
  State = 1;
  Busy = true;
  struct tNotBusy {
    tSchemaIP_Box* box;
    ~tNotBusy() { box->Busy = false; }
  } not_busy{this};
  const tSchemaLink& link = Links[size_t(item)];
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  dblayer::TSubSchema* sub = db != nullptr ? db->Schema()->FindSubSchemaAddr(dblayer::FoldName(link.Table)) : nullptr;
  // The desktop, or the topmost group the box stands in.
  cellui::tGroup* desk = cellui::Desktop();
  for (cellui::tGroup* g = Owner; desk == nullptr && g != nullptr; g = g->Owner)
    if (g->Owner == nullptr) desk = g;
  if (sub == nullptr || desk == nullptr) return;
  // The records whose link field holds the key.
  core::Owned<dblayer::tTable> table(db->GetSubTable(dblayer::FoldName(link.Table)));
  if (table == nullptr) return;
  std::vector<uint8_t> key(std::max<size_t>(Key.size(), 256), 0);
  std::memcpy(key.data(), Key.data(), Key.size());
  core::Owned<requests::tRootReq> linked(requests::NewRootReq(sub, requests::kCodeAnd));
  requests::nNewRequest(linked.get(), requests::kOpEqual, dblayer::GetName(sub),
                        {requests::tReqValue::OfPointer(key.data())}, link.LinkField);
  linked->Setup();
  requests::ExecRequest(linked.get(), table.get());
  cellui::tRect r;
  desk->GetExtent(r);
  core::tRect_Grow(r, -1, -1);
  std::string title(sub->GetSubSchemaTitle());
  title.erase(std::remove(title.begin(), title.end(), '~'), title.end());
  if (cellui::tWindow* window = GetZnSBrWindow(r, title, 0, table.release())) {
    desk->ExecView(window);
    cellui::DestroyView(window);
  }
  if (ComputeMark(item)) Marks |= 1u << item;
  else Marks &= ~(1u << item);
  State = 2;
  DrawView();
}

bool tSchemaIP_Box::Valid(uint16_t command) {
  if ((command == dialogs::cmValidAccept || command == dialogs::cmValidLeave) && State == 2) {
    if (!dialogs::LastChangerSaveData()) return false;
    State = 0;
  }
  return TInputCheckBox::Valid(command);
}

bool tSchemaIP_Box::ComputeMark(int item) {
  if (item < 0 || size_t(item) >= Links.size()) return false;
  const tSchemaLink& link = Links[size_t(item)];
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr || db->Schema()->FindSubSchemaAddr(dblayer::FoldName(link.Table)) == nullptr) return false;
  core::Owned<dblayer::tTable> table(db->GetSubTable(dblayer::FoldName(link.Table)));
  auto* z = dynamic_cast<dblayer::TAZnTable*>(table.get());
  if (z == nullptr) return false;
  const int field = z->Rec()->FieldFromName(link.LinkField);
  if (field <= 0) return false;
  const int text = link.TextField.empty() || !link.TitleTable.empty() ? 0 : z->Rec()->FieldFromName(link.TextField);
  const uint32_t columns[] = {uint32_t(field)};
  dblayer::Filter(z, columns, 0, &Key, [](void* data, dblayer::tIARecord* rec) {
    const auto* key = static_cast<const std::string*>(data);
    std::vector<uint8_t> value(rec->FieldLen(1));
    rec->GetField(1, value.data());
    const size_t n = std::min(value.size(), key->size());
    return n != 0 && std::memcmp(value.data(), key->data(), n) == 0 ? 1 : 0;
  });
  if (text <= 0) return z->tItemNum() > 0;
  // A text field blank for every such record leaves the item unmarked.
  for (int32_t i = 1; i <= z->tItemNum(); ++i) {
    z->ItemGet(i);
    if (!core::TrimSp(z->Rec()->GetAsStringByNumber(text)).empty()) return true;
  }
  return false;
}

dialogs::TInputCheckBox* MakeJointBox(const cellui::tRect& bounds, std::vector<std::string> captions,
                                      std::string_view key_field) {
  auto* box = new tSchemaIP_Box(bounds, {}, std::move(captions));
  box->DirectEdit = true;
  box->KeyField = std::string(key_field);
  box->EventMask |= cellui::evBroadcast;
  return box;
}

namespace {
bool g_joint_hook_set = false;
}  // namespace

void InitSchemaBox() {
  if (dialogs::JointViewHook()) return;
  dialogs::JointViewHook() = MakeJointBox;
  g_joint_hook_set = true;
}

void DoneSchemaBox() {
  if (!g_joint_hook_set) return;
  dialogs::JointViewHook() = nullptr;
  g_joint_hook_set = false;
}

tSchemaIP_Box* GetBrChoise(int column, int row, const std::vector<tSchemaLink>& links, uint16_t flags) {
  if ((flags & kBoxAsksChange) == 0 || links.empty()) return nullptr;
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  dblayer::TSchemaDef* def = db != nullptr ? db->Schema() : nullptr;
  std::vector<tSchemaLink> shown(links.begin(), links.begin() + long(std::min(links.size(), kSchemaBoxMaxItems)));
  std::vector<std::string> texts;
  for (const tSchemaLink& l : shown) texts.push_back(SchemaItemText(l, def));
  const tSchemaBoxLayout layout = SchemaBoxLayout(texts);
  const cellui::tRect bounds{{int16_t(column), int16_t(row)},
                             {int16_t(column + layout.Width), int16_t(row + layout.Rows)}};
  return new tSchemaIP_Box(bounds, std::move(shown), std::move(texts));
}

}  // namespace browsers
