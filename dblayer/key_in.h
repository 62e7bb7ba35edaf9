// Projection by a group of fields: a table's selection keeps the records whose values of the
// fields occur in another table. One field of equal type and width is left to the engine's
// transfer along the field. Otherwise the other table's value groups are gathered in order and
// each record is looked up among them; the CRC prefilter first drops the records whose group
// CRC the other table has not got, so that most lookups are saved when few records match. The
// last field may be compared by its year only.
#ifndef DBLAYER_KEY_IN_H_
#define DBLAYER_KEY_IN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dblayer {

class TAZnTable;
class TTabSelect1;

struct tKeyInParams {
  bool by_year = false;       // the last field compared by its year
  bool no_prefilter = false;  // forbids the CRC prefilter
  std::string title;
  // Asked with the fraction done; false stops the projection with EUserInterrupt.
  bool (*progress)(double fraction, void* data) = nullptr;
  void* progress_data = nullptr;
};

// Field numbers of names separated by the character of code 0 (each cut to 10 characters);
// an unknown name gives 0 in its place.
std::vector<int16_t> BuildFieldsList(TTabSelect1* table, std::string_view names);

// Restricts A to the records whose fields of A occur as the fields of B in B. An empty B
// empties A. Refusals are logged EErrors naming what is wrong.
void TransferFields(TTabSelect1* a, TTabSelect1* b, const std::vector<int16_t>& fields_a,
                    const tKeyInParams* params, const std::vector<int16_t>& fields_b);
void SelectAliasKeyIn(TTabSelect1* a, TTabSelect1* b, std::string_view names_a,
                      const tKeyInParams& params, std::string_view names_b);
void SelectKeyIn(TTabSelect1* a, TTabSelect1* b, std::string_view names, const tKeyInParams& params);

// Equal types and, for types 1, 21 and 22, equal lengths.
bool CanDoTransfer(TTabSelect1* a, TTabSelect1* b, int field_a, int field_b);
// -1, 0, 1 by the years of two day numbers.
int CompYear(uint16_t a, uint16_t b);

// The table's selection becomes exactly the records of those numbers.
void RestrictToNumbers(TAZnTable* table, const std::vector<uint32_t>& numbers);

}  // namespace dblayer

#endif  // DBLAYER_KEY_IN_H_
