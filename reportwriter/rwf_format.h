// The stored layout of report forms. Little-endian; a long string is a 32-bit length and its
// CP866 characters, a short string a length byte and the characters, a "ss N" a short string
// in a fixed room of N bytes. An object is tStream::Put's (tag, class name, data); a reference
// is its 16-bit number in the stored graph, FFFF for none. A block is the core's versioned
// block (FA, version, 16-bit length, FB). All values here are on disk: never renumber them.
//
// ".RWF" file: a resource file of objects; the body under "STRCOL", the parameter record
// (tMemRecord) under "PPARAM" when there is one; label words 2, 2 and strings producer,
// "Отчетная форма", "2.0.0.0", "", "", project name, "".
//
// tFSCol   version (2) = 5; Options (2) if version ≠ 0; lines as the core's collection (count,
//          limit, delta, each line by Put); Nodes by Put; CommonFuncs (long) if version > 2;
//          PageSize (1) if version > 4. Versions 0 and 1: after the nodes, per element of
//          every line a node index (2) and, for old kinds 6-11, 15 and 17, a group-node index
//          (2); FFFF none.
// tFFStr   block version 1 { word (2) = 0; fields as a collection; StrKind (1); StrFlags (1) }
//          without a block: no StrFlags.
// tFDCollection  version (2) = 2; nodes as a collection; versions 0, 1: a count (2) and when
//          it equals the nodes read, per node its parent's index (2), FFFF none.
// tFDItem  version (2) = 3; Owner ref; Name (long); LinkKind (1); Flags (2); link path by
//          names (dblayer::WriteTransInfo); Request by Put; sort count (2); per sort field its
//          name (long) and a descending byte (0/1).
//          versions 0-2: name ss (v ≥ 1); LinkKind (1, v 2); Flags (2); database ss 9; step
//          count (2); per step table ss 9, outgoing field ss 11, incoming field ss 11;
//          Request by Put; sort count (2); per sort field name ss 11, descending (1).
// tARField block version 4 { Name (long); Width (1); Decimals (1); PrintFlags (4); WordWrap (1,
//          v 3-4); Font.Flags (2); Font.Name (long, flag 0x2000); Font.Interval (10, v 2-4);
//          Font.Color (long, v 4); ManKind (1, 0 without a node); ManNode ref (ManKind ≠ 0);
//          CENode ref; CEField (long, CENode not none); Condition (long); CondMode (1, condition
//          not empty); in a block: PosKind (1), OffsetX (4), OffsetY (4), KeepPos (1),
//          PicWidth (4), PicHeight (4); then the class's additions:
//            tARFStr Text (long); tARFNode SrcNode ref; tARFDBField + DBField (long);
//            tRFGroupTotal + TotalKind (1), GrpNode ref; tRFReport + ReportName (long),
//            PerList (1); tRFPartValue SrcField ref }
// tFFEl    (read only) block version 1 or none { extra count (2); kind (1); width (1);
//          decimals (1); print flags (4 in a block, else 2 with bit 15 copied to bit 31);
//          text ss for kinds 5, 11, 12, 15-19; database ss 9; table ss 9 and field ss 11 when
//          the database is named; name ss (extra ≥ 1); condition ss (extra ≥ 2); condition
//          word (2, extra ≥ 3) }
#ifndef REPORTWRITER_RWF_FORMAT_H_
#define REPORTWRITER_RWF_FORMAT_H_

#include <cstdint>

namespace reportwriter::rwf_format {

inline constexpr int16_t kIdFDItem = static_cast<int16_t>(25860);
inline constexpr int16_t kIdFDCollection = static_cast<int16_t>(25861);
inline constexpr int16_t kIdFFEl = static_cast<int16_t>(25862);
inline constexpr int16_t kIdFFStr = static_cast<int16_t>(25863);
inline constexpr int16_t kIdFSCol = static_cast<int16_t>(25864);

inline constexpr uint16_t kFSColVersion = 5;
inline constexpr uint8_t kFFStrVersion = 1;
inline constexpr uint16_t kFDCollectionVersion = 2;
inline constexpr uint16_t kFDItemVersion = 3;
inline constexpr uint8_t kFieldVersion = 4;
inline constexpr uint8_t kFFElVersion = 1;

// Fixed rooms of the old short strings.
inline constexpr int kOldDbName = 9;
inline constexpr int kOldTableName = 9;
inline constexpr int kOldFieldName = 11;

inline constexpr uint16_t kNoIndex = 0xFFFF;

inline constexpr const char* kBodyKey = "STRCOL";
inline constexpr const char* kParamsKey = "PPARAM";
inline constexpr int32_t kLabelNumber = 2;
inline constexpr const char* kLabelKind = "Отчетная форма";
inline constexpr const char* kLabelVersion = "2.0.0.0";

}  // namespace reportwriter::rwf_format

#endif  // REPORTWRITER_RWF_FORMAT_H_
