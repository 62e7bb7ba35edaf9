// The request the dialogs' value lists run: a root over the list's table. The requests
// library puts its maker into the dialogs' seam when it starts and takes it out at its end.
#include <cstdlib>

#include "dialogs/dialogs.h"
#include "requests/req_api.h"

namespace requests {

namespace {

class tRootListRequest : public dialogs::tListRequest {
 public:
  explicit tRootListRequest(tRootReq* root) : root_(root) {}
  ~tRootListRequest() override {
    tRootReq* root = root_.release();
    core::DisposeObject(root);
  }

  std::string TableName() override {
    dblayer::TSubSchema* table = root_->GetTable();
    return table != nullptr ? std::string(table->GetSubSchemaName()) : std::string();
  }
  void Run(dblayer::tTable* table) override {
    root_->Setup();
    ExecRequest(root_.get(), table);
  }
  // Equality with the text of the field's value; the other kinds of link need the linked
  // window's records, which a value list does not give here.
  void AddCondition(std::string_view field, int operation, std::string_view text) override {
    if (operation != kOpEqual || field.empty()) return;
    dblayer::TSubSchema* table = root_->GetTable();
    const int n = table != nullptr ? FieldNumEx(table, field) : -1;
    if (n < 1) return;
    // The key's text as the field holds it: a number or a text.
    const uint8_t type = n <= table->GetFieldsNumber() ? dblayer::FieldType(table, n) & 0x7F : 1;
    tReqValue value;
    if (type >= dblayer::ftShortInt && type <= 18) {
      const std::string digits(text);
      char* end = nullptr;
      const long double number = std::strtold(digits.c_str(), &end);
      if (end == digits.c_str()) return;
      value = tReqValue::OfReal(number);
    } else if (type == dblayer::ftAsciz || type == dblayer::ftString || type == dblayer::ftMemo) {
      value = tReqValue::OfText(text);
    } else {
      return;
    }
    nNewRequest(root_.get(), kOpEqual, table->GetSubSchemaName(), {value}, field);
  }
  void Reset() override {}

 private:
  std::unique_ptr<tRootReq> root_;
};

dialogs::tRootRequestHook g_previous;
bool g_installed = false;

}  // namespace

dialogs::tListRequest* NewListRequest(dblayer::tTable* table) {
  dblayer::TSubSchema* description = dblayer::GetOwnTableDescr(table);
  if (description == nullptr) return nullptr;
  return new tRootListRequest(NewRootReq(description, kCodeAnd));
}

void InstallListRequests() {
  if (g_installed) return;
  g_previous = dialogs::RootRequestHook();
  dialogs::RootRequestHook() = [](dblayer::tTable* table) { return NewListRequest(table); };
  g_installed = true;
}

void RemoveListRequests() {
  if (!g_installed) return;
  dialogs::RootRequestHook() = g_previous;
  g_previous = nullptr;
  g_installed = false;
}

}  // namespace requests
