// Changes of a result-set field list's tree of tables, as its editor makes them: a linked table
// added under a table, a table deleted with everything that hangs under it.
#ifndef REQUESTS_RS_EDIT_H_
#define REQUESTS_RS_EDIT_H_

#include "dblayer/dblayer.h"
#include "requests/rs_list.h"

namespace requests {

// A new item under the list's item `owner`, reached from it by the path (taken over), put
// right after the owner; its index, or -1 for an owner the list does not hold.
int AddRSItem(tRSCollection* list, int owner, dblayer::PTransInfo path);
// Frees the item and, first, every item that hangs under it at any depth. The first item (the
// join's own table) is never deleted: false, nothing changed.
bool DeleteRSItem(tRSCollection* list, int index);

}  // namespace requests

#endif  // REQUESTS_RS_EDIT_H_
