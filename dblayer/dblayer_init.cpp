// The layer's start: the start-up table, then the units outside it.
#include "dblayer/dblayer.h"
#include "dblayer/layer_startup.h"

namespace dblayer {

namespace {

int g_starts = 0;

}  // namespace

void InitDbLayer() {
  LayerStartUp();
  if (g_starts++ > 0) return;
  InitTabSelectTypes();
  InitCodifier();
}

void DoneDbLayer() {
  if (g_starts == 0) return;
  --g_starts;
  LayerShutDown();
}

}  // namespace dblayer
