// The root object of the object model: persistence slots, an event list created on the first
// handler, named attributes, and message dispatch routed through a named event.
#ifndef CORE_SOBJECT_H_
#define CORE_SOBJECT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/method_ptr.h"
#include "core/object_base.h"
#include "core/variant.h"

namespace core {

class tEventList;
class tEventInfo;
class tAttributes;
class tStringArray;
class tStream;  // the object stream
class tRegNode;
struct tEventCall;

// The message record of message dispatch.
struct tMessage {
  uint16_t MessageId = 0;  // 0 once consumed
  uint8_t Command = 0;
  uint16_t Addressee = 0;     // compared with the kind word of subjects
  TObject* Info = nullptr;    // as a rule the sender
  TObject* Result = nullptr;  // the handler that consumed the message
  void* Extra = nullptr;
};

// A provider of an attribute's value.
using tAttrGetter = Method<void(uint16_t user_word, Variant& value)>;
using tAttrSetter = Method<void(uint16_t user_word, const Variant& value)>;

class tSObject : public TObject {
  VT_CLASS(tSObject)
 public:
  tSObject() = default;
  // Frees the attributes. When the release hook has not already closed the object (a free
  // without the hook, or an object not freed with DisposeObject), it is closed here first,
  // with the close handlers' errors dropped.
  ~tSObject() override;

  // The stream type number; 0 here.
  virtual int16_t StoreID() const { return 0; }
  virtual void Store(tStream&) {}
  // The virtual constructor from an object stream: here the instance reads nothing.
  virtual void Load(tStream&) {}
  // The registry of objects (object_registry.h): RegStore writes the object's fields as items
  // of the node; RegLoad reads them back into an instance its class's factory has just made.
  // Nothing here.
  virtual void RegStore(tRegNode*) {}
  virtual void RegLoad(tRegNode*) {}
  // The event `id` got its first handler (`info` given) or lost its last (`info` null).
  virtual void EventListChange(std::string_view id, tEventInfo* info);

  // Sends "G55CF0WK0" with the message; the default is DispatchById.
  void Dispatch(tMessage& message);
  // The class's own handling by message id; DefaultHandler when the class has none.
  virtual void DispatchById(tMessage& message) { DefaultHandler(message); }
  virtual void DefaultHandler(tMessage&) {}
  // Clears the record, then command, info = this object, and id.
  void SetMessage(tMessage& message, uint8_t command, uint16_t id);
  // Marks a message consumed by this object.
  void ClearMessage(tMessage& message);

  // Event handlers to put on other objects' events.
  // Disposes this object (to make it die with another).
  void CloseSelf(tEventCall& call);
  // For another object's attached-objects event "55AWML976": after the rest of the chain,
  // unless handled or already put in the graph, puts this object into the stream (the data);
  // defined with object graphs.
  void StoreSelf(tEventCall& call);

  // Attributes: each goes through a named event of the object, so that a unit can supply or
  // veto attributes of objects it does not own. Null means no such attribute.
  Variant GetAttr(std::string_view name);
  // The result byte, which only a handler of the event sets.
  uint8_t SetAttr(std::string_view name, const Variant& value);
  // Changes an existing attribute only; whether it existed.
  bool SetExistentAttr(std::string_view name, const Variant& value);
  void DeleteAttr(std::string_view name);
  // A new array of the attribute names; the caller owns it.
  tStringArray* GetAttrList();
  // An attribute present without a value.
  void AddAttr(std::string_view name);
  // A provided attribute, unless one of that name exists.
  void AddAttr(std::string_view name, uint16_t user_word, const tAttrGetter& getter,
               const tAttrSetter& setter);
  void ClearAttrs();

  tEventList* EventList() const { return event_list_; }
  tAttributes* Attributes() const { return attributes_; }

  tSObject* AsSObject() final { return this; }

 private:
  friend class tEventList;
  friend class tAttributes;
  friend void CloseSObject(tSObject* object);

  void DefaultDispatch(tEventCall& call);
  void DefaultEventListChange(tEventCall& call);
  void DefaultGetAttr(tEventCall& call);
  void DefaultSetAttr(tEventCall& call);
  void DefaultDeleteAttr(tEventCall& call);
  void DefaultAttrList(tEventCall& call);
  friend void SendEventListChange(tSObject* object, std::string_view id, tEventInfo* info);

  tEventList* event_list_ = nullptr;
  tAttributes* attributes_ = nullptr;
  bool closed_ = false;
};

// The object itself when it is a tSObject; else false and null.
bool TryGetSObject(TObject* object, tSObject*& result);

// Event payloads of the attribute events.
struct tEvent_GetAttr {
  std::string Name;
  Variant Value;
};
struct tEvent_SetAttr {
  std::string Name;
  Variant Value;
  uint8_t ExistingOnly = 0;
  uint8_t Result = 0;
};
struct tEvent_DeleteAttr {
  std::string Name;
};

}  // namespace core

#endif  // CORE_SOBJECT_H_
