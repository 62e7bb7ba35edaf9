// Object graphs in object streams. The outermost Put on a stream opens a store context that
// numbers the objects written, records where each starts, writes references as numbers, lets
// handlers of "55AWML976" append attached objects to an object, and ends the graph with a
// reference table; the outermost Get opens a load context that reads the table first and,
// once the whole graph is read, fills the waiting reference fields and installs the handlers
// registered for the restored objects. The layout is drawn in core/object_stream_format.h.
//
// A context lives from the outermost Put or Get to its end, or until its stream is destroyed.
// When that Put or Get fails the context is dropped without its table being written or any
// field being filled: the objects those fields live in may be gone.
#ifndef CORE_OBJECT_GRAPH_H_
#define CORE_OBJECT_GRAPH_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/named_events.h"
#include "core/object_stream.h"
#include "core/sobject.h"

namespace core {

// Events of object graphs.
inline constexpr const char* kEvGetStoreEnumerator = "6GRXXM8K2";
inline constexpr const char* kEvGetLoadEnumerator = "6TJC3SQTU";
inline constexpr const char* kEvStoreAttached = "55AWML976";  // data: the stream
inline constexpr const char* kEvGraphLoaded = "6IY1F882A";    // data: the stream

class tStoreEnumerator : public tSObject {
  VT_CLASS(tStoreEnumerator)
 public:
  // Installs itself on the stream and writes the graph header at its position.
  explicit tStoreEnumerator(tStream& stream);

  // The object's number, numbering it when new; raises the logged EError
  // "Превышен предел количества сохраняемых объектов - %d." past 65534 objects.
  uint16_t NumberOf(const TObject* object);
  void SetTagPosition(const TObject* object, int32_t position);
  void MarkReferenced(const TObject* object);
  // Whether the object has been put in this graph (its attached objects may still be going).
  bool WasPut(const TObject* object) const;
  // Writes the reference table when anything was referenced.
  void Commit();

  void HandleGetEnumerator(tEventCall& call);

 private:
  struct Record {
    uint16_t number = 0;
    int32_t tag_position = 0;  // 0 while the object has not been put
    bool referenced = false;
  };
  Record& RecordOf(const TObject* object);

  tStream& stream_;
  std::map<const TObject*, Record> records_;
  int32_t base_ = 0;  // P: the position right after the magic
  uint16_t next_number_ = 1;
};

class tLoadEnumerator : public tSObject {
  VT_CLASS(tLoadEnumerator)
 public:
  // Installs itself on the stream and reads the graph header and table, when present.
  explicit tLoadEnumerator(tStream& stream);

  // A pointer field waiting for the object of one number.
  struct Field {
    void* address;
    void (*assign)(void* address, TObject* object);
  };
  // Whether the number is in the table; the field then waits for its object.
  bool AddWaitingField(uint16_t number, const Field& field);
  // The handler to install on the event of the object the field waits for; false when the
  // field waits for nothing.
  bool AddHandler(const void* field_address, std::string_view id, const tEventHandler& handler);
  void ObjectRead(tSObject* object, int32_t tag_position);
  void AddAttached(tSObject* object);
  // Whether `object` was read as an attached object of this graph.
  bool ReadAttached(const TObject* object) const { return ever_attached_.count(object) != 0; }
  // Fills the waiting fields, installs the handlers (CloseSelf on a close event only for an
  // attached object), sends "6IY1F882A" to the stream.
  void Commit();
  // The load failed: the attached objects read are freed, nothing is filled or installed.
  void Abandon();

  void HandleGetEnumerator(tEventCall& call);
  void HandleAttachedClose(tEventCall& call);

 private:
  struct Handler {
    std::string id;
    tEventHandler handler;
  };
  struct Record {
    TObject* object = nullptr;
    uint16_t number = 0;
    int32_t position = 0;
    std::vector<Field> fields;
    std::vector<Handler> handlers;
  };
  void ReadTable(int32_t start, int64_t base);

  tStream& stream_;
  std::vector<std::unique_ptr<Record>> records_;
  std::map<int32_t, Record*> by_position_;
  std::map<uint16_t, Record*> by_number_;
  std::vector<tSObject*> attached_;
  std::set<const TObject*> ever_attached_;
  bool table_read_ = false;
};

// Brackets of Put and Get: `created` is 1 when the call made the stream's context, else 0;
// the commit of a made context ends it.
void PrepareStore(tStream& stream, int& created);
void CommitStore(tStream& stream, int created);
void PrepareLoad(tStream& stream, int& created);
void CommitLoad(tStream& stream, int created);
// The stream's current context, found through its event; false and null when none.
bool GetStoreEnumerator(tStream& stream, tStoreEnumerator*& context);
bool GetLoadEnumerator(tStream& stream, tLoadEnumerator*& context);

// In a store context writes the object's number, FFFF for nil; outside one writes nothing.
void StoreObjectRef(tStream& stream, const TObject* object);

namespace internal {
void RestoreObjectRef(tStream& stream, const tLoadEnumerator::Field& field);
void RestoreEventHandler(tStream& stream, const void* field_address, std::string_view id,
                         const tEventHandler& handler);
// Put and Get's part in a context.
void AfterPut(tStream& stream, tSObject* object, int32_t tag_position);
void AfterGet(tStream& stream, tSObject* object, int32_t tag_position);
void AbandonStore(tStream& stream, int created);
void AbandonLoad(tStream& stream, int created);
}  // namespace internal

// In a load context reads a number; the field is nil until the graph is read, and then holds
// the object of that number when one of the field's type was read (nil for FFFF, a number the
// table does not know, or an object of another class). Outside a load context reads nothing.
template <class T>
void RestoreObjectRef(tStream& stream, T*& field) {
  field = nullptr;
  internal::RestoreObjectRef(stream, {&field, [](void* address, TObject* object) {
                                        *static_cast<T**>(address) =
                                            object ? dynamic_cast<T*>(object) : nullptr;
                                      }});
}

// Whether the load in progress on `stream` read `object` as an attached object: one that
// lives by the handlers it restored on its host, and so belongs to itself. Any other object
// read belongs to whoever read it, even of a kind that is stored attached (a damaged stream).
bool ReadAttached(tStream& stream, const TObject* object);

// In a load context: when `field` waits for an object (RestoreObjectRef), the handler is
// installed on that object's event `id` once the graph is read.
template <class T>
void RestoreEventHandler(tStream& stream, T*& field, std::string_view id,
                         const tEventHandler& handler) {
  internal::RestoreEventHandler(stream, &field, id, handler);
}

}  // namespace core

#endif  // CORE_OBJECT_GRAPH_H_
