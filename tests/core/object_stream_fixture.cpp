// Metaclass records of the classes the object-stream tests store.
#include "object_stream_fixture.h"

namespace core::testing_support {

VT_DEFINE_CLASS(TestItem, tSObject, 0)

}  // namespace core::testing_support
