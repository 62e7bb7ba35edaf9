// The layer's start-up table: each unit's initialisation in the program's order, run once
// however often the start is asked for, and counted back by the matching finalisation.
#ifndef DBLAYER_LAYER_STARTUP_H_
#define DBLAYER_LAYER_STARTUP_H_

#include <string_view>
#include <vector>

namespace dblayer {

struct tStartUpUnit {
  int Order;
  std::string_view Name;
  void (*Init)();
  void (*Done)();  // none when the unit has nothing to undo
};

// The units in start-up order.
const std::vector<tStartUpUnit>& LayerStartUpUnits();
// Each unit's body runs on its first start only.
void LayerStartUp();
// In reverse order; a unit's finalisation runs when its count falls back to zero.
void LayerShutDown();

}  // namespace dblayer

#endif  // DBLAYER_LAYER_STARTUP_H_
