// What the special request kinds share: reading a stored limit and the context a kind binds
// its limits to.
#ifndef REQUESTS_KIND_SUPPORT_H_
#define REQUESTS_KIND_SUPPORT_H_

#include <memory>
#include <string>

#include "core/core.h"
#include "requests/limits.h"
#include "requests/request_tree.h"
#include "requests/special_kinds.h"

namespace requests::kinds {

// When `stream`, which a stored handler came from, is read whole: the handler serves its
// request (one of its kind, or of none yet) in place of the fresh one the request made while
// it was read, or, having nothing to serve, goes. Only a handler read as its request's
// attached object is its own to let go; one read anywhere else (a damaged stream) belongs to
// whoever read it and serves nothing. True when it serves.
template <class Handler>
bool AdoptStoredHandler(core::tStream& stream, Handler* stored, tUserReq* request,
                        const char* kind, Handler* (*find)(tUserReq*)) {
  if (!core::ReadAttached(stream, stored)) return false;
  if (request == nullptr || (!request->Kind().empty() && request->Kind() != kind)) {
    core::tSObject* self = stored;
    core::DisposeObject(self);
    return false;
  }
  if (Handler* fresh = find(request); fresh != nullptr && fresh != stored) {
    core::tSObject* old = fresh;
    core::DisposeObject(old);
  }
  request->SetKind(kind);
  return true;
}

// The limit Get reads (none for the empty object); another class is a damaged stream.
inline tLimit* GetLimit(core::tStream& s) {
  core::tSObject* object = s.Get();
  if (object == nullptr) return nullptr;
  if (auto* limit = dynamic_cast<tLimit*>(object)) return limit;
  core::DisposeObject(object);
  s.RaiseException(core::stGetError, 0);
  return nullptr;
}

// The root's limit context; an empty one outside a tree.
inline tLimitContext ContextOf(tRequest* request) {
  tRootReq* root = request != nullptr ? request->GetRoot() : nullptr;
  return root != nullptr ? root->LimitContext() : tLimitContext{};
}

// A short string: a length byte and the characters.
inline void WriteShort(core::tStream& s, const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 255);
  s.WriteU8(static_cast<uint8_t>(n));
  if (n > 0) s.WriteRaw(text.data(), n);
}
inline std::string ReadShort(core::tStream& s, size_t keep = 255) {
  const uint8_t n = s.ReadU8();
  std::string text(n, '\0');
  if (n > 0) s.ReadRaw(text.data(), n);
  if (text.size() > keep) text.resize(keep);
  return text;
}

// A stored day limit of the day-of-week kind: presence byte, kind, then by kind the day, the
// name, or the name and the title; none when absent.
std::unique_ptr<tDOWLimit> ReadDOWLimit(core::tStream& s);

}  // namespace requests::kinds

#endif  // REQUESTS_KIND_SUPPORT_H_
