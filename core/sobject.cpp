// The root object: close on release, message dispatch through an event, attributes through
// events.
#include "core/sobject.h"

#include "core/attributes.h"
#include "core/named_events.h"
#include "core/owned.h"

namespace core {

// Routes messages and attribute calls through named events of the object. A public method such as
// GetAttr packs its arguments into a payload, sends it with SendEventEx and reads the answer back
// from the same payload. The matching Default method goes along as the object's own handling and
// casts call.Data back, so both ends must agree on the payload type. The defaults share
// attributes_, which stays null until an attribute is first set or provided, and they test for
// that.
VT_DEFINE_CLASS(tSObject, TObject, 0)

tSObject::~tSObject() {
  if (!closed_) {
    try {
      CloseSObject(this);
    } catch (...) {
    }
  }
  // The attributes go after the close, so that handlers run by the close can still use them.
  if (attributes_ != nullptr) {
    try {
      DisposeObject(attributes_);
    } catch (...) {
    }
  }
}

void tSObject::EventListChange(std::string_view, tEventInfo*) {}

void tSObject::DefaultEventListChange(tEventCall& call) {
  auto* change = static_cast<tEvent_EventListChange*>(call.Data);
  EventListChange(change->Id, change->Info);
}

// Messages -------------------------------------------------------------------------------------

void tSObject::Dispatch(tMessage& message) {
  SendEventEx(this, kEvDispatch, &message, tEventHandler::Of<&tSObject::DefaultDispatch>(this));
}

void tSObject::DefaultDispatch(tEventCall& call) {
  DispatchById(*static_cast<tMessage*>(call.Data));
}

void tSObject::SetMessage(tMessage& message, uint8_t command, uint16_t id) {
  message = tMessage();
  message.Command = command;
  message.Info = this;
  message.MessageId = id;
}

void tSObject::ClearMessage(tMessage& message) {
  // A zero id is what tells later handlers that the message is taken; tVAStream::DispatchById
  // tests it before trying its second stream.
  message.MessageId = 0;
  message.Addressee = 0;
  message.Result = this;
}

void tSObject::CloseSelf(tEventCall&) {
  // DisposeObject takes a pointer variable by reference, which `this` cannot be. No member may be
  // touched after the call.
  tSObject* self = this;
  DisposeObject(self);
}

// Attributes -----------------------------------------------------------------------------------

Variant tSObject::GetAttr(std::string_view name) {
  tEvent_GetAttr payload{std::string(name), Variant::Null()};
  SendEventEx(this, kEvGetAttr, &payload, tEventHandler::Of<&tSObject::DefaultGetAttr>(this));
  return payload.Value;
}

void tSObject::DefaultGetAttr(tEventCall& call) {
  auto* payload = static_cast<tEvent_GetAttr*>(call.Data);
  payload->Value = attributes_ ? attributes_->GetAttr(payload->Name) : Variant::Null();
}

uint8_t tSObject::SetAttr(std::string_view name, const Variant& value) {
  tEvent_SetAttr payload{std::string(name), value, 0, 0};
  SendEventEx(this, kEvSetAttr, &payload, tEventHandler::Of<&tSObject::DefaultSetAttr>(this));
  return payload.Result;
}

bool tSObject::SetExistentAttr(std::string_view name, const Variant& value) {
  tEvent_SetAttr payload{std::string(name), value, 1, 0};
  SendEventEx(this, kEvSetAttr, &payload, tEventHandler::Of<&tSObject::DefaultSetAttr>(this));
  return payload.Result != 0;
}

void tSObject::DefaultSetAttr(tEventCall& call) {
  auto* payload = static_cast<tEvent_SetAttr*>(call.Data);
  if (payload->ExistingOnly) {
    // With no attribute set the result is 0 and none is created, unlike the plain path below,
    // which creates the set and leaves Result at 0.
    payload->Result = attributes_ && attributes_->SetExistentAttr(payload->Name, payload->Value);
    return;
  }
  if (attributes_ == nullptr) attributes_ = new tAttributes(this);
  attributes_->SetAttr(payload->Name, payload->Value);
}

void tSObject::DeleteAttr(std::string_view name) {
  tEvent_DeleteAttr payload{std::string(name)};
  SendEventEx(this, kEvDeleteAttr, &payload, tEventHandler::Of<&tSObject::DefaultDeleteAttr>(this));
}

void tSObject::DefaultDeleteAttr(tEventCall& call) {
  auto* payload = static_cast<tEvent_DeleteAttr*>(call.Data);
  // Storing Null is how an attribute is deleted, so an object without attributes has nothing to
  // do.
  if (attributes_ != nullptr) attributes_->SetAttr(payload->Name, Variant::Null());
}

tStringArray* tSObject::GetAttrList() {
  // The holder frees the array if a handler raises; release() hands it to the caller only after
  // the event has run.
  Owned<tStringArray> names(new tStringArray(10, 10));
  SendEventEx(this, kEvAttrList, names.get(), tEventHandler::Of<&tSObject::DefaultAttrList>(this));
  return names.release();
}

void tSObject::DefaultAttrList(tEventCall& call) {
  auto* names = static_cast<tStringArray*>(call.Data);
  if (attributes_ == nullptr) return;
  for (int i = 0; i < attributes_->Count(); ++i) names->Add(attributes_->NameAt(i));
}

void tSObject::AddAttr(std::string_view name) {
  // Unassigned rather than Null, because Null would mean deletion.
  SetAttr(name, Variant::Unassigned());
}

void tSObject::AddAttr(std::string_view name, uint16_t user_word, const tAttrGetter& getter,
                       const tAttrSetter& setter) {
  // This goes straight to the attribute set without sending an event, so handlers of the
  // set-attribute event do not see it.
  if (attributes_ == nullptr) attributes_ = new tAttributes(this);
  attributes_->AddProvided(name, user_word, getter, setter);
}

void tSObject::ClearAttrs() {
  DisposeObject(attributes_);
}

}  // namespace core
