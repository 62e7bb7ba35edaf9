// Changes of a result-set field list's tree of tables.
#include "requests/rs_edit.h"

namespace requests {

int AddRSItem(tRSCollection* list, int owner, dblayer::PTransInfo path) {
  if (list == nullptr || owner < 0 || owner >= list->Count()) return -1;
  core::Owned<tRSItem> item(new tRSItem());
  item->SetOwnerItem(list->Item(owner));
  item->SetPath(std::move(path));
  list->AtInsert(owner + 1, item.get());
  (void)item.release();
  return owner + 1;
}

bool DeleteRSItem(tRSCollection* list, int index) {
  if (list == nullptr || index <= 0 || index >= list->Count()) return false;
  tRSItem* doomed = list->Item(index);
  // Depth first: an item's own subordinates go before it, so no item is left whose owner is
  // gone.
  for (;;) {
    int child = -1;
    for (int i = 0; i < list->Count() && child < 0; ++i)
      if (list->Item(i)->OwnerItem() == doomed) child = i;
    if (child < 0) break;
    DeleteRSItem(list, child);
  }
  list->AtFree(list->IndexOf(doomed));
  return true;
}

}  // namespace requests
