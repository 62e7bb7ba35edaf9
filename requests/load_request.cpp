// Loading a stored request from a resource file of objects named "FILE - NAME".
#include "core/core.h"
#include "requests/req_api.h"

namespace requests {

namespace {

std::string Trim(std::string_view text) {
  // Just the blank character is cut, so a tab stays. Text made up of blanks gives an empty string,
  // which LoadRequest treats the same as a part that was not given.
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// A name with a drive, a share or a leading separator stands by itself.
bool IsAbsolute(const std::string& name) {
  // "\\srv\a.res", "/a.res" and "C:a.res" all count as absolute; "sub\a.res" does not and gets the
  // database folder in front.
  return (!name.empty() && (name[0] == '\\' || name[0] == '/')) ||
         (name.size() > 1 && name[1] == ':');
}

// Without a main database the folder is empty, and LoadRequest then uses the relative name
// unchanged.
std::string DatabaseFolder() {
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  return db != nullptr ? std::string(db->Schema()->GetDataBasePath()) : std::string();
}

}  // namespace

bool TransferToTable(tRequest* request, dblayer::TSubSchema* table) {
  if (request == nullptr || table == nullptr) return false;
  request->TransferToTable(table);
  request->Setup();
  return !request->Invalid();
}

tRootReq* CheckLoadResult(core::tSObject* object, std::string_view table_name,
                          std::string_view request_name) {
  // Ownership is taken before the first check, so a refusal that raises also disposes the object.
  // The lines after each RaiseLogged rely on it not returning.
  core::Owned<core::tSObject> owned(object);
  auto* root = dynamic_cast<tRootReq*>(owned.get());
  const std::string name(request_name);
  if (root != nullptr) root->ValidateRequest();
  if (root == nullptr || root->Invalid())
    core::RaiseLogged(core::Format("Не удается загрузить запрос.\r\rзапрос: \"%s\"", name.c_str()));
  // An empty table name leaves the request on the table it was stored with.
  if (!table_name.empty()) {
    dblayer::TSubSchema* table = dblayer::GetTableDescr(
        root->GetTable() != nullptr ? dblayer::GetOwnDataBase(root->GetTable()) : nullptr,
        table_name);
    // The descriptions are compared by address, and a request already on the wanted table is not
    // set up again. If no description is found for a request that has a table, TransferToTable
    // gets null and returns false, which ends in the same refusal.
    if (table != root->GetTable() && !TransferToTable(root, table))
      core::RaiseLogged(core::Format(
          "Запрос не может быть использован для таблицы.\r\rзапрос: \"%s\"\rтаблица: \"%s\"",
          name.c_str(), std::string(table_name).c_str()));
  }
  owned.release();
  return root;
}

tRootReq* LoadRequest(std::string_view table_name, std::string_view text) {
  // The first " - " splits, so "Sales - By day - new" gives the file "Sales" and the name "By day
  // - new". A hyphen without blanks around it stays part of the file name.
  const size_t dash = text.find(" - ");
  std::string file = Trim(dash == std::string_view::npos ? text : text.substr(0, dash));
  const std::string name = dash == std::string_view::npos ? std::string() : Trim(text.substr(dash + 3));
  if (file.empty()) core::RaiseLogged("Не задано имя файла запросов.\rОбратитесь к администратору.");
  if (!IsAbsolute(file)) {
    std::string folder = DatabaseFolder();
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    file = folder + file;
  }
  const std::string shown_name = name.empty() ? "(имя запроса не задано)" : name;
  if (!core::FileExists(file))
    core::RaiseLogged(core::Format(
        "Файл запросов не найден.\rОбратитесь к администратору.\r\rФайл: \"%s\".\rЗапрос: \"%s\".",
        file.c_str(), shown_name.c_str()));
  core::Owned<core::tResourceFile> resources(
      new core::tResourceFile(new core::tDosStream(file, core::kOpenReadShareAll)));
  if (name.empty() || !resources->Exist(name))
    core::RaiseLogged(core::Format(
        "В файле ресурсов не найден запрос с указанным именем.\rОбратитесь к администратору.\r\r"
        "Файл: \"%s\".\rЗапрос: \"%s\".",
        file.c_str(), shown_name.c_str()));
  return CheckLoadResult(resources->Get(name), table_name, name);
}

tRootReq* LoadRequestRF(core::ModuleHandle module, std::string_view table_name,
                        std::string_view name) {
  // A missing resource raises in the core's words. The program's resources hold its own
  // requests, which serve whoever is logged in.
  core::tSObject* object = nullptr;
  {
    // The marker covers the reading alone; its scope closes before the result is checked.
    tProgramRequestLoading own;
    object = core::Get(module, name, true);
  }
  return CheckLoadResult(object, table_name, name);
}

}  // namespace requests
