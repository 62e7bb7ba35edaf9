// Assignment between persistent objects and the ownership of components.
#include "core/components.h"

#include <algorithm>

#include "core/format.h"

namespace core {

// Passes assignment between objects through a pair of virtual calls, and ties the life of
// components to their owner. Assign hands the work to the source's AssignTo, whose base form ends
// in an error, so a class takes part by overriding one of the two. A component's list may also
// hold components that belong to another owner; owner_ tells them apart, and Done frees just those
// whose owner_ is this component.
VT_DEFINE_CLASS(tPersistent, TObject, 0)
VT_DEFINE_CLASS(tSComponent, tPersistent, 0)

void tPersistent::AssignTo(tPersistent* destination) {
  destination->AssignError(this);
}

void tPersistent::DefineProperties(Objects2::tFiler&) {}

void tPersistent::Assign(tPersistent* source) {
  // AssignError does not return, so the next line is not reached with a null source.
  if (source == nullptr) AssignError(nullptr);
  source->AssignTo(this);
}

void tPersistent::AssignError(const tPersistent* source) const {
  Raise(EConvertError(Format("Невозможно \"%s\" присвоить \"%s\"",
                             source ? source->ClassName() : "nil", ClassName())));
}

tSComponent::tSComponent(tSComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

// During the constructor a virtual call would not yet reach a derived CreateBody.
void tSComponent::AfterConstruction() {
  CreateBody();
}

tSComponent* tSComponent::CreateComponent(const TMetaClass* meta, tSComponent* owner) {
  if (meta == nullptr || !meta->InheritsFrom(StaticClass())) return nullptr;
  auto* component = static_cast<tSComponent*>(meta->Create());
  if (component != nullptr && owner != nullptr) owner->InsertComponent(component);
  return component;
}

void tSComponent::MarkDestroying() {
  // Besides saving work, this ends the recursion if ownership ever forms a ring.
  if (state_ & csDestroying) return;
  state_ |= csDestroying;
  for (tSComponent* c : components_)
    if (c->owner_ == this) c->MarkDestroying();
}

void tSComponent::Done() {
  MarkDestroying();
  while (!components_.empty()) {
    tSComponent* c = components_.back();
    if (c->owner_ == this) {
      // The link is cut on both sides before the disposal, so that the Done of `c` does not call
      // back into this list.
      c->owner_ = nullptr;
      components_.pop_back();
      DisposeObject(c);
    } else {
      RemoveComponent(c);
    }
  }
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

tSComponent* tSComponent::GetComponent(int index) {
  if (index < 0 || index >= static_cast<int>(components_.size())) return nullptr;
  return components_[index];
}

int tSComponent::GetComponentCount() {
  return static_cast<int>(components_.size());
}

int tSComponent::GetComponentIndex(tSComponent* component) const {
  auto it = std::find(components_.begin(), components_.end(), component);
  return it == components_.end() ? -1 : static_cast<int>(it - components_.begin());
}

void tSComponent::SetComponentIndex(tSComponent* component, int index) {
  int from = GetComponentIndex(component);
  if (from < 0) return;
  // `index` is the place after the move: in A, B, C, moving A to 5 is cut to 2 and gives B, C, A.
  index = std::clamp(index, 0, static_cast<int>(components_.size()) - 1);
  components_.erase(components_.begin() + from);
  components_.insert(components_.begin() + index, component);
}

int tSComponent::InsertComponent(tSComponent* component) {
  int index = GetComponentIndex(component);
  if (index < 0) {
    components_.push_back(component);
    index = static_cast<int>(components_.size()) - 1;
  }
  if (component->owner_ == nullptr) component->owner_ = this;
  return index;
}

void tSComponent::RemoveComponent(tSComponent* component) {
  int index = GetComponentIndex(component);
  if (index >= 0) components_.erase(components_.begin() + index);
  if (component->owner_ == this) component->owner_ = nullptr;
}

}  // namespace core
