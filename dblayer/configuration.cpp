// Narrowing a description to one project.
#include "dblayer/configuration.h"

#include <algorithm>
#include <set>

namespace dblayer {

namespace {

// The comparison is exact, and the first match wins. Null stands both for a description without a
// project collection and for a name no project has.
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

// The order matters: the project's settings and table list are read while the projects still
// exist, then tables go, then the projects, then the schema fields left without a table field. The
// name is looked up before any change is made.
bool CreateZst(TSchemaDef& def, std::string_view project_name) {
  TProject* project = FindProject(def, project_name);
  if (project == nullptr) return false;
  for (const ProjectProperty& p : project->Properties()) {
    if (p.table == nullptr) continue;
    p.table->PutSubFlag(p.flags);
    p.table->PutSubSchemaAccessLevel(p.access);
  }
  // Two sets decide which tables go. If the chosen project lists A, another lists A and B, and C
  // is in no project, then kept is {A}, listed is {A, B}, and B alone is freed; C stays.
  const std::set<TSubSchema*> kept(project->Tables().begin(), project->Tables().end());
  std::set<TSubSchema*> listed;
  core::tCollection* projects = def.Projects();
  for (int i = 0; i < projects->Count(); ++i)
    for (TSubSchema* t : static_cast<TProject*>(projects->At(i))->Tables()) listed.insert(t);
  TSubSchemasCollection& tables = def.Tables();
  // Runs from the end so that removing an entry does not shift those still to be visited.
  for (int i = tables.Count() - 1; i >= 0; --i) {
    TSubSchema* t = tables.Table(i);
    if (listed.count(t) != 0 && kept.count(t) == 0) tables.AtFree(i);
  }
  // The other projects' lists still point to tables freed above, so they must go before anything
  // walks them again.
  def.DropProjects();

  // Use is gathered from the surviving tables, so a schema field shared by a freed table and a
  // kept one stays.
  std::set<tpSchemaField*> used;
  for (int i = 0; i < tables.Count(); ++i) {
    TSubSchema* t = tables.Table(i);
    for (int k = 0; k < t->GetFieldsNumber(); ++k)
      if (tpSubSchemaField* f = t->FindFieldIndexSub(k)) used.insert(f->SchemaField());
  }
  TFieldsCollection& fields = def.Fields();
  for (int i = fields.Count() - 1; i >= 0; --i)
    if (used.count(fields.Field(i)) == 0) fields.AtFree(i);
  // Runs on the narrowed tables and fields. A false result from here comes after the description
  // has already been changed.
  return def.ConstrAliases();
}

// The copy shares the source's schema field pointer. A caller copying into another description
// must point it at that description's own field, as CopyDescription does.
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

namespace dblayer {

void tCProject::AddTable(std::string_view name) {
  const std::string text(name);
  // The binary search relies on the list being sorted, and inserting at the place found keeps it
  // so: "B" added to {"A", "C"} goes before "C", and a second "B" finds the first and is dropped.
  auto at = std::lower_bound(tables_.begin(), tables_.end(), text);
  if (at == tables_.end() || *at != text) tables_.insert(at, text);
}

namespace {

// A new schema field of the source's class with its values; null when the name is taken.
tpSchemaField* CopySchemaField(const tpSchemaField& f, TSchemaDef& target) {
  // The static casts further down rely on this choice: the class made here has to match the class
  // of the source field.
  tpSchemaField* copy = nullptr;
  switch (f.GetFieldSpec()) {
    case 1: copy = new TpSchemaSpecField(&target); break;
    case 2: copy = new TpSchemaDiapField(&target); break;
    case 3: copy = new TpSchemaRealField(&target); break;
    default: copy = new tpSchemaField(&target); break;
  }
  copy->PutFieldType(f.GetFieldType());
  copy->PutFieldTitle(f.GetFieldTitle());
  copy->PutFieldVisual(f.GetFieldVisual());
  copy->PutFieldSize(f.GetFieldSize());
  copy->PutFieldPicture(f.GetFieldPicture());
  if (const auto* spec = dynamic_cast<const TpSchemaSpecField*>(&f))
    static_cast<TpSchemaSpecField*>(copy)->PutCharacteristic(spec->GetCharacteristic());
  if (const auto* range = dynamic_cast<const TpSchemaDiapField*>(&f)) {
    auto* r = static_cast<TpSchemaDiapField*>(copy);
    // Each bound is optional; one the source lacks is left unset in the copy.
    if (range->GetFieldLow()) r->PutFieldLow(*range->GetFieldLow());
    if (range->GetFieldHigh()) r->PutFieldHigh(*range->GetFieldHigh());
  }
  if (const auto* real = dynamic_cast<const TpSchemaRealField*>(&f))
    static_cast<TpSchemaRealField*>(copy)->PutFieldDecimals(real->GetFieldDecimals());
  copy->SetOwner(nullptr);  // named outside the collection, then inserted
  copy->PutFieldName(f.GetFieldName());
  copy->SetOwner(&target);
  // A negative result means the collection did not take the field, so it is disposed of here.
  if (target.Fields().Insert(copy) < 0) {
    core::DisposeObject(copy);
    return nullptr;
  }
  return copy;
}

// Schema fields are copied first because the table fields then look them up in the target by name.
// The stop flag concerns schema fields alone, and stopping leaves the target partly filled.
bool CopyDescription(const TSchemaDef& source, TSchemaDef& target, bool stop_on_failure) {
  for (int i = 0; i < source.GetFieldsNumber(); ++i)
    if (CopySchemaField(*source.FindFieldIndex(i), target) == nullptr && stop_on_failure)
      return false;
  for (int i = 0; i < source.GetSubSchemasNumber(); ++i) {
    const TSubSchema& t = *source.FindSubSchemaIndex(i);
    auto* copy = new TSubSchema(&target);
    for (int k = 0; k < t.GetFieldsNumber(); ++k) {
      const tpSubSchemaField& f = *t.FindFieldIndexSub(k);
      tpSubSchemaField* field = CopySubSchFld(f);
      // Moves the copied table field from the source's schema field to the target's field of the
      // same name. Without this the copy would keep pointing into the source description. The
      // pointer is null when the source has none or the name is not in the target.
      field->SetSchemaField(
          f.SchemaField() ? target.FindFieldAddr(f.SchemaField()->GetFieldName()) : nullptr);
      copy->AddField(field);
    }
    copy->PutSubSchemaName(t.GetSubSchemaName());
    copy->PutMaxDataNum(t.GetMaxDataNum());
    copy->PutSubSchemaPath(t.GetSubSchemaPath());
    copy->PutSubSchemaTitle(t.GetSubSchemaTitle());
    copy->PutSubSchemaKind(t.GetSubSchemaKind());
    copy->PutSubSchemaAccessLevel(t.GetSubSchemaAccessLevel());
    copy->PutProtectLevel(t.GetProtectLevel());
    if (t.GetProtectLevel() != 0) copy->PutSubSchCryptoKey(t.GetSubSchCryptoKey());
    copy->PutSubFlag(t.GetSubFlag());
    copy->PutModeOpen(t.GetModeOpen());
    copy->PutStoredFlags(t.StoredFlags());
    copy->PutFurtherByte(t.GetFurtherByte());
    // A table that is refused is dropped and the copying goes on, even with stop_on_failure set.
    if (target.Tables().Insert(copy) < 0) core::DisposeObject(copy);
  }
  target.PutDataBaseName(source.GetDataBaseName());
  target.PutDataBaseTitle(source.GetDataBaseTitle());
  target.PutDataBasePath(source.GetDataBasePath());
  target.PutStoredFlags(source.StoredFlags());
  target.PutFurtherValue(source.GetFurtherValue());
  target.PutDBCryptoKey(source.GetDBCryptoKey());
  target.PutExtension(source.GetExtension());
  return true;
}

}  // namespace

// A schema field that cannot be copied is passed over here. Projects are carried over by table
// name instead of by pointer, so the result does not depend on the source's table objects.
void GetConfiguration(TcSchemaDef& target, const TSchemaDef& source) {
  CopyDescription(source, target, false);
  target.ConstrAliases();
  core::tCollection* projects = source.Projects();
  if (projects == nullptr) return;
  for (int i = 0; i < projects->Count(); ++i) {
    auto* p = static_cast<TProject*>(projects->At(i));
    auto* c = new tCProject(p->Name());
    for (TSubSchema* t : p->Tables())
      if (t != nullptr) c->AddTable(t->GetSubSchemaName());
    for (const ProjectProperty& prop : p->Properties()) {
      tCProject::Property item;
      if (prop.table != nullptr) item.table.Assign(prop.table->GetSubSchemaName());
      item.flags = prop.flags;
      item.access = prop.access;
      c->Properties().push_back(item);
    }
    target.ConfigProjects().emplace_back(c);
  }
}

// The table names are resolved against the target, so the description has to be copied before the
// projects are built.
bool PutProject(const TcSchemaDef& source, TSchemaDef& target) {
  if (!CopyDescription(source, target, true)) return false;
  for (const core::Owned<tCProject>& c : source.ConfigProjects()) {
    {
      auto* p = new TProject(c->Name());
      for (const std::string& name : c->Tables()) {
        TSubSchema* t = target.FindSubSchemaAddr(name);
        // Unknown names are skipped, and two names that lead to the same table list it once.
        if (t != nullptr && std::find(p->Tables().begin(), p->Tables().end(), t) == p->Tables().end())
          p->Tables().push_back(t);
      }
      for (const tCProject::Property& item : c->Properties()) {
        TSubSchema* t = target.FindSubSchemaAddr(item.table.view());
        if (t == nullptr) break;
        p->Properties().push_back({t, item.flags, item.access});
      }
      target.AddProject(p);
    }
  }
  return target.ConstrAliases();
}

}  // namespace dblayer
