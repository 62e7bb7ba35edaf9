// Project views of a description: narrowing a full description to the tables one project
// names, with the table settings that project gives them.
#ifndef DBLAYER_CONFIGURATION_H_
#define DBLAYER_CONFIGURATION_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/owned.h"
#include "dblayer/schema.h"

namespace dblayer {

// A project of a configuration: its tables by name, sorted, each once, and their settings.
class tCProject : public core::tSObject {
 public:
  explicit tCProject(std::string_view name) : name_(name.substr(0, 8)) {}
  struct Property {
    FixedName<8> table;
    uint8_t flags = 0;
    uint8_t access = 0;
  };
  const std::string& Name() const { return name_; }
  // Case counts; a name already there is dropped.
  void AddTable(std::string_view name);
  const std::vector<std::string>& Tables() const { return tables_; }
  std::vector<Property>& Properties() { return properties_; }

 private:
  std::string name_;
  std::vector<std::string> tables_;
  std::vector<Property> properties_;
};

// A description whose projects are tCProject: named tables, editable and storable apart from
// the open database.
class TcSchemaDef : public TSchemaDef {
 public:
  std::vector<core::Owned<tCProject>>& ConfigProjects() { return projects_; }
  const std::vector<core::Owned<tCProject>>& ConfigProjects() const { return projects_; }

 private:
  std::vector<core::Owned<tCProject>> projects_;
};

// Fills the empty target with a copy of the description.
void GetConfiguration(TcSchemaDef& target, const TSchemaDef& source);
// Fills the empty target with a working copy of the configuration; false when a schema field
// cannot be made, else the result of ConstrAliases.
bool PutProject(const TcSchemaDef& source, TSchemaDef& target);

// Narrows the description in place to the project of exactly that name: its table settings
// are applied, the tables only other projects list and the schema fields no remaining table
// uses are freed, and the projects dropped. False, with nothing changed, without such a
// project; else the result of ConstrAliases.
bool CreateZst(TSchemaDef& def, std::string_view project_name);

// A new table field over the same schema field, with the flag word, alias name and title.
tpSubSchemaField* CopySubSchFld(const tpSubSchemaField& field);

}  // namespace dblayer

#endif  // DBLAYER_CONFIGURATION_H_
