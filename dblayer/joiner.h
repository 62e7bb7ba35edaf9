// A joined result built step by step: from a start table, further tables are joined on by
// link fields, each onto the table joined last, and read access opened at the end to chosen
// fields. The joiner owns every table given to it.
#ifndef DBLAYER_JOINER_H_
#define DBLAYER_JOINER_H_

#include <string>
#include <string_view>
#include <vector>

#include "dblayer/db_errors.h"
#include "dblayer/join_result.h"

namespace dblayer {

class tJoiner : public core::tSObject {
  VT_CLASS(tJoiner)
 public:
  // Takes over the start table; none raises the logged EError.
  explicit tJoiner(TAZnTable* start);
  ~tJoiner() override;

  // Joins the table (taken over) on the last table's `link` field to its `target` field.
  // With `duplicate`, a table already joined is joined again as an independent copy.
  void AddTable(TAZnTable* table, std::string_view link, bool duplicate, std::string_view target) {
    AddTableEx(table, link, duplicate, false, target);
  }
  // `outer` keeps the rows so far that find no partner.
  void AddTableEx(TAZnTable* table, std::string_view link, bool duplicate, bool outer,
                  std::string_view target);
  // Joins along the link path, each step's table onto the one before (inner for the first
  // step, `outer` for the later ones); the final step's table is `last` (taken over) when
  // given, else a new table of the main database.
  void AddTransInfoEx(const tTransInfo* path, TAZnTable* last, bool outer);
  // A member becomes the table the next join starts from.
  void SetLastTable(TAZnTable* table);
  void ResetLastTable() { last_ = start_; }
  TAZnTable* LastTable() const { return last_; }
  // `destination` gets the field's position in the access record when access opens.
  void AddField(int* destination, TAZnTable* table, std::string_view name);
  // The joined result; before any join, one over the start table alone.
  tJoinResult* JoinResult();
  void OpenAccess();
  bool Built() const { return built_; }
  void SetMode(int mode) { mode_ = mode; }

 private:
  struct tAccessField {
    int* destination;
    TAZnTable* table;
    std::string name;
  };
  TAZnTable* Member(engine::tTableHandle handle) const;

  tJoinResult* result_ = nullptr;
  TAZnTable* start_ = nullptr;
  TAZnTable* last_ = nullptr;
  std::vector<TAZnTable*> tables_;
  // Members on engine handles of their own, closed once the members are gone.
  std::vector<engine::tTableHandle> duplicates_;
  std::vector<tAccessField> fields_;
  bool built_ = false;
  int mode_ = 0;
};

}  // namespace dblayer

#endif  // DBLAYER_JOINER_H_
