// Byte layout of the transaction log "ZARNEX.TRT", one per transaction directory, shared by
// every station. All integers little-endian. On disk, never renumber.
//
//   offset size  meaning
//        0   10  common header, kind 7, minor 1
//       10    4  D, number of directory strings
//       14    4  T, number of transactions
//       18    …  D directories: each once, without trailing delimiter, then a zero byte
//     then    …  T transaction records:
//                  station name, zero byte
//                  6  identifier: sequence (2), expiry (4, seconds since 2000-01-01 local)
//                  4  n, number of tables
//                  n table entries: offset of the table's directory string counted from
//                    offset 18 (4), base name, zero byte
//
// The file is exactly as long as its content: an empty log is 18 bytes, and a non-empty one
// ends with the zero byte of its last name. The head lock covers bytes 0..17.
//
// Lock order: the head of this log first, then a table's log head; nobody waits for the head
// while holding a table's. While a transaction lives, the station holds the byte at
// kTransLiveLock + its sequence number (far beyond any content): a transaction listed here
// whose byte is free belongs to a station that is gone, and is rolled back at once. While a
// station flushes a commit's changes before it takes the head to publish them, it also holds
// the byte at kTransCommitLock + the sequence number: an expired transaction whose commit
// byte is held is left alone.
#ifndef ENGINE_TRANS_LOG_FORMAT_H_
#define ENGINE_TRANS_LOG_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace engine {

inline constexpr size_t kTransLogHeaderSize = 18;
inline constexpr size_t kTransLogDirCount = 10;
inline constexpr size_t kTransLogTransCount = 14;
inline constexpr size_t kTransIdSize = 6;
inline constexpr int32_t kTransLiveLock = 0x7FFF0000;
inline constexpr int32_t kTransCommitLock = 0x7FFE0000;

}  // namespace engine

#endif  // ENGINE_TRANS_LOG_FORMAT_H_
