// The network configuration file ".NET" (little-endian):
//
//   offset size  content
//   0      30    identity: "<project> net config file\r\n" cut or zero-filled to 30 (no length)
//   30     2     file version, 268 when written (on disk, never renumber)
//   32     2     record data length L
//   34     4     CRC-32 of the L data bytes (crcAssign, then crcOfArray)
//   38     L     the settings record's stored fields, in the layout of the file's version
//
// Versions 257 to 267 carried other fields; they are read by building their layout.
#ifndef DBLAYER_NET_CONFIG_FORMAT_H_
#define DBLAYER_NET_CONFIG_FORMAT_H_

#include <cstdint>

namespace dblayer::netcnf {

inline constexpr int kIdentitySize = 30;
inline constexpr int kVersionOffset = 30;
inline constexpr int kLengthOffset = 32;
inline constexpr int kCrcOffset = 34;
inline constexpr int kHeaderSize = 38;

inline constexpr uint16_t kCurrentVersion = 268;
inline constexpr uint16_t kOldestVersion = 257;

inline constexpr const char* kIdentitySuffix = " net config file\r\n";

}  // namespace dblayer::netcnf

#endif  // DBLAYER_NET_CONFIG_FORMAT_H_
