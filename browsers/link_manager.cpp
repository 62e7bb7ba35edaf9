// The links of a table browser to the windows that provide its requests' link values.
#include "browsers/link_manager.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "browsers/zn_browser.h"
#include "requests/req_api.h"

namespace browsers {

VT_DEFINE_CLASS(tLinkData, core::tSubject, 0)
VT_DEFINE_CLASS(tLinkManager, core::tMaster, 0)

namespace {

// Only the fields that the messages of this file use are set; the others keep the defaults of
// tMessage, among them Result, which RecoveryLink reads after sending.
core::tMessage MessageOf(uint16_t id, core::TObject* sender, void* extra) {
  core::tMessage m;
  m.MessageId = id;
  m.Info = sender;
  m.Extra = extra;
  return m;
}

// Gives an empty title for a null browser or one whose owner is no tWindow, so TouchLink needs no
// test of its own.
std::string TitleOf(const tZnBrowser* browser) {
  auto* window = browser != nullptr ? dynamic_cast<cellui::tWindow*>(browser->Owner) : nullptr;
  return window != nullptr ? window->GetTitle(255) : std::string();
}

}  // namespace

// ---- tLinkData ------------------------------------------------------------------------------

tLinkData::tLinkData(tZnBrowser* provider) : provider_(provider) {}

// Null while the link is not inserted into a tLinkManager, so callers test the result.
tLinkManager* tLinkData::GetManager() const {
  return dynamic_cast<tLinkManager*>(Master());
}

// The order matters: LeaveProvider needs provider_ to remove the handlers, and the address of Info
// has to leave the manager's links_ before the link goes, since the requests are given that
// collection.
void tLinkData::Done() {
  LeaveProvider();
  provider_ = nullptr;
  if (tLinkManager* manager = GetManager()) std::erase(manager->links_, &Info);
  core::tSubject::Done();
}

// Both Done and ProviderTerminate come here; following_ makes a second call do nothing, so the
// handlers are removed once.
void tLinkData::LeaveProvider() {
  if (!following_ || provider_ == nullptr) return;
  following_ = false;
  core::RemoveEventHandler(provider_, kEvBrwUpdateLinks,
                           core::tEventHandler::Of<&tLinkData::ProviderChanged>(this));
  core::RemoveEventHandler(provider_, core::kEvClose,
                           core::tEventHandler::Of<&tLinkData::ProviderTerminate>(this));
}

void tLinkData::RegisterLink() {
  Info.Flags |= kLinkRegistered | kLinkHasData;
  dblayer::tTable* data = provider_ != nullptr ? provider_->GetData() : nullptr;
  // A table of a kind in kNoSetDataKinds loses the kLinkHasData set above. Without a table the
  // flag stays.
  if (data != nullptr &&
      std::ranges::find(kNoSetDataKinds, data->WhatData()) != std::end(kNoSetDataKinds))
    Info.Flags &= uint16_t(~kLinkHasData);
  TouchLink(false);
  // A link may be registered again, as ConnectWith does for a provider it already has; following_
  // keeps the handlers from being installed twice.
  if (provider_ != nullptr && !following_) {
    following_ = true;
    core::InstallEventHandler(provider_, kEvBrwUpdateLinks,
                              core::tEventHandler::Of<&tLinkData::ProviderChanged>(this));
    core::InstallEventHandler(provider_, core::kEvClose,
                              core::tEventHandler::Of<&tLinkData::ProviderTerminate>(this));
  }
}

// Without a provider Info stays as it is, so a loaded link keeps its stored number until
// RecoveryLink uses it.
void tLinkData::TouchLink(bool only_marked) {
  if (only_marked && (Info.Flags & requests::kLinkNeedsRecalc) == 0) return;
  if (provider_ == nullptr) return;
  Info.Number = provider_->LinkNumber;
  Info.Title = TitleOf(provider_);
  dblayer::tTable* data = provider_->GetData();
  dblayer::tAHandler* handler = data != nullptr ? data->Handler() : nullptr;
  Info.Table = handler != nullptr ? handler->Schema() : nullptr;
  Info.Data = Info.SetUsers > 0 ? dynamic_cast<dblayer::tSAB*>(data) : nullptr;
  // Cleared first, so that no RecordUsers, no table or a row out of range leaves null and not the
  // former record. Rows count from 1; with tItemNum 0 no row passes the test.
  Info.Current = nullptr;
  if (Info.RecordUsers > 0 && data != nullptr) {
    const int32_t row = provider_->RecordOfLine(provider_->CurrentLine());
    if (row >= 1 && row <= data->tItemNum()) {
      data->ItemGet(row);
      Info.Current = data->Rec();
    }
  }
}

// Only marks the link and tells the receiving browser; the values themselves are read later, by
// TouchLink.
void tLinkData::ProviderChanged(core::tEventCall& call) {
  core::PassEvent(call);
  const auto* change = static_cast<const tEvent_UpdateLinks*>(call.Data);
  if (change == nullptr) return;
  const uint8_t flags = change->Flags;
  // chAll is compared whole, the other two are tested as bits and count only when a limit uses
  // that part. A change of chCursor alone with RecordUsers 0 is ignored, even if SetUsers is 2.
  const bool matters = flags == chAll || ((flags & chCursor) && Info.RecordUsers > 0) ||
                       ((flags & chData) && Info.SetUsers > 0);
  if (!matters) return;
  Info.Flags |= requests::kLinkNeedsRecalc;
  if (tLinkManager* manager = GetManager(); manager != nullptr && manager->Browser() != nullptr) {
    manager->Browser()->LinkState |= 1;
    manager->Browser()->LinkChange = flags;
  }
}

void tLinkData::ProviderTerminate(core::tEventCall& call) {
  core::PassEvent(call);
  LeaveProvider();
  Info.Title.clear();
  Info.Current = nullptr;
  Info.Data = nullptr;
  Info.Table = nullptr;
  provider_ = nullptr;
}

bool tLinkData::RecoveryLink() {
  if (provider_ != nullptr)
    core::Raise(ELinkData("tLinkData.RecoveryLink: Связь уже восстановлена."));
  uint16_t number = Info.Number;
  core::tMessage m = MessageOf(kMsgFindLinkNumber, nullptr, &number);
  if (!SendToViews(cellui::Desktop(), m)) return false;
  auto* found = dynamic_cast<tZnBrowser*>(m.Result);
  tLinkManager* manager = GetManager();
  // Tested before provider_ is set, so a refused link is still unbound and RecoveryLinks frees it.
  // The receiving browser itself is refused too.
  if (found == nullptr || manager == nullptr || found == manager->Browser() ||
      manager->IsCircular(found))
    return false;
  provider_ = found;
  // RegisterLink only adds its own flags and leaves this mark standing, so the next TouchLinks
  // takes the values again.
  Info.Flags |= requests::kLinkNeedsRecalc;
  RegisterLink();
  return true;
}

// ---- tLinkManager ---------------------------------------------------------------------------

tLinkManager::tLinkManager(tZnBrowser* browser) : browser_(browser) {
  links_.reserve(4);
  if (browser_ != nullptr)
    core::InstallEventHandler(browser_, core::kEvDispatch,
                              core::tEventHandler::Of<&tLinkManager::BrowserMessage>(this));
}

// links_ is cleared after the base's Done, so a link disposed of there can still erase its own
// address from it.
void tLinkManager::Done() {
  if (browser_ != nullptr)
    core::RemoveEventHandler(browser_, core::kEvDispatch,
                             core::tEventHandler::Of<&tLinkManager::BrowserMessage>(this));
  browser_ = nullptr;
  core::tMaster::Done();
  links_.clear();
}

tLinkData* tLinkManager::Link(int index) const {
  return index >= 0 && index < Count() ? dynamic_cast<tLinkData*>(At(index)) : nullptr;
}

// Null matches nothing, although unbound links have a null provider: AddLink(nullptr) relies on
// this to make a new link at each call.
int tLinkManager::IndexOfProvider(const tZnBrowser* browser) const {
  if (browser == nullptr) return -1;
  for (int i = 0; i < Count(); ++i)
    if (Link(i) != nullptr && Link(i)->Provider() == browser) return i;
  return -1;
}

// links_ holds the address of the link's own Info, not a copy, so what TouchLink writes is seen
// through it at once.
requests::tLinkInfo* tLinkManager::AddLink(tZnBrowser* provider) {
  if (const int at = IndexOfProvider(provider); at >= 0) return Link(at)->AddrLinkInfo();
  auto* link = new tLinkData(provider);
  Insert(link);
  links_.push_back(link->AddrLinkInfo());
  return link->AddrLinkInfo();
}

// The provider must not be null: the link is found again by its provider, and IndexOfProvider
// gives -1 for null.
requests::tLinkInfo* tLinkManager::ConnectWith(tZnBrowser* provider) {
  requests::tLinkInfo* info = AddLink(provider);
  Link(IndexOfProvider(provider))->RegisterLink();
  info->Flags |= requests::kLinkNeedsRecalc;
  return info;
}

void tLinkManager::DeleteLink(int index) {
  if (tLinkData* link = Link(index)) core::DisposeObject(link);
}

// Walks from the provider through the providers of its links. Say A takes values from B, and B
// asks about A: A is not B, its link leads to B, which is browser_, so the answer is true. The
// browser itself as provider is circular at the first step.
bool tLinkManager::IsCircular(const tZnBrowser* provider) const {
  // The links already held never form a circle, so a new one closes a circle exactly when
  // this browser is reached from the provider; the walk still marks what it saw, so that a
  // circle in links of another origin cannot hold it.
  std::unordered_set<const tZnBrowser*> seen;
  std::vector<const tZnBrowser*> to_visit{provider};
  while (!to_visit.empty()) {
    const tZnBrowser* at = to_visit.back();
    to_visit.pop_back();
    if (at == nullptr) continue;
    if (at == browser_) return true;
    if (!seen.insert(at).second || at->Links == nullptr) continue;
    for (int i = 0; i < at->Links->Count(); ++i)
      if (tLinkData* link = at->Links->Link(i)) to_visit.push_back(link->Provider());
  }
  return false;
}

// The answering managers call AddLink on this one while the message is being sent. With 2 links
// before and 5 after, indexes 4 to 2 are new and are tested for a circle, while 1 and 0 are only
// refreshed. A provider linked before is found by AddLink and not added twice.
void tLinkManager::CreateLinks() {
  const int existing = Count();
  core::tMessage m = MessageOf(kMsgCollectProviders, browser_, this);
  SendToViews(cellui::Desktop(), m);
  for (int i = Count(); i-- > 0;) {
    tLinkData* link = Link(i);
    if (link == nullptr) continue;
    if (i < existing) {
      link->TouchLink(false);
    } else if (IsCircular(link->Provider())) {
      core::DisposeObject(link);
    } else {
      link->RegisterLink();
    }
  }
}

// Runs from the end, so that freeing a link does not shift those still to be visited.
void tLinkManager::ShrinkLinks(bool mark) {
  for (int i = Count(); i-- > 0;) {
    tLinkData* link = Link(i);
    if (link == nullptr) continue;
    if (link->Info.RecordUsers == 0 && link->Info.SetUsers == 0)
      core::DisposeObject(link);
    else if (mark)
      link->Info.Flags |= requests::kLinkNeedsRecalc;
  }
}

// The marks are cleared in a pass of their own at the end: TouchLink(true) needs them to pick its
// links, and they still stand while the limits are recalculated.
void tLinkManager::TouchLinks() {
  for (int i = 0; i < Count(); ++i)
    if (tLinkData* link = Link(i)) link->TouchLink(true);
  for (requests::tRootReq* request : Requests)
    if (request != nullptr) requests::ReCalcLimits(request);
  for (int i = 0; i < Count(); ++i)
    if (tLinkData* link = Link(i)) link->ClearFlagRecalc();
}

void tLinkManager::StoreLinks(core::tStream& stream) {
  stream.WriteU16(uint16_t(Count()));
  for (int i = 0; i < Count(); ++i) {
    tLinkData* link = Link(i);
    // Brings Number up to date with the provider's LinkNumber before it is written; an unbound
    // link writes the number it was loaded with.
    link->TouchLink(false);
    stream.WriteU16(link->Info.Flags);
    stream.WriteU16(link->Info.Number);
  }
}

void tLinkManager::LoadLinks(core::tStream& stream) {
  // Read whole before any link is made: a damaged form leaves the links as they were.
  const uint16_t count = stream.ReadU16();
  std::vector<std::pair<uint16_t, uint16_t>> read;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t flags = stream.ReadU16();
    const uint16_t number = stream.ReadU16();
    read.emplace_back(flags, number);
  }
  for (const auto& [flags, number] : read) {
    // The links are made unbound, with flags and number only; RecoveryLinks binds them when
    // kMsgAfterLoad comes.
    requests::tLinkInfo* info = AddLink(nullptr);
    info->Flags = flags;
    info->Number = number;
  }
}

void tLinkManager::RecoveryLinks() {
  for (int i = Count(); i-- > 0;) {
    tLinkData* link = Link(i);
    if (link == nullptr || link->Provider() != nullptr) continue;
    if (!link->RecoveryLink()) core::DisposeObject(link);
  }
  // Done after the loop, when links_ no longer holds the addresses of the links just freed.
  for (requests::tRootReq* request : Requests)
    if (request != nullptr) requests::SetUpLinks(request, &links_);
}

void tLinkManager::BrowserMessage(core::tEventCall& call) {
  auto* m = static_cast<core::tMessage*>(call.Data);
  if (m != nullptr && browser_ != nullptr) {
    switch (m->MessageId) {
      case kMsgCollectProviders: {
        // The browser adds itself to the asking manager, not the other way round. A circle is not
        // tested here; CreateLinks does that once the message has gone round.
        auto* asking = static_cast<tLinkManager*>(m->Extra);
        if (asking != nullptr && asking != this) asking->AddLink(browser_);
        break;
      }
      case kMsgDependsOn:
        // The sender learns that this browser takes values from it.
        if (IndexOfProvider(dynamic_cast<const tZnBrowser*>(m->Info)) >= 0) {
          // The cleared message is the answer, and returning here skips PassEvent, so the message
          // goes no further along the handlers.
          browser_->ClearMessage(*m);
          return;
        }
        break;
      case kMsgAfterLoad:
        RecoveryLinks();
        break;
      default:
        break;
    }
  }
  core::PassEvent(call);
}

}  // namespace browsers
