// The persistence base of the class library and its components: an object that can be
// assigned from another and can define stored properties, and a component that owns others
// and frees them with itself. Also the three geometry helpers of the library.
#ifndef CORE_COMPONENTS_H_
#define CORE_COMPONENTS_H_

#include <cstdint>
#include <vector>

#include "core/exceptions.h"
#include "core/object_base.h"

namespace core {

namespace Objects2 {
class tFiler;
class tStream;
}  // namespace Objects2

VT_DECLARE_EXCEPTION(EConvertError, Exception);

class tPersistent : public TObject {
  VT_CLASS(tPersistent)
 public:
  // The base cannot assign: AssignError from the destination's point of view.
  virtual void AssignTo(tPersistent* destination);
  // Stored properties beyond the published ones; nothing here.
  virtual void DefineProperties(Objects2::tFiler& filer);
  // Asks the source to AssignTo this object; no source is an AssignError.
  virtual void Assign(tPersistent* source);

  // EConvertError "Невозможно "<source class>" присвоить "<this class>""; no source is "nil".
  [[noreturn]] void AssignError(const tPersistent* source) const;
};

// State bits of a component.
enum : uint8_t {
  csLoading = 0x01,
  csDestroying = 0x08,
  csUpdating = 0x40,
};

class tSComponent : public tPersistent {
  VT_CLASS(tSComponent)
 public:
  // With an owner, the owner inserts the new component.
  explicit tSComponent(tSComponent* owner = nullptr);
  // CreateBody, where the final class is reached.
  void AfterConstruction() override;
  // Marks the component and what it owns as destroying, frees what it owns (last first),
  // removes those it does not own, and leaves its owner.
  void Done() override;

  virtual tSComponent* GetComponent(int index);
  virtual tSComponent* GetComponentOwner() const { return owner_; }
  virtual int GetComponentCount();
  virtual int GetComponentIndex(tSComponent* component) const;
  virtual void SetComponentIndex(tSComponent* component, int index);
  virtual void CreateBody() {}
  // The index the component has, or appends it; a component without owner gets this one.
  virtual int InsertComponent(tSComponent* component);
  virtual void RemoveComponent(tSComponent* component);
  virtual void WriteState(Objects2::tFiler&) {}
  virtual void ReadState(Objects2::tFiler&) {}
  virtual void Updating() { state_ |= csUpdating; }
  virtual void Updated() { state_ &= static_cast<uint8_t>(~csUpdating); }
  virtual void Loaded() { state_ &= static_cast<uint8_t>(~csLoading); }

  uint8_t State() const { return state_; }
  void SetState(uint8_t state) { state_ = state; }

  // Creates a component of a class by its record and gives it to the owner; null for a
  // class that is no component or has no factory.
  static tSComponent* CreateComponent(const TMetaClass* meta, tSComponent* owner);

 private:
  void MarkDestroying();

  tSComponent* owner_ = nullptr;
  std::vector<tSComponent*> components_;
  uint8_t state_ = 0;
};

struct TPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const TPoint&) const = default;
};
struct TRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const TRect&) const = default;
};

inline TPoint Point(int32_t x, int32_t y) {
  return {x, y};
}
inline TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return {left, top, right, bottom};
}
inline TRect BoundsRect(int32_t left, int32_t top, int32_t width, int32_t height) {
  return {left, top, left + width, top + height};
}

}  // namespace core

#endif  // CORE_COMPONENTS_H_
