// The predefined item types and the per-class item types.
#include "core/type_info.h"

#include <map>
#include <memory>
#include <mutex>

namespace core {

const tTypeInfo* TypeInfoInteger() {
  static const tTypeInfo info{tkInteger, "Integer"};
  return &info;
}

const tTypeInfo* TypeInfoCardinal() {
  // Shares its kind with Integer; only the name and the record's address tell the two apart.
  static const tTypeInfo info{tkInteger, "Cardinal"};
  return &info;
}

const tTypeInfo* TypeInfoLongString() {
  static const tTypeInfo info{tkLString, "String"};
  return &info;
}

const tTypeInfo* ClassTypeInfo(const TMetaClass* meta) {
  static std::mutex mutex;
  static std::map<const TMetaClass*, std::unique_ptr<tTypeInfo>> infos;
  std::lock_guard<std::mutex> guard(mutex);
  // The first request for a class creates an empty slot, filled below. Records are never removed,
  // so returned pointers stay valid. The metaclass must not be null, as its name is read.
  auto& slot = infos[meta];
  if (!slot) slot = std::make_unique<tTypeInfo>(tTypeInfo{tkClass, meta->name, meta});
  return slot.get();
}

}  // namespace core
