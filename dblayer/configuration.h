// Project views of a description: narrowing a full description to the tables one project
// names, with the table settings that project gives them.
#ifndef DBLAYER_CONFIGURATION_H_
#define DBLAYER_CONFIGURATION_H_

#include <string_view>

#include "dblayer/schema.h"

namespace dblayer {

// Narrows the description in place to the project of exactly that name: its table settings
// are applied, the tables only other projects list and the schema fields no remaining table
// uses are freed, and the projects dropped. False, with nothing changed, without such a
// project; else the result of ConstrAliases.
bool CreateZst(TSchemaDef& def, std::string_view project_name);

// A new table field over the same schema field, with the flag word, alias name and title.
tpSubSchemaField* CopySubSchFld(const tpSubSchemaField& field);

}  // namespace dblayer

#endif  // DBLAYER_CONFIGURATION_H_
