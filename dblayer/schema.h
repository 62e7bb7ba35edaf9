// The database description: the database's name, title, directory and key, the schema fields
// shared by all its tables, the tables with their fields, the aliases and the projects.
// Its stored form is drawn in dblayer/schema_file_format.h.
//
// Names are compared by NameCompare (code page 866, letters folded, shorter first); a fixed
// name keeps the bytes past its length as they stand, so a description read and written again
// gives back the same bytes.
#ifndef DBLAYER_SCHEMA_H_
#define DBLAYER_SCHEMA_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/collections.h"
#include "core/object_base.h"
#include "core/short_strings.h"
#include "core/sobject.h"

namespace dblayer {

class TSchemaDef;
class TSubSchema;
class tpSchemaField;

// Stream type numbers, on disk: never renumber.
inline constexpr int16_t kIdSchemaField = 1002;
inline constexpr int16_t kIdSchemaDiapField = 1003;
inline constexpr int16_t kIdSchemaRealField = 1004;
inline constexpr int16_t kIdSubSchema = 1005;
inline constexpr int16_t kIdSubSchemaField = 1007;
inline constexpr int16_t kIdSchemaSpecField = 1008;
inline constexpr int16_t kIdSchemaDef = 1009;

// Flag bits of a table field.
inline constexpr uint32_t kFieldMain = 0x8000;
inline constexpr uint32_t kFieldUnique = 0x4000;
inline constexpr uint32_t kFieldKey = 0x2000;
inline constexpr uint32_t kFieldData = 0x1000;
inline constexpr uint32_t kFieldRef = 0x80000;
inline constexpr uint32_t kFieldKeyType0 = 0x80;

// Name comparison of fields, tables and aliases: negative, zero or positive.
int NameCompare(std::string_view a, std::string_view b);
// The database name form: letters folded to capitals.
std::string FoldName(std::string_view name);

// A length byte and N character positions.
template <int N>
struct FixedName {
  uint8_t bytes[N + 1] = {};

  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(bytes + 1), bytes[0] <= N ? bytes[0] : N);
  }
  // Cut to N; the positions past the new length keep what they held.
  void Assign(std::string_view text) {
    size_t n = text.size() < size_t{N} ? text.size() : size_t{N};
    bytes[0] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) bytes[1 + i] = static_cast<uint8_t>(text[i]);
  }
  void Fill(uint8_t length, uint8_t ch) {
    bytes[0] = length;
    for (int i = 1; i <= N; ++i) bytes[i] = ch;
  }
  // A stored length above N is not trusted: it is taken as N.
  void Clamp() {
    if (bytes[0] > N) bytes[0] = N;
  }
};

// Schema fields ------------------------------------------------------------------------------

class tpSchemaField : public core::tSObject {
  VT_CLASS(tpSchemaField)
 public:
  explicit tpSchemaField(TSchemaDef* owner = nullptr);

  int16_t StoreID() const override { return kIdSchemaField; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  // 0 plain, 1 special, 2 range, 3 real range.
  virtual int GetFieldSpec() const { return 0; }

  std::string_view GetFieldName() const { return name_.view(); }
  // Keeps the owner's sorted collection sorted.
  void PutFieldName(std::string_view name);
  std::string_view GetFieldTitle() const { return title_.view(); }
  void PutFieldTitle(std::string_view title) { title_.Assign(title); }
  uint8_t GetFieldType() const { return type_; }
  void PutFieldType(uint8_t type) { type_ = type; }
  uint8_t GetFieldVisual() const { return visual_; }
  void PutFieldVisual(uint8_t visual) { visual_ = visual; }
  uint16_t GetFieldSize() const { return size_; }
  void PutFieldSize(uint16_t size) { size_ = size; }
  std::string_view GetFieldPicture() const { return picture_.view(); }
  void PutFieldPicture(std::string_view picture) { picture_.Assign(picture); }
  // Byte width: 0 for codes 0 and above 22.
  uint16_t GetFieldLength() const;

  TSchemaDef* Owner() const { return owner_; }
  void SetOwner(TSchemaDef* owner) { owner_ = owner; }
  const uint8_t* NameKey() const { return name_.bytes; }

 private:
  uint8_t type_ = 0;
  FixedName<10> name_;
  core::ShortStr title_;
  uint8_t visual_ = 0;
  uint16_t size_ = 0;
  core::ShortStr picture_;
  TSchemaDef* owner_ = nullptr;
};

class TpSchemaSpecField : public tpSchemaField {
  VT_CLASS(TpSchemaSpecField)
 public:
  using tpSchemaField::tpSchemaField;
  int16_t StoreID() const override { return kIdSchemaSpecField; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  int GetFieldSpec() const override { return 1; }
  uint8_t GetCharacteristic() const { return characteristic_; }
  void PutCharacteristic(uint8_t c) { characteristic_ = c; }

 private:
  uint8_t characteristic_ = 0;
};

class TpSchemaDiapField : public tpSchemaField {
  VT_CLASS(TpSchemaDiapField)
 public:
  using tpSchemaField::tpSchemaField;
  int16_t StoreID() const override { return kIdSchemaDiapField; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  int GetFieldSpec() const override { return 2; }

  // The bound texts; nullopt for a bound never set.
  const std::optional<std::string>& GetFieldLow() const { return low_; }
  const std::optional<std::string>& GetFieldHigh() const { return high_; }
  // The empty-marker values of the signed and unsigned codes are replaced by their neighbours.
  void PutFieldLow(std::string_view text);
  void PutFieldHigh(std::string_view text);
  // The bound as a stored value of the field's width (GetFieldLength bytes into `out`).
  void ConvertLow(void* out) const { ConvertBound(low_, true, out); }
  void ConvertHigh(void* out) const { ConvertBound(high_, false, out); }
  // Parses the text by the field's type into `out`; other types leave it untouched.
  void ConvertValue(std::string_view text, void* out) const;

 private:
  void ConvertBound(const std::optional<std::string>& text, bool low, void* out) const;

  std::optional<std::string> low_;
  std::optional<std::string> high_;
};

class TpSchemaRealField : public TpSchemaDiapField {
  VT_CLASS(TpSchemaRealField)
 public:
  using TpSchemaDiapField::TpSchemaDiapField;
  int16_t StoreID() const override { return kIdSchemaRealField; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;
  int GetFieldSpec() const override { return 3; }
  uint8_t GetFieldDecimals() const { return decimals_; }
  void PutFieldDecimals(uint8_t d) { decimals_ = d; }

 private:
  uint8_t decimals_ = 0;
};

// The schema-field class for a type code: 0 plain, 1 special, 2 range, 3 real range, 4 memo;
// codes 0 and above 22 give `default_spec`.
int FromTypeToSpec(uint8_t type, int default_spec);

// Table fields -------------------------------------------------------------------------------

class tpSubSchemaField : public core::tSObject {
  VT_CLASS(tpSubSchemaField)
 public:
  tpSubSchemaField() = default;

  int16_t StoreID() const override { return kIdSubSchemaField; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  tpSchemaField* SchemaField() const { return field_; }
  void SetSchemaField(tpSchemaField* field) { field_ = field; }
  uint32_t GetFieldFlag() const { return flag_; }
  void PutFieldFlag(uint32_t flag) { flag_ = flag; }
  // 5 main, 4 unique, 3 key, 1 reference, 0 key type 0, else 2.
  int GetFieldKeyType() const;
  uint8_t GetAccessLevel() const { return access_; }
  void PutAccessLevel(uint8_t level) { access_ = level; }
  std::string_view GetAliasName() const;
  void PutAliasName(std::string_view name);
  std::string_view GetAliasTitle() const;
  void PutAliasTitle(std::string_view title);
  bool HasAliasRecord() const { return alias_ != nullptr; }
  // The schema-field index read from a stream, until the description resolves it.
  int16_t StoredIndex() const { return stored_index_; }

 private:
  struct AliasRecord {
    FixedName<10> name;
    core::ShortStr title;
  };
  void DropEmptyAlias();

  tpSchemaField* field_ = nullptr;
  std::unique_ptr<AliasRecord> alias_;
  uint32_t flag_ = 0;
  uint8_t access_ = 0;
  int16_t stored_index_ = -1;
};

// Tables -------------------------------------------------------------------------------------

// A table's fields in table order; items are written as a type number and the field's record.
class TSubFieldsCollection : public core::tCollection {
  VT_CLASS(TSubFieldsCollection)
 public:
  TSubFieldsCollection(int16_t limit = 4, int16_t delta = 4) : tCollection(limit, delta) {}
  void* GetItem(core::tStream& stream) override;
  void PutItem(core::tStream& stream, void* item) override;
};

class TSubSchema : public core::tSObject {
  VT_CLASS(TSubSchema)
 public:
  explicit TSubSchema(TSchemaDef* owner = nullptr);
  void Done() override;
  // A table that was never disposed (one on the stack) frees its fields here.
  ~TSubSchema() override;

  int16_t StoreID() const override { return kIdSubSchema; }
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  TSchemaDef* Owner() const { return owner_; }
  void SetOwner(TSchemaDef* owner) { owner_ = owner; }
  core::TObject* Handler() const { return handler_; }
  void SetHandler(core::TObject* handler) { handler_ = handler; }

  std::string_view GetSubSchemaName() const { return name_.view(); }
  void PutSubSchemaName(std::string_view name);
  std::string_view GetSubSchemaPath() const { return directory_.view(); }
  void PutSubSchemaPath(std::string_view path) {
    directory_.Assign(path);
    program_directory_ = false;
  }
  // An absolute directory the program chose itself (a temporary table's); a stored description
  // never names one, and this mark is neither stored nor loaded.
  void PutProgramDirectory(std::string_view path) {
    directory_.Assign(path);
    program_directory_ = true;
  }
  bool HasProgramDirectory() const { return program_directory_; }
  std::string_view GetSubSchemaTitle() const { return title_.view(); }
  void PutSubSchemaTitle(std::string_view title) { title_.Assign(title); }
  uint8_t GetSubSchemaKind() const { return kind_; }
  void PutSubSchemaKind(uint8_t kind) { kind_ = kind; }
  uint8_t GetSubSchemaAccessLevel() const { return access_; }
  void PutSubSchemaAccessLevel(uint8_t level) { access_ = level; }
  uint8_t GetProtectLevel() const { return protection_; }
  void PutProtectLevel(uint8_t level) { protection_ = level; }
  uint8_t GetSubFlag() const { return flags_; }
  void PutSubFlag(uint8_t flags) { flags_ = flags; }
  // The constant-open override for every table but the service tables; else the stored mode.
  uint16_t GetModeOpen() const;
  uint16_t StoredModeOpen() const { return open_mode_; }
  void PutModeOpen(uint16_t mode) { open_mode_ = mode; }
  uint32_t GetMaxDataNum() const { return max_data_; }
  void PutMaxDataNum(uint32_t n) { max_data_ = n; }
  uint8_t GetFurtherByte() const { return further_; }
  void PutFurtherByte(uint8_t b) { further_ = b; }
  uint8_t StoredFlags() const { return stored_flags_; }
  void PutStoredFlags(uint8_t flags) { stored_flags_ = flags; }
  // The own key with a protection level, else the description's key.
  std::string GetSubSchCryptoKey() const;
  // Kept only when the protection level is already non-zero.
  void PutSubSchCryptoKey(std::string_view key);

  int16_t GetFieldsNumber() const { return fields_->Count(); }
  // 0-based; null out of range.
  tpSubSchemaField* FindFieldIndexSub(int index) const;
  tpSchemaField* GetSchFieldFN(int index) const;
  // 1-based number or -1.
  int FindField(std::string_view name) const;
  int FindAliasField(std::string_view name) const;
  int GetMainNumber() const { return CountFlag(kFieldMain); }
  int GetUniqueNumber() const { return CountFlag(kFieldUnique); }
  int GetKeyNumber() const { return CountFlag(kFieldKey); }
  int GetDataNumber() const { return CountFlag(kFieldData); }
  int GetRefNumber() const { return CountFlag(kFieldRef); }

  // Appends a field; the table owns it.
  void AddField(tpSubSchemaField* field) { fields_->Insert(field); }
  TSubFieldsCollection& Fields() const { return *fields_; }
  const uint8_t* NameKey() const { return name_.bytes; }
  const FixedName<8>& RawName() const { return name_; }

 private:
  int CountFlag(uint32_t bit) const;

  TSchemaDef* owner_ = nullptr;
  core::TObject* handler_ = nullptr;
  uint8_t further_ = 0;
  uint8_t stored_flags_ = 0;
  TSubFieldsCollection* fields_ = nullptr;
  FixedName<8> name_;
  core::ShortStr directory_;
  core::ShortStr title_;
  uint8_t kind_ = 0;
  uint8_t access_ = 0;
  uint8_t protection_ = 0;
  uint8_t flags_ = 0;
  uint16_t open_mode_ = 0;
  uint32_t max_data_ = 0;
  FixedName<8> key_;
  bool program_directory_ = false;
};

// The process-wide open-mode override set from the network configuration (4: view only).
void SetConstOpenOverride(uint8_t mode);
uint8_t ConstOpenOverride();

// Collections of the description ---------------------------------------------------------------

// Schema fields sorted by name; items are written as a type number and the field's record.
class TFieldsCollection : public core::tSortedCollection {
  VT_CLASS(TFieldsCollection)
 public:
  TFieldsCollection(int16_t limit = 64, int16_t delta = 32) : tSortedCollection(limit, delta) {}
  int Compare(const void* key1, const void* key2) override;
  const void* KeyOf(void* item) override;
  void* GetItem(core::tStream& stream) override;
  void PutItem(core::tStream& stream, void* item) override;
  tpSchemaField* Field(int index) const { return static_cast<tpSchemaField*>(At(index)); }
};

class TSubSchemasCollection : public core::tSortedCollection {
  VT_CLASS(TSubSchemasCollection)
 public:
  TSubSchemasCollection(int16_t limit = 16, int16_t delta = 16)
      : tSortedCollection(limit, delta) {}
  int Compare(const void* key1, const void* key2) override;
  const void* KeyOf(void* item) override;
  void* GetItem(core::tStream& stream) override;
  void PutItem(core::tStream& stream, void* item) override;
  TSubSchema* Table(int index) const { return static_cast<TSubSchema*>(At(index)); }
};

struct AliasEntry {
  FixedName<10> name;
  tpSchemaField* field = nullptr;
  int16_t stored_index = -1;  // as read, until the description resolves it
};

// Alias entries sorted by name; an item is stored as the name and the field's index.
class tAliasCollection : public core::tSortedCollection {
  VT_CLASS(tAliasCollection)
 public:
  tAliasCollection(int16_t limit = 16, int16_t delta = 16) : tSortedCollection(limit, delta) {}
  int Compare(const void* key1, const void* key2) override;
  const void* KeyOf(void* item) override;
  void FreeItem(void* item) override;
  void* GetItem(core::tStream& stream) override;
  void PutItem(core::tStream& stream, void* item) override;
  AliasEntry* Entry(int index) const { return static_cast<AliasEntry*>(At(index)); }
  // Owner of the fields the indexes count in, for writing.
  TSchemaDef* owner = nullptr;
};

// Projects -----------------------------------------------------------------------------------

struct ProjectProperty {
  TSubSchema* table = nullptr;
  uint8_t flags = 0;   // table flags in the project
  uint8_t access = 0;  // access level in the project
};

class TProject : public core::tSObject {
  VT_CLASS(TProject)
 public:
  TProject() = default;
  explicit TProject(std::string_view name) { name_ = std::string(name.substr(0, 8)); }
  const std::string& Name() const { return name_; }
  std::vector<TSubSchema*>& Tables() { return tables_; }
  std::vector<ProjectProperty>& Properties() { return properties_; }

 private:
  std::string name_;
  std::vector<TSubSchema*> tables_;  // not owned
  std::vector<ProjectProperty> properties_;
};

// The description --------------------------------------------------------------------------

class TSchemaDef : public core::tSObject {
  VT_CLASS(TSchemaDef)
 public:
  TSchemaDef();
  void Done() override;
  // A description that was never disposed (one on the stack) frees what it owns here.
  ~TSchemaDef() override;

  int16_t StoreID() const override { return kIdSchemaDef; }
  // The description's own part of the file (after the version tag).
  void Store(core::tStream& stream) override;
  void Load(core::tStream& stream) override;

  std::string_view GetDataBaseName() const { return name_.view(); }
  void PutDataBaseName(std::string_view name);
  std::string_view GetDataBaseTitle() const { return title_.view(); }
  void PutDataBaseTitle(std::string_view title) { title_.Assign(title); }
  std::string_view GetDataBasePath() const { return path_.view(); }
  void PutDataBasePath(std::string_view path) { path_.Assign(path); }
  std::string_view GetDBCryptoKey() const { return key_.view(); }
  void PutDBCryptoKey(std::string_view key) { key_.Assign(key); }
  uint16_t GetFurtherValue() const { return further_; }
  void PutFurtherValue(uint16_t v) { further_ = v; }
  uint32_t GetExtension() const { return extension_; }
  void PutExtension(uint32_t v) { extension_ = v; }
  uint8_t StoredFlags() const { return stored_flags_; }
  void PutStoredFlags(uint8_t flags) { stored_flags_ = flags; }
  const std::string& CurrentProject() const { return project_name_; }
  void SetCurrentProject(std::string_view name) { project_name_ = std::string(name.substr(0, 8)); }

  int16_t GetFieldsNumber() const { return fields_->Count(); }
  int16_t GetSubSchemasNumber() const { return tables_->Count(); }
  int FindFieldName(std::string_view name) const;
  tpSchemaField* FindFieldIndex(int index) const;
  tpSchemaField* FindFieldAddr(std::string_view name) const;
  int FindSubSchemaName(std::string_view name) const;
  TSubSchema* FindSubSchemaIndex(int index) const;
  TSubSchema* FindSubSchemaAddr(std::string_view name) const;

  // Rebuilds the aliases from the tables; the first use of a name wins.
  virtual bool ConstrAliases();
  // The table whose first main-key field uses the field (by name or alias); null when none.
  virtual TSubSchema* GetFieldMain(std::string_view name);
  // Entries (table index | field index << 16) of every use of the field that passes the mode's
  // test of its flag word against the mask; nullopt when the field is unknown.
  std::optional<std::vector<uint32_t>> GetAlFieldsWithFlag(std::string_view name, uint32_t mask,
                                                           int mode);
  TSubSchema* SubSchemaFromAliasData(uint32_t entry) const;
  tpSubSchemaField* SubFieldFromAliasData(uint32_t entry) const;
  tpSchemaField* SchFieldFromAliasData(uint32_t entry) const;
  // For a schema field of code 21: its length and characteristic.
  bool GetCodeInfoSc(std::string_view name, uint8_t& length, uint8_t& characteristic) const;

  TFieldsCollection& Fields() const { return *fields_; }
  TSubSchemasCollection& Tables() const { return *tables_; }
  tAliasCollection& Aliases() const { return *aliases_; }
  // Null unless the description has projects.
  core::tCollection* Projects() const { return projects_; }
  // Creates the project collection when there is none; the description owns the project.
  void AddProject(TProject* project);
  void DropProjects();

 private:
  tpSchemaField* FieldOrAlias(std::string_view name) const;
  void LoadProjects(core::tStream& stream);
  void StoreProjects(core::tStream& stream);

  FixedName<8> name_;
  core::ShortStr title_;
  core::ShortStr path_;
  tAliasCollection* aliases_ = nullptr;
  TFieldsCollection* fields_ = nullptr;
  TSubSchemasCollection* tables_ = nullptr;
  core::tCollection* projects_ = nullptr;
  uint8_t stored_flags_ = 0;
  uint16_t further_ = 0;
  uint32_t extension_ = 0;
  FixedName<8> key_;  // plain in memory
  std::string project_name_;
};

// Construction in code. Each raises the logged EError of the system when the name is taken
// (or the table is missing) and leaves nothing behind.
tpSchemaField* CreateSchemaField(TSchemaDef* def, std::string_view name, std::string_view title,
                                 uint8_t type, uint16_t size, uint8_t visual,
                                 std::string_view picture);
tpSubSchemaField* CreateSubSchemaField(TSubSchema* table, tpSchemaField* field, uint32_t flags,
                                       std::string_view alias_name, std::string_view alias_title);
TSubSchema* CreateSubSchema(TSchemaDef* def, std::string_view name, std::string_view title,
                            std::string_view directory);

// Registers the description's stream types (all but TSchemaDef, which reads itself).
void InitSchemaTypes();

}  // namespace dblayer

#endif  // DBLAYER_SCHEMA_H_
