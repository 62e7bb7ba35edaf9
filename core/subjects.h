// Subjects and masters: the ownership tree of the data objects. A master owns a list of
// subjects (which may be masters), each subject knows its master and carries a kind mask;
// messages sent to a master go on to the subjects whose kind matches the addressee mask. A
// stored master restores its subjects with the references between siblings (peer references)
// and wakes the whole tree once it is read.
//
// Stream forms (little-endian):
//   tSubject  flags (2), kind (2)
//   tMaster   the tSubject form, count (2), each subject as written by Put
//   peer      2: the 1-based position of the peer in the master being stored, 0 for none
#ifndef CORE_SUBJECTS_H_
#define CORE_SUBJECTS_H_

#include <cstdint>

#include "core/collections.h"
#include "core/object_stream.h"
#include "core/sobject.h"

namespace core {

class tMaster;

// Flags bit: the master does not forward messages to this subject.
inline constexpr uint16_t kSubjectNoMessages = 4;

class tSubject : public tSObject {
  VT_CLASS(tSubject)
 public:
  explicit tSubject(uint16_t kind = 0) : kind_(kind) {}
  // Leaves its master's list.
  void Done() override;
  ~tSubject() override;

  void Store(tStream& stream) override;
  void Load(tStream& stream) override;
  // Called once a loaded tree is complete; nothing here.
  virtual void Awaken() {}

  tMaster* Master() const { return master_; }
  uint16_t Flags() const { return flags_; }
  void SetFlags(uint16_t flags) { flags_ = flags; }
  uint16_t Kind() const { return kind_; }
  void SetKind(uint16_t kind) { kind_ = kind; }

  // The nearest master above whose kind holds every bit of the mask; nil when none.
  tMaster* GetMaskOwner(uint16_t mask) const;
  // Writes a peer reference: the peer's position + 1 in the master being stored, else 0.
  void PutPeerSubjectPtr(tStream& stream, const tSubject* peer);
  // Reads a peer reference; the field is nil until the master being loaded has read all its
  // subjects, and then holds the one at that position (nil for 0, a position past the list,
  // no master being loaded, or a subject of another class).
  template <class T>
  void GetPeerSubjectPtr(tStream& stream, T*& field) {
    field = nullptr;
    ReadPeer(stream, &field, [](void* address, tSubject* subject) {
      *static_cast<T**>(address) = subject ? dynamic_cast<T*>(subject) : nullptr;
    });
  }

 private:
  friend class tMaster;
  void ReadPeer(tStream& stream, void* address, void (*assign)(void*, tSubject*));

  tMaster* master_ = nullptr;
  uint16_t flags_ = 0;
  uint16_t kind_ = 0;
};

class tMaster : public tSubject {
  VT_CLASS(tMaster)
 public:
  explicit tMaster(uint16_t kind = 0);
  // Frees every subject, then the list.
  void Done() override;
  ~tMaster() override;

  void Store(tStream& stream) override;
  // Reads the subjects, fills their peer references, and wakes the tree when this is the
  // outermost master being loaded.
  void Load(tStream& stream) override;
  // Wakes every subject in list order.
  void Awaken() override;
  // Forwards the message to each subject in turn, until one consumes it, skipping those with
  // flag 4 and those whose kind shares no bit with the addressee mask.
  void DefaultHandler(tMessage& message) override;

  // Appends a subject (nil is ignored) and becomes its master; it must have left any other
  // master first.
  void Insert(tSubject* subject);
  // Removes the subject (not freeing it) when this is its master.
  void Delete(tSubject* subject);
  void DisposeSubjects();
  // A new list (Limit 8, Delta 8) of the subjects whose kind holds every bit of the mask; the
  // caller owns the list, not the subjects.
  tTempCollection* SubObjects(uint16_t mask) const;

  tCollection& Subjects() const { return *subjects_; }
  int Count() const { return subjects_->Count(); }
  tSubject* At(int index) const { return static_cast<tSubject*>(subjects_->At(index)); }

 private:
  tCollection* subjects_ = nullptr;
};

// Fills a message record and dispatches it to the target; the result field, nil without a
// target.
TObject* SendMess(tSObject* target, TObject* info, uint16_t mask, void* extra, uint8_t command,
                  uint16_t id);
TObject* SendMess(tSObject* target, TObject* info, uint16_t mask, uint8_t command, uint16_t id);

}  // namespace core

#endif  // CORE_SUBJECTS_H_
