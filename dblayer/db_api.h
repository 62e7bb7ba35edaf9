// The procedural database routines: free routines through which upper layers reach databases,
// table descriptions, records and search results without knowing their classes. Each finds
// out what it was given (a record, a table object, a single-record table, a database, a
// handler, a search result, or a table description) and asks the right owner.
//
// Fields of a database (its dictionary of domains) are numbered from 0, all others from 1.
// Field lookups answer -1 or 0xFFFF when nothing is found and 0 or an empty text for a missing
// object; the relational entries raise EDBException 1 for a missing object.
#ifndef DBLAYER_DB_API_H_
#define DBLAYER_DB_API_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dblayer/compound_record.h"
#include "dblayer/dbms.h"
#include "dblayer/sab.h"
#include "dblayer/table.h"

namespace dblayer {

// Field flag bits the routines read or add.
inline constexpr uint32_t kFlagSense = 0x10;
inline constexpr uint32_t kFlagSoundField = 0x800000;
inline constexpr uint32_t kFlagOSKField = 0x10000000;

// Objects and descriptions ------------------------------------------------------------------

// The record of a record, a table object or a single-record table; none otherwise.
tIARecord* ApiRecord(core::TObject* object);
// The table description of a description, a handler or what a handler owns; none otherwise.
TSubSchema* ApiTableDescr(core::TObject* object);
// The descriptor of the table whose main key is the domain; none when no database is given
// raises the logged EError.
TSubSchema* GetRefTableDescr(tASubd* database, std::string_view domain);
tASubd* GetDataBase(std::string_view name);
// The directory of the database's description (the main, else the first open database).
std::string GetDBPath(tASubd* database);
// 0 for none: the kind bits, the flag byte and the flag word of the description.
uint32_t GetFlags(TSubSchema* table);
uint8_t GetIOPL(TSubSchema* table);
// The short name cut to 8 and the long name; empty for none.
std::string GetName(core::TObject* object);
std::string GetLongName(core::TObject* object);
// The record numbers (table or search result); other kinds raise the logged EError.
int32_t ItemNum(core::TObject* object);
// The object's selection made empty (a selection table or a search result).
void MakeEmpty(core::TObject* object);
// A new record of copies of the listed fields of the object's table.
tRecord* CreatePartDBRec(core::TObject* object, const std::vector<int>& fields);
// Points the record at the data; no record raises the logged EError.
void SetRecordData(tIARecord* record, uint8_t* data);
// Frees the object and clears the reference.
void FreeDBHandle(core::TObject*& object);
// The routine with every table description of the database in the description's order.
void ForEachTableDescr(tASubd* database, void (*routine)(TSubSchema* table, void* argument), void* argument);
// Closes the handler of the object's table.
void CloseTableDescrHandler(core::TObject* object);

// Fields --------------------------------------------------------------------------------------

int FieldCount(core::TObject* object);
int FirstFieldNum(core::TObject* object);
int FieldNum(core::TObject* object, std::string_view name);
std::string FieldName(core::TObject* object, int n);
std::string FieldClass(core::TObject* object, int n);
std::string FieldTitle(core::TObject* object, int n);
uint8_t FieldType(core::TObject* object, int n);
uint32_t FieldLength(core::TObject* object, int n);
uint32_t FieldVLength(core::TObject* object, int n);
uint32_t FieldFlag(core::TObject* object, int n);
void SetFieldFlag(core::TObject* object, int n, uint32_t flags);
uint8_t FieldVFlag(core::TObject* object, int n);
uint32_t FieldSpec(core::TObject* object, int n);
uint8_t* FieldAddr(core::TObject* object, int n);
// Clears FieldLength bytes of `out` and copies the value there; false without a value.
bool GetField(core::TObject* object, int n, void* out);
bool SetField(core::TObject* object, int n, const void* data);
bool FieldIsNull(core::TObject* object, int n);
std::string FieldToStr(core::TObject* object, int n);
std::string FieldToStrEx(core::TObject* object, int n);
// The first field from max(first, 1) whose flag word holds every bit; 0xFFFF when none.
int FieldByFlag(core::TObject* object, uint32_t flags, int first);
std::string FieldNameByFlag(core::TObject* object, uint32_t flags, int first);
std::string FieldClassByFlag(core::TObject* object, uint32_t flags, int first);
uint32_t fSizeOf(uint8_t type, uint32_t length);

// The by-name twins.
uint8_t nFieldType(core::TObject* object, std::string_view name);
uint32_t nFieldLength(core::TObject* object, std::string_view name);
uint32_t nFieldFlag(core::TObject* object, std::string_view name);
// Also clears one byte more for codes 1, 5, 21 and 22, so that the value ends with a zero.
bool nGetField(core::TObject* object, std::string_view name, void* out);
bool nSetField(core::TObject* object, std::string_view name, const void* data);
std::string nFieldToStr(core::TObject* object, std::string_view name);
uint32_t nFieldVLength(core::TObject* object, std::string_view name);
uint8_t nFieldVFlag(core::TObject* object, std::string_view name);
uint32_t nFieldSpec(core::TObject* object, std::string_view name);
uint8_t* nFieldAddr(core::TObject* object, std::string_view name);
// The value formatted by its type's converter at width 128 (codes with their information
// word), whatever display flags the field has.
std::string nFieldToStringNoFlag(core::TObject* object, std::string_view name);

// FindSoundField and FindOSKField (table.h) answer for any of these objects.

// Relational entries ----------------------------------------------------------------------------

tSAB* DBTableToRel(TAZnTable* table);
tSAB* CopyRelTable(tSAB* source);
// A whole-table search result of an engine table, owned by its handler; none for other tables.
tSAB* GetRelTableFromName(tASubd* database, std::string_view name);
tSAB* GetRecRelTable(core::TObject* object);
// While forms and diagrams run they answer for the tables through a hook; a restricting
// search result narrows its table for every caller; else GetRecRelTable. Each answers the
// one it replaced.
using tSABHook = tSAB* (*)(core::TObject* object);
tSABHook SetSABHook(tSABHook hook);
tSAB* SetRestrictingSAB(tSAB* restriction);
tSAB* fGetRecRelTable(core::TObject* object);
// Narrows the table object to the search result's rows.
void FilterTable(tSAB* source, TAZnTable* table);
// Conditions 28 (sound-alike: the text in `first`, the tolerance byte in `second`) and 30
// (phonetic code: the text in `first`) here, the others by the search result.
tSAB* Select(core::TObject* object, int operation, int condition, int field, const void* first,
             const void* second);
tSAB* gSelect(core::TObject* object, int operation, int condition, const std::vector<int>& fields,
              const void* first, const void* second);
tSAB* Transfer(tSAB* object, int operation, int field, tSAB* other, int other_field);
trSAB* LogicOper(int operation, trSAB* object, trSAB* other);
// Checks the combination first (FieldFunType).
void FieldFun(trSAB* object, int field, int function, std::vector<uint8_t>& out);
// The result type of an aggregate of a field type; 0 when the combination is refused. A sum of
// whole numbers (function 2) is the 64-bit whole number ftComp, so that it never wraps.
uint8_t FieldFunType(uint8_t type, int function);
// The text of an aggregate's value (FieldFun) over a field of `type`: a sum of whole numbers in
// whole figures as the 32-bit whole numbers show theirs (within 32 bits the very same text),
// the others by their result type's converter with `decimals`.
std::string FieldFunToText(uint8_t type, int function, const void* value, uint16_t width, uint32_t flags,
                           uint32_t decimals);
// The names of the fields holding the last change's date and time.
void GetDataChngFields(core::TObject* object, std::string& date_field, std::string& time_field);

}  // namespace dblayer

#endif  // DBLAYER_DB_API_H_
