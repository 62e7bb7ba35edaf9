// The desk menu's limit of the project.
#include "dialogs_top/desk_menu_limit.h"

#include "dialogs/dialogs.h"

namespace dialogs_top {

bool GetDeskMenuLimit(requests::tLimitReq*& limit) {
  // Cleared first, so each false return leaves the caller a null limit and only success hands over
  // a new object.
  limit = nullptr;
  dblayer::tASubd* db = dblayer::GetMainSUBD();
  dblayer::TSubSchema* table =
      db != nullptr && db->Schema() != nullptr ? db->Schema()->FindSubSchemaAddr(dialogs::kDeskMenuTable) : nullptr;
  if (table == nullptr) return false;
  std::string code;
  if (!dialogs::GetProjectCode(code) || code.empty()) return false;
  const int field = table->FindField(dialogs::kDeskMenuCodeField);
  if (field <= 0) return false;
  // The value is the code's bytes with their count and no terminator: a two-character code passes
  // a length of 2.
  limit = new requests::tLimitReq(
      requests::kOpCodeFirst, field,
      requests::NewVLimit(0, dblayer::ftCode, uint32_t(code.size()), code.data()));
  return true;
}

}  // namespace dialogs_top
