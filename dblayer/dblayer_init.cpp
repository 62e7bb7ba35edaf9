// The layer's start: each unit's registrations in order.
#include "dblayer/dblayer.h"

namespace dblayer {

void InitDbLayer() {
  InitSchemaTypes();
  InitRecordTypes();
  InitBoundRecordTypes();
  InitCompoundRecordTypes();
  InitConverters();
  InitTabSelectTypes();
  InitCodifier();
}

}  // namespace dblayer
