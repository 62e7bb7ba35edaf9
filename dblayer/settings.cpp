// The layer's shared settings.
#include "dblayer/settings.h"

namespace dblayer {

namespace {
// Holds the layer's two shared settings in process-wide variables that start at the defaults;
// GetKeyRotations returns a reference, so a later SetKeyRotations shows through it.
KeyRotations g_rotations = kDefaultKeyRotations;
uint32_t g_password_constant = kDefaultOperationPasswordConstant;
}  // namespace

const KeyRotations& GetKeyRotations() {
  return g_rotations;
}
void SetKeyRotations(const KeyRotations& rotations) {
  g_rotations = rotations;
}
uint32_t GetOperationPasswordConstant() {
  return g_password_constant;
}
void SetOperationPasswordConstant(uint32_t constant) {
  g_password_constant = constant;
}

}  // namespace dblayer
