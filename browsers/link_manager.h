// The links of a table browser to the windows that provide values to its requests: which
// browsers they are, what each provides at the moment (its table, current record and record
// set), when a provider's data changed, and how the links are stored with the browser and
// found again after a desktop is loaded. A new link that would make the links circular is
// refused.
//
// Stored form (little-endian): count (2), then per link its flags (2) and link number (2).
#ifndef BROWSERS_LINK_MANAGER_H_
#define BROWSERS_LINK_MANAGER_H_

#include <cstdint>
#include <vector>

#include "core/exceptions.h"
#include "core/subjects.h"
#include "requests/limits.h"

namespace requests {
class tRootReq;
}

namespace browsers {

class tZnBrowser;
class tLinkManager;

class ELinkData : public core::ESException {
 public:
  using core::ESException::ESException;
  const char* ClassName() const noexcept override { return "ELinkData"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
};

// Message sent over the desktop by a manager collecting providers (Extra: the manager); every
// other browser's manager adds its own browser to it.
inline constexpr uint16_t kMsgCollectProviders = 1582;

// Link flags beside requests::kLinkNeedsRecalc.
inline constexpr uint16_t kLinkRegistered = 0x4000;
inline constexpr uint16_t kLinkHasData = 0x8000;
// Data kinds of a table whose record set is no set to narrow by.
inline constexpr uint8_t kNoSetDataKinds[] = {255, 251};

// One providing window of a link manager.
class tLinkData : public core::tSubject {
  VT_CLASS(tLinkData)
 public:
  // Unbound when no provider is given (a link read from a stream).
  explicit tLinkData(tZnBrowser* provider = nullptr);
  // Leaves the provider's events and the manager's link collection.
  void Done() override;

  requests::tLinkInfo* AddrLinkInfo() { return &Info; }
  tLinkManager* GetManager() const;
  tZnBrowser* Provider() const { return provider_; }

  // Takes title, table, current record and data from the provider and follows its changes
  // and its close.
  void RegisterLink();
  // Takes the provider's values again; with `only_marked` only when marked for recalculation.
  void TouchLink(bool only_marked);
  void ClearFlagRecalc() { Info.Flags &= uint16_t(~requests::kLinkNeedsRecalc); }
  // Binds an unbound link to the browser of its link number; false when none answers.
  // Raises ELinkData for a link that is bound already.
  bool RecoveryLink();

  requests::tLinkInfo Info;

 private:
  void ProviderChanged(core::tEventCall& call);
  void ProviderTerminate(core::tEventCall& call);
  void LeaveProvider();

  tZnBrowser* provider_ = nullptr;  // not owned
  bool following_ = false;          // the handlers stand on the provider
};

// The links of one receiving browser; created with it, freed with it.
class tLinkManager : public core::tMaster {
  VT_CLASS(tLinkManager)
 public:
  explicit tLinkManager(tZnBrowser* browser = nullptr);
  void Done() override;

  tZnBrowser* Browser() const { return browser_; }
  // What the browser's requests get as their links (addresses of the links' information).
  requests::tLinker& Links() { return links_; }

  // The link of the provider, made when there is none; with no provider a new unbound link.
  requests::tLinkInfo* AddLink(tZnBrowser* provider);
  // Adds the link, registers it and marks it for recalculation.
  requests::tLinkInfo* ConnectWith(tZnBrowser* provider);
  void DeleteLink(int index);
  int GetCount() const { return Count(); }
  tLinkData* Link(int index) const;
  int IndexOfProvider(const tZnBrowser* browser) const;
  // Every other open browser becomes a provider, unless it would make the links circular.
  void CreateLinks();
  // Frees the links no limit uses; with `mark` the others are marked for recalculation.
  void ShrinkLinks(bool mark);
  // Refreshes the marked links, recalculates the requests' limits, clears the marks.
  void TouchLinks();
  // Whether taking values from `provider` would lead, through the providers' own links,
  // back to this manager's browser.
  bool IsCircular(const tZnBrowser* provider) const;

  void StoreLinks(core::tStream& stream);
  void LoadLinks(core::tStream& stream);
  // Binds the unbound links to the browsers of their numbers; those without an answer (or
  // that would be circular) are freed. Then the requests get the links again.
  void RecoveryLinks();

  // The requests whose link limits read these links (not owned): the browser's restrictions.
  std::vector<requests::tRootReq*> Requests;

 private:
  friend class tLinkData;
  void BrowserMessage(core::tEventCall& call);

  tZnBrowser* browser_ = nullptr;  // not owned
  requests::tLinker links_;
};

}  // namespace browsers

#endif  // BROWSERS_LINK_MANAGER_H_
