/*
 * Starts the library units for the fuzz targets and gives them two small storable classes, with
 * helpers that turn bytes into a stream and free an object read from one. The start and
 * registration functions keep their result in a static local, so a target may call them on each
 * input and the work is done once.
 */
#include "fuzz/core_support.h"

#include <algorithm>
#include <string_view>

#include "core/collections.h"
#include "core/exceptions.h"
#include "core/log_hook.h"
#include "core/named_events.h"
#include "core/object_graph.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"

namespace fuzz {

void StartCore() {
  // Should a start call raise, the static stays unset and the next call tries again.
  static const bool started = [] {
    core::InitRuntime();
    // Damaged inputs are logged by the thousand; nobody reads that log.
    core::SetLogHook(core::LogHook{[](void*, std::string_view) {}, nullptr});
    core::InitNamedEvents();
    core::InitObjectStreams();
    core::InitCollections();
    return true;
  }();
  (void)started;
}

void StartDbLayer() {
  static const bool started = [] {
    dblayer::InitDbLayer();
    return true;
  }();
  (void)started;
}

void RegisterGraphClasses() {
  static const bool registered = [] {
    core::RegisterTypes({FuzzNode::StaticClass(), FuzzRider::StaticClass()});
    return true;
  }();
  (void)registered;
}

void FuzzNode::Store(core::tStream& s) {
  s.WriteU8(id);
  StoreObjectRef(s, peer);
}

void FuzzNode::Load(core::tStream& s) {
  id = s.ReadU8();
  RestoreObjectRef(s, peer);
}

VT_DEFINE_CLASS(FuzzNode, core::tSObject, 0)

FuzzRider::FuzzRider(FuzzNode* h) : host(h) {
  // FuzzNode has no field for its riders, so these handlers are the host's link back: its storing
  // and closing reach the rider through them.
  InstallEventHandler(host, core::kEvStoreAttached,
                      core::tEventHandler::Of<&tSObject::StoreSelf>(this));
  InstallEventHandler(host, core::kEvClose, core::tEventHandler::Of<&tSObject::CloseSelf>(this));
}

void FuzzRider::Store(core::tStream& s) {
  StoreObjectRef(s, host);
}

void FuzzRider::Load(core::tStream& s) {
  // The host comes first, since both handler calls below need it; the default constructor installs
  // no handlers.
  RestoreObjectRef(s, host);
  RestoreEventHandler(s, host, core::kEvStoreAttached,
                      core::tEventHandler::Of<&tSObject::StoreSelf>(this));
  RestoreEventHandler(s, host, core::kEvClose,
                      core::tEventHandler::Of<&tSObject::CloseSelf>(this));
}

VT_DEFINE_CLASS(FuzzRider, core::tSObject, 0)

void Free(core::tSObject*& object) {
  try {
    core::DisposeObject(object);
  } catch (const core::Exception&) {
  }
  object = nullptr;
}

std::unique_ptr<core::tRamStream> StreamOf(const uint8_t* data, size_t size) {
  auto stream = std::make_unique<core::tRamStream>(0, 4096);
  for (size_t done = 0; done < size;) {
    // Write takes a 16-bit count: 100000 bytes go in as three parts of 32768 and one of 1696.
    const auto n = static_cast<uint16_t>(std::min<size_t>(size - done, 0x8000));
    stream->Write(data + done, n);
    done += n;
  }
  stream->Seek(0);
  return stream;
}

}  // namespace fuzz
