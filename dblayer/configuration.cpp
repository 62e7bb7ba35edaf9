// Narrowing a description to one project.
#include "dblayer/configuration.h"

#include <algorithm>
#include <set>

namespace dblayer {

namespace {

TProject* FindProject(TSchemaDef& def, std::string_view name) {
  core::tCollection* projects = def.Projects();
  if (projects == nullptr) return nullptr;
  for (int i = 0; i < projects->Count(); ++i) {
    auto* p = static_cast<TProject*>(projects->At(i));
    if (p != nullptr && p->Name() == name) return p;
  }
  return nullptr;
}

}  // namespace

bool CreateZst(TSchemaDef& def, std::string_view project_name) {
  TProject* project = FindProject(def, project_name);
  if (project == nullptr) return false;
  for (const ProjectProperty& p : project->Properties()) {
    if (p.table == nullptr) continue;
    p.table->PutSubFlag(p.flags);
    p.table->PutSubSchemaAccessLevel(p.access);
  }
  const std::set<TSubSchema*> kept(project->Tables().begin(), project->Tables().end());
  std::set<TSubSchema*> listed;
  core::tCollection* projects = def.Projects();
  for (int i = 0; i < projects->Count(); ++i)
    for (TSubSchema* t : static_cast<TProject*>(projects->At(i))->Tables()) listed.insert(t);
  TSubSchemasCollection& tables = def.Tables();
  for (int i = tables.Count() - 1; i >= 0; --i) {
    TSubSchema* t = tables.Table(i);
    if (listed.count(t) != 0 && kept.count(t) == 0) tables.AtFree(i);
  }
  def.DropProjects();

  std::set<tpSchemaField*> used;
  for (int i = 0; i < tables.Count(); ++i) {
    TSubSchema* t = tables.Table(i);
    for (int k = 0; k < t->GetFieldsNumber(); ++k)
      if (tpSubSchemaField* f = t->FindFieldIndexSub(k)) used.insert(f->SchemaField());
  }
  TFieldsCollection& fields = def.Fields();
  for (int i = fields.Count() - 1; i >= 0; --i)
    if (used.count(fields.Field(i)) == 0) fields.AtFree(i);
  return def.ConstrAliases();
}

tpSubSchemaField* CopySubSchFld(const tpSubSchemaField& field) {
  auto* copy = new tpSubSchemaField();
  copy->SetSchemaField(field.SchemaField());
  copy->PutFieldFlag(field.GetFieldFlag());
  copy->PutAccessLevel(field.GetAccessLevel());
  if (!field.GetAliasName().empty()) copy->PutAliasName(field.GetAliasName());
  if (!field.GetAliasTitle().empty()) copy->PutAliasTitle(field.GetAliasTitle());
  return copy;
}

}  // namespace dblayer
