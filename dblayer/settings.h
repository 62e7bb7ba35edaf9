// Settings of the layer that every program of one installation must share: the rotation
// amounts of the key scrambling in description files, and the constant of the operation
// passwords. Neither is ever logged or shown.
#ifndef DBLAYER_SETTINGS_H_
#define DBLAYER_SETTINGS_H_

#include <array>
#include <cstdint>

namespace dblayer {

using KeyRotations = std::array<uint8_t, 8>;

// The installation's defaults: changing them makes every existing description file's keys and
// every issued password unreadable to the programs that keep the old values.
inline constexpr KeyRotations kDefaultKeyRotations = {3, 6, 1, 5, 7, 2, 4, 1};
inline constexpr uint32_t kDefaultOperationPasswordConstant = 0x5A17C3E9u;

const KeyRotations& GetKeyRotations();
void SetKeyRotations(const KeyRotations& rotations);
uint32_t GetOperationPasswordConstant();
void SetOperationPasswordConstant(uint32_t constant);

}  // namespace dblayer

#endif  // DBLAYER_SETTINGS_H_
