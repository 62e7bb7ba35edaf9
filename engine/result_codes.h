// Engine result codes: every entry returns a 16-bit result, zero or positive for success,
// minus N for error N. The numbers are shown to users and kept in logs: never renumber.
#ifndef ENGINE_RESULT_CODES_H_
#define ENGINE_RESULT_CODES_H_

#include <cstdint>

namespace engine {

using tZnResult = int16_t;

// Error numbers N (the result is -N).
enum : int {
  kZnIOError = 1,
  kZnNoMemory = 2,
  kZnResultNotOpen = 3,
  kZnNoResults = 4,
  kZnBadOperand = 5,
  kZnBadOperandType = 6,
  kZnBadTableHandle = 7,
  kZnResultsOpen = 8,
  kZnBadPassword = 9,
  kZnBadAssociator = 10,
  kZnBadDataFile = 12,
  kZnBadKeyValue = 13,
  kZnIndexOrder = 15,
  kZnBadDrive = 16,
  kZnBadElement = 17,
  kZnBadFieldType = 18,
  kZnBadKeyNumber = 20,
  kZnDuplicateKey = 25,
  kZnLogOverflow = 26,
  kZnNoConstPart = 28,
  kZnNoDiskSpace = 30,
  kZnMissingFile = 31,
  kZnNoHandles = 32,
  kZnNotIndexed = 33,
  kZnDifferentTables = 37,
  kZnNameNotUnique = 41,
  kZnOperandObsolete = 42,
  kZnForbidden = 43,
  kZnBadRecordNumber = 44,
  kZnRecordDeleted = 45,
  kZnNotZarnexFile = 39,
  kZnSystemMismatch = 51,
  kZnWrongFileKind = 52,
  kZnWrongFileVersion = 53,
  kZnBadTableFile = 54,
  kZnTableExists = 55,
  kZnTableOpen = 56,
  kZnTableInNetwork = 57,
  kZnFewHandles = 60,
  kZnKeyTooLong = 61,
  kZnNameTooLong = 62,
  kZnRecordTooLong = 63,
  kZnTooManyFields = 64,
  kZnNoTransactions = 69,
  kZnTransCut = 71,
  kZnTableInTransactions = 72,
  kZnBadLog = 80,
  kZnNotInitialised = 87,
  kZnEmptyArray = 88,
  kZnTempOverflow = 102,
  kZnBadStationName = 103,
  kZnLogNotEmpty = 104,
  kZnBadTransLog = 105,
  kZnBadNullKey = 108,
  kZnBadSurrogate = 109,
  kZnException = 110,
  kZnOldFileVersion = 111,
  kZnUnknownCode = 112,
};

// Operation numbers recorded with an I/O error; their texts follow the error texts.
enum : int16_t {
  kOpNone = 0,
  kOpUserBreak = -1,
  kOpSeek = 1,
  kOpRead = 2,
  kOpWrite = 3,
  kOpCreate = 4,
  kOpDelete = 5,
  kOpOpen = 6,
  kOpClose = 7,
  kOpFlush = 8,
  kOpRename = 9,
  kOpMakeDir = 10,
  kOpLock = 11,
  kOpUnlock = 12,
  kOpFreeSpace = 13,
  kOpClusterSize = 14,
  kOpFileSize = 15,
  kOpCache = 16,
};

// Kinds of the last I/O error.
enum : uint16_t {
  kIoKindNone = 0,
  kIoKindUserBreak = 1,
  kIoKindSharing = 2,
  kIoKindEndOfFile = 3,
  kIoKindResources = 4,
  kIoKindOther = 5,
};

// Operating-system codes the engine gives a meaning of its own.
inline constexpr uint32_t kOsUserBreak = 37;
inline constexpr uint32_t kOsEndOfFile = 38;

}  // namespace engine

#endif  // ENGINE_RESULT_CODES_H_
