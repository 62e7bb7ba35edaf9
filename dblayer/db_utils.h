// Guarded access to records and tables by name: fields by name with messages naming the field
// and the table, key searches with the "E" forms that raise when nothing is found, table
// aliases, positions and record numbers, and field values to and from variants. Every failure
// is the logged EError of the system.
#ifndef DBLAYER_DB_UTILS_H_
#define DBLAYER_DB_UTILS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "dblayer/dbms.h"
#include "dblayer/records.h"
#include "dblayer/table.h"

namespace dblayer {

inline constexpr const char* kEvGetAlias = "6WGZVB8R7";

// The payload of "6WGZVB8R7": the answer goes into Alias.
struct tEvent_GetAlias {
  std::string Alias;
};

// The table description's name, else the record's name; empty for nil.
std::string GetSubName(core::TObject* object);
// The table description's title, else the record's full name; empty for nil, an object with
// neither raises the message naming its class.
std::string GetSubTitle(core::TObject* object);

// The field's number: a description's own, else the record's. "alias^field" takes the field of
// the sub-record with that alias first. Not found raises the message naming field and table.
int FieldNumber(core::TObject* object, std::string_view name);
bool FieldExist(core::TObject* object, std::string_view name);
// The field's text, blanks trimmed: numbers (codes 9 to 18) with the field's decimals.
std::string FieldStr(core::TObject* object, int number);
std::string FieldStrName(core::TObject* object, std::string_view name);
// FieldNumber of each name of the list (separated by the zero character), in order.
std::vector<int> FieldNumbers(core::TObject* object, std::string_view names);
// Whether the field holds a value; a missing field raises as FieldNumber.
bool FieldDataExist(core::TObject* object, std::string_view name);
// Zero-fills each field of the list; a missing field raises as FieldNumber.
void FieldClear(core::TObject* object, std::string_view names);
// Sets (set) or clears the bits in the specific word of each field of the list; a missing field
// raises as FieldNumber. LastSpec does the same for the record's last `count` fields.
void FieldSpec(core::TObject* object, std::string_view names, uint32_t bits, bool set);
void LastSpec(tIARecord* record, int count, uint32_t bits, bool set);

// A field of the object's record by name; nothing found raises the message naming the field
// and the table, and FieldSet refuses a nil buffer.
void FieldSet(core::TObject* object, std::string_view name, const void* buffer);
uint8_t* FieldGet(core::TObject* object, std::string_view name);
void FieldValue(core::TObject* object, std::string_view name, void* buffer);
// The address of each field of the list (separated by the zero character), nil for a missing
// one; when one is missing the message naming the first of them is raised after all are filled.
void FieldAddress(core::TObject* object, std::string_view names, std::vector<uint8_t*>& addresses);
// The record's integer value of the field.
int32_t GetAsInteger(core::TObject* object, std::string_view name);

// What a field is, for editing a record's structure: texts cut to their widths, the class
// empty when the main database has no field of that name, the display length by the type.
struct tRFDescr {
  std::string Title;  // at most 30 characters
  std::string Name;   // at most 10
  std::string Class;  // at most 10
  uint8_t Type = 0;
  uint32_t Spec = 0;  // the length; decimals or code information in the high word
  uint8_t Length = 0;
  uint32_t Flags = 0;
  std::array<uint8_t, 256> Value{};  // the field's bytes, cut to 256
};
void GetRFDescr(core::TObject* object, int number, tRFDescr& description);

// One record field per schema field of the names (separated by the zero character). A code
// field is as wide as its whole code: length × (characteristic + 1) − 1.
void DomainsToRec(TSchemaDef* schema, tRecord* record, std::string_view names);
void DomainsToRec(tRecord* record, std::string_view names);
// Appends a table field over the schema field with that alias and flags.
tpSubSchemaField* sscAddField(TSubSchema* table, std::string_view field, std::string_view alias,
                              uint32_t flags);

// Tables of a database (the main one in the short forms), prepared for change; a table that
// cannot be had raises the message naming it.
tTable* OpenTable(tASubd* database, std::string_view name);
tTable* OpenTable(std::string_view name);
// The main database's non-virtual tables of the names (separated by the zero character).
std::vector<tTable*> OpenTables(std::string_view names);
tTable* OpenEmptyTable(tASubd* database, std::string_view name);
tTable* OpenEmptyTable(std::string_view name);

// An engine table made ready for changes through it: it shows what it adds or changes, takes
// positions (not record numbers) for edits, and ignores changes made elsewhere. Other tables
// are left alone.
void PrepareForChange(tTable* table);

// The change status of an engine table: what PrepareForChange changes, to be put back after.
enum : uint8_t {
  kChngNoRefresh = 0x01,    // the table does not show what is changed through it
  kChngRecordNumbers = 0x02,  // edits take record numbers, not positions
  kChngNoSignal = 0x04,     // changes through it tell no other table
  kChngWriteMode0 = 0x08,   // exactly one of these three: the write mode 0, 1 or 2
  kChngWriteMode1 = 0x10,
  kChngWriteMode2 = 0x20,
};
// 0 for other tables.
uint8_t GetChngStatus(tTable* table);
// Other tables are left alone; a status without a write mode leaves the mode as it is.
void SetChngStatus(tTable* table, uint8_t status);

// The table's copy (a selection table's own copy; none for other tables), prepared for change;
// nil raises EDBException 1, and a copy that cannot be prepared is disposed of.
tTable* TableCopy(tTable* table);
// The table's change table over its record as it is; failure raises the message naming it.
tSimTable* sfCreate(tTable* table);
// Writes a change table back through the table that owns it; none raises EDBException 1.
void sfEditItem(tSimTable* change, int32_t number);
// The position of the record whose key field holds the value; nil raises EDBException 1.
int32_t TableSearch(tTable* table, int field, const void* value);

// Equal types only; the destination zero-filled, then the shorter length copied.
void FieldCopy(core::TObject* source, core::TObject* destination, int source_field,
               int destination_field);
// An empty destination name takes the source name.
void FieldCopy(core::TObject* source, core::TObject* destination, std::string_view source_field,
               std::string_view destination_field = {});

// Row position and engine record number of an engine table; -1 outside 1 … record count or
// for a table of another kind.
int32_t posPhysToLog(tTable* table, int32_t physical);
int32_t posLogToPhys(tTable* table, int32_t position);

// Aliases: SetAlias makes a handler that answers "6WGZVB8R7" sent to the object and dies with
// it; GetAlias is empty when nobody answers.
void SetAlias(core::tSObject* object, std::string_view alias);
std::string GetAlias(core::TObject* object);
// The sub-record of a compound record whose alias is equal; none otherwise.
tIARecord* GetTabByAlias(tIARecord* compound, std::string_view alias);
// The compound number of the field of the aliased sub-record; -1 for other records or none.
int FieldFromAliasRec(tIARecord* compound, std::string_view alias, std::string_view field);

// Searching by key. Without a field name the value is a 3-byte engine record number. The
// record is a new change table of the table holding the record found; the caller disposes of
// it. The number is ≤ 0 when nothing was found, and the record is then disposed of.
int32_t SearchByKey(tASubd* database, std::string_view table, std::string_view field,
                    tSimTable*& record, const void* value);
int32_t GetRecByKey(tASubd* database, std::string_view table, std::string_view field,
                    const void* value, tSimTable*& record);
int32_t GetRecByKey(std::string_view table, std::string_view field, const void* value,
                    tSimTable*& record);
// As GetRecByKey; nothing found raises the message naming table, field and value.
int32_t GetRecByKeyE(tASubd* database, std::string_view table, std::string_view field,
                     const void* value, tSimTable*& record);
int32_t GetRecByKeyE(std::string_view table, std::string_view field, const void* value,
                     tSimTable*& record);
int32_t FindRecByKey(tASubd* database, std::string_view table, std::string_view field,
                     const void* value);
int32_t FindRecByKeyE(tASubd* database, std::string_view table, std::string_view field,
                      const void* value);
bool SearchRecByKey(std::string_view table, std::string_view field, const void* value,
                    tSimTable*& record);

// Field values of a type code and length to and from variants.
void VariantAsValue(const core::Variant& value, uint8_t type, uint16_t length, void* destination);
core::Variant ValueAsVariant(const void* value, uint8_t type, uint16_t length);

}  // namespace dblayer

#endif  // DBLAYER_DB_UTILS_H_
