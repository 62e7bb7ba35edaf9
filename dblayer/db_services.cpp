// The open databases of the program.
#include "dblayer/db_services.h"

#include <algorithm>
#include <vector>

namespace dblayer {

namespace {
// Keeps process-wide pointers to the open database descriptions and answers look-ups by name. The
// pointers are borrowed, so a description must be unregistered before its owner frees it.
std::vector<TSchemaDef*> g_open;
TSchemaDef* g_main = nullptr;
std::string g_stream_name;
TableHandlerCloser g_closer = nullptr;
}  // namespace

void RegisterOpenDatabase(TSchemaDef* def) {
  if (def != nullptr && std::find(g_open.begin(), g_open.end(), def) == g_open.end())
    g_open.push_back(def);
}

void UnregisterOpenDatabase(TSchemaDef* def) {
  std::erase(g_open, def);
  // The main database is dropped together with the list entry, otherwise MainDatabase would hand
  // out a pointer to a freed description.
  if (g_main == def) g_main = nullptr;
}

TSchemaDef* GetSubdDefFromName(std::string_view name) {
  const std::string wanted = FoldName(name.substr(0, 8));
  for (TSchemaDef* def : g_open)
    if (FoldName(def->GetDataBaseName()) == wanted) return def;
  return nullptr;
}

TSchemaDef* MainDatabase() {
  return g_main;
}

void SetMainDatabase(TSchemaDef* def) {
  g_main = def;
}

std::string& StreamDataBaseName() {
  return g_stream_name;
}

TableHandlerCloser SetTableHandlerCloser(TableHandlerCloser closer) {
  TableHandlerCloser old = g_closer;
  g_closer = closer;
  return old;
}

void CloseAllHandles() {
  if (g_closer == nullptr) return;
  // Iterates over a copy, so a closer that registers or unregisters a database cannot invalidate
  // the loop.
  for (TSchemaDef* def : std::vector<TSchemaDef*>(g_open))
    for (int i = 0; i < def->GetSubSchemasNumber(); ++i)
      if (TSubSchema* t = def->FindSubSchemaIndex(i)) g_closer(*t);
}

}  // namespace dblayer
