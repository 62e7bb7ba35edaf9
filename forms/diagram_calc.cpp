// Computing a diagram into display settings: every value cell's request narrowed by up to four
// restrictions on the same table, formulas over the values in up to three passes, hidden series
// and empty trailing positions dropped.
#include <algorithm>
#include <array>
#include <vector>

#include "core/exceptions.h"
#include "core/owned.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "forms/diagram.h"
#include "forms/ext_expr_calc.h"
#include "forms/proc_lang.h"
#include "forms/reals.h"
#include "requests/requests.h"

namespace forms {

namespace {

// Turns a diagram into a table of numbers ready for display. CalcForm asks for the parameters,
// runs the common restriction, reads the heading cells into a Calculation and then walks the value
// cells, up to three times when formulas are present. Aggregates come from FieldResult, which
// hands its restrictions to the request layer through the file-wide slots and a temporary hook.
// Each value goes both into the result and into a memory record, from which the formulas take
// their operands. The state decides at the end whether the result is returned or a message is
// shown.
constexpr uint16_t kMbErrorOk = 0x0402;
constexpr uint8_t kExtendedType = 18;

// kRunning means that nothing has gone wrong yet; the loops of CalcForm go on only in this state,
// and its closing step turns every other one into a message and a null result.
enum State : int { kRunning = 0, kUnknown = 1, kNothing = 2, kNotComputed = 3, kCancelled = 4 };

// The restrictions a running request's tables are narrowed by: series, column, common, outside.
std::array<dblayer::tSAB*, 4> g_slots{};

// The range takes in both 13, the type of a count, and 18, the type of a formula.
bool IsNumber(uint8_t type) { return type >= 9 && type <= 18; }

// A table of a running request: all its records, narrowed by every slot on a table of the same
// name; null (the whole table) when narrowing fails.
dblayer::tSAB* fSDFReqFilter(core::TObject* object) {
  // This set belongs to the function until it is returned, so a failed narrowing has to dispose of
  // it.
  dblayer::tSAB* all = dblayer::GetRecRelTable(object);
  if (all == nullptr) return nullptr;
  const std::string name = dblayer::GetName(object);
  for (dblayer::tSAB* slot : g_slots) {
    // A slot on another table says nothing about this one and is skipped.
    if (slot == nullptr || dblayer::GetName(slot) != name) continue;
    bool narrowed = false;
    try {
      // The set is narrowed in place. A null answer and an exception are treated alike, as a
      // failure.
      narrowed = all->LogicOper(engine::kLogicAnd, slot) != nullptr;
    } catch (const std::exception&) {
      narrowed = false;
    }
    if (!narrowed) {
      core::DisposeObject(all);
      return nullptr;
    }
  }
  return all;
}

// Fills the slots and installs the filter for one request; the slots are cleared and the
// previous hook put back however the request ends.
class ScopedDiagramFilter {
 public:
  // Members are initialised in the order they are declared, so the slots are filled before the
  // hook that reads them is installed. The destructor goes the other way: first the hook, then the
  // slots.
  explicit ScopedDiagramFilter(const std::array<dblayer::tSAB*, 4>& slots)
      : previous_slots_(std::exchange(g_slots, slots)), previous_hook_(dblayer::SetSABHook(fSDFReqFilter)) {}
  ~ScopedDiagramFilter() {
    dblayer::SetSABHook(previous_hook_);
    g_slots = previous_slots_;
  }
  // A copy would put the hook and the slots back a second time.
  ScopedDiagramFilter(const ScopedDiagramFilter&) = delete;
  ScopedDiagramFilter& operator=(const ScopedDiagramFilter&) = delete;

 private:
  std::array<dblayer::tSAB*, 4> previous_slots_;
  dblayer::tSABHook previous_hook_;
};

// The request's result under the slots. The request layer reads its root table without the
// hook, so a result is narrowed here as the hook would have narrowed it.
requests::SetPtr RestrictedResult(requests::tRequest* request, const std::array<dblayer::tSAB*, 4>& slots) {
  requests::SetPtr result;
  {
    // The inner block ends the filter before the result is narrowed, so the slots and the hook are
    // already restored by then, also when the request throws.
    ScopedDiagramFilter filter(slots);
    result = requests::GetReqResult(request);
  }
  // A null result is passed on for the caller to judge: CalcForm gives up when it is the common
  // restriction, while FieldResult goes on to a value read from zero bytes.
  if (result == nullptr) return result;
  const std::string name = dblayer::GetName(result.get());
  for (dblayer::tSAB* slot : slots) {
    // Intersecting twice with the same slot changes nothing, so this does no harm to a result that
    // was already narrowed. Records 1, 2, 3 under a slot holding 2, 3, 4 leave 2, 3.
    if (slot != nullptr && dblayer::GetName(slot) == name) result->LogicOper(engine::kLogicAnd, slot);
  }
  return result;
}

// The working state of one CalcForm run. It owns the heading requests and the common result, while
// `outside` stays the caller's. Copying is ruled out because two copies would free the same
// requests.
struct Calculation {
  explicit Calculation(dblayer::tSAB* outside_selection) : outside(outside_selection) {}
  Calculation(const Calculation&) = delete;
  Calculation& operator=(const Calculation&) = delete;

  dblayer::tSAB* outside;
  std::array<core::Owned<requests::tRootReq>, kDiagramMaxSeries> series{};
  std::array<bool, kDiagramMaxSeries> hidden{};
  std::array<core::Owned<requests::tRootReq>, kDiagramMaxPositions> positions{};
  // Marks a value as final, so later passes skip it; a formula gets the mark only in the third
  // pass.
  std::array<std::array<bool, kDiagramMaxPositions>, kDiagramMaxSeries> done{};
  requests::SetPtr common;
  int state = kRunning;

  ~Calculation() {
    for (auto* table : {&series, &positions}) {
      for (auto& request : *table) Free(request);
    }
  }
  static void Free(core::Owned<requests::tRootReq>& request) {
    // Released first, so that the request goes through FreeReqHandle and the wrapper's own
    // destructor finds nothing left to free.
    requests::tRequest* r = request.release();
    if (r != nullptr) {
      try {
        requests::FreeReqHandle(r);
      } catch (...) {
        // The request's own free logs its failures.
      }
    }
  }
  static void Replace(core::Owned<requests::tRootReq>& slot, requests::tRootReq* request) {
    // The former request is freed before the new one is taken, so the two must not be the same
    // object.
    Free(slot);
    slot.reset(request);
  }

  // The cell of series `s` at position `p` (0-based).
  tShowValue FieldResult(const tAElField& cell, size_t s, size_t p) {
    std::array<dblayer::tSAB*, 4> slots{};
    // Declared out here because the slots hold bare pointers into these results, which must live
    // until RestrictedResult returns.
    requests::SetPtr series_result, column_result;
    // The heading requests run before the filter is installed, so the slots of this cell do not
    // narrow them.
    if ((cell.flags & kUseSeries) != 0 && series[s] != nullptr) {
      series_result = requests::GetReqResult(series[s].get());
      slots[0] = series_result.get();
    }
    if ((cell.flags & kUseColumn) != 0 && positions[p] != nullptr) {
      column_result = requests::GetReqResult(positions[p].get());
      slots[1] = column_result.get();
    }
    if ((cell.flags & kUseCommon) != 0) slots[2] = common.get();
    if ((cell.flags & kUseOutside) != 0) slots[3] = outside;
    requests::SetPtr result = RestrictedResult(cell.Request(), slots);
    dblayer::TSubSchema* table = cell.Request() != nullptr ? cell.Request()->GetTable() : nullptr;
    // The field number is -1 without a table or a field name. A count can do without it and is
    // given field 1 below.
    const int field = table != nullptr && !cell.field.empty() ? dblayer::FieldNum(table, cell.field) : -1;
    const uint8_t field_type = field > 0 ? dblayer::FieldType(table, field) : 0;
    const uint8_t type = cell.kind == fkCount ? dblayer::FieldFunType(13, fkCount) : dblayer::FieldFunType(field_type, cell.kind);
    std::vector<uint8_t> buffer;
    // With no records or no known field the aggregate is not run, and the buffer stays empty.
    if (result != nullptr && result->ItemNum() > 0 && (field > 0 || cell.kind == fkCount))
      dblayer::FieldFun(result.get(), field > 0 ? field : 1, cell.kind, buffer);
    // Fills up with zeros to at least 16 bytes, more than the 10 of the largest real, so the
    // conversion below has enough to read even when no aggregate was run. A longer buffer keeps
    // its length.
    buffer.resize(std::max<size_t>(buffer.size(), 16), 0);
    // The display file keeps the value as a 10-byte real, which holds a sum of whole numbers
    // past 32 bits, and the type of a whole number (13) the chart viewer has always read there.
    const uint8_t shown = type == dblayer::ftComp && cell.kind == fkSum ? uint8_t{dblayer::ftLongInt} : type;
    return {NumberOfFieldType(type, buffer.data()), shown};
  }
};

// Drops the hidden series and the empty trailing positions; null when nothing remains.
std::unique_ptr<tShowRes> DeleteTempSeries(std::unique_ptr<tShowRes> result, const std::array<bool, kDiagramMaxSeries>& hidden) {
  std::vector<size_t> kept;
  for (size_t s = 0; s < result->series; ++s) {
    if (!hidden[s]) kept.push_back(s);
  }
  size_t positions = result->positions;
  // Works back from the end and stops at the first position with a label or a number in a series
  // that is kept. Labels "A", "", "B", "" with no number in the fourth position leave three; the
  // empty second one stays, so that later positions do not move. Numbers in hidden series do not
  // hold a position.
  while (positions > 0 && result->position_names[positions - 1].empty()) {
    bool numbered = false;
    for (size_t s : kept) numbered = numbered || IsNumber(result->values[s][positions - 1].type);
    if (numbered) break;
    --positions;
  }
  // With nothing to drop, the same object goes back uncopied.
  if (kept.size() == result->series && positions == result->positions) return result;
  if (kept.empty() || positions == 0) return nullptr;
  // The smaller table is a new object filled field by field, so a field added to tShowRes has to
  // be copied here as well.
  auto shorter = std::make_unique<tShowRes>(result->kind, static_cast<uint8_t>(kept.size()), static_cast<uint8_t>(positions), "");
  shorter->file_name = result->file_name;
  shorter->title = result->title;
  shorter->category_axis = result->category_axis;
  shorter->value_axis = result->value_axis;
  for (size_t i = 0; i < kept.size(); ++i) {
    shorter->series_names[i] = result->series_names[kept[i]];
    shorter->options[i] = result->options[kept[i]];
    for (size_t p = 0; p < positions; ++p) shorter->values[i][p] = result->values[kept[i]][p];
  }
  for (size_t p = 0; p < positions; ++p) shorter->position_names[p] = result->position_names[p];
  return shorter;
}

}  // namespace

dblayer::TSubSchema* FirstTable() {
  dblayer::tASubd* db = dblayer::GetMainDataBase();
  if (db == nullptr) return nullptr;
  dblayer::TSubSchema* first = nullptr;
  dblayer::ForEachTableDescr(
      db,
      [](dblayer::TSubSchema* table, void* found) {
        auto** out = static_cast<dblayer::TSubSchema**>(found);
        // The walk goes on after a match; the null test is what keeps the first table from being
        // overwritten.
        if (*out == nullptr && (dblayer::GetFlags(table) & 0x0001) != 0) *out = table;
      },
      &first);
  return first;
}

requests::tRootReq* MakeNilReq(dblayer::TSubSchema* table, tElForm* form) {
  if (table == nullptr) return nullptr;
  requests::tRootReq* root = requests::NewRootReq(table, requests::kCodeAnd);
  // The request keeps the form's address for its parameters, so it must not outlive the form.
  if (root != nullptr) root->SetGParam({&tElForm::ParamFI, form});
  return root;
}

// The preparation and the calculation each have their own try block, since they treat errors
// differently: an exception in the first is shown and passed on, while the second passes on only a
// formula's error.
std::unique_ptr<tShowRes> CalcForm(tDiagram& diagram, dblayer::tSAB* outside) {
  Calculation c(outside);
  dblayer::tMemRecord* params = diagram.ParamRecord();
  // Asked before anything is built, so a cancelled question returns null with no message.
  if (params != nullptr && params->FieldNum() > 0 && !requests::EnterUserParam(params, diagram.title)) return nullptr;

  std::unique_ptr<tShowRes> result;
  std::string failed_cell;
  // Declared before `calc`, which is built on this record, so that the calculator is destroyed
  // first.
  std::unique_ptr<dblayer::tMemRecord> record;
  std::unique_ptr<tExtExprCalc> calc;
  core::Owned<core::tProgress> progress;
  const bool empty = diagram.max_row == 0 || diagram.max_column == 0;
  // The heading row is not a series: a highest row of 6 gives 5 series. The bounds keep the count
  // within the fixed arrays.
  const int series_count = std::min<int>(kDiagramMaxSeries, std::max<int>(0, diagram.max_row - 1));
  const int position_count = std::min<int>(kDiagramMaxPositions, std::max<int>(0, diagram.max_column - 1));
  // Ends the progress window and shows the state's message; a formula's error passes on after
  // this clean-up.
  auto finish = [&]() {
    // The progress window is closed before a message box can open.
    if (progress) {
      progress->UpdateRatio(1.0f);
      progress.reset();
    }
    // An empty grid reports that nothing is filled in, whatever state was set before.
    if (empty) c.state = kNothing;
    if (c.state == kRunning) return;
    result.reset();
    switch (c.state) {
      case kNothing:
        core::MessageBox("Должна быть заполнена для визуализации хотя бы одна ПОЗИЦИЯ хотя бы одной СЕРИИ!", kMbErrorOk);
        break;
      case kNotComputed: core::MessageBox("Невозможно вычислить поле " + failed_cell + "!", kMbErrorOk); break;
      case kCancelled: core::MessageBox("Вычисление прервано пользователем!", kMbErrorOk); break;
      default: core::MessageBox("Неизвестная ошибка!", kMbErrorOk); break;
    }
  };
  // Too large a grid is refused as a whole, not cut: a highest row of 52 means 51 series and ends
  // in the unknown error.
  if (empty || diagram.max_row - 1 > kDiagramMaxSeries || diagram.max_column - 1 > kDiagramMaxPositions) {
    if (!empty) c.state = kUnknown;
    finish();
    return nullptr;
  }
  try {
    tDiagramData& data = diagram.Data();
    if (data.Request() != nullptr) {
      // The request is run on a copy, which is freed as soon as its result is taken. Only the
      // outside selection narrows it.
      core::Owned<requests::tRootReq> common(requests::CopyReq(data.Request()));
      std::array<dblayer::tSAB*, 4> slots{};
      slots[3] = outside;
      c.common = RestrictedResult(common.get(), slots);
      Calculation::Free(common);
      if (c.common == nullptr) c.state = kUnknown;
    }
    dblayer::TSubSchema* first = FirstTable();
    // Every series and position starts with an empty request on the first table; a heading cell
    // with a request of its own replaces it further down.
    for (int s = 0; s < series_count; ++s) {
      c.done[static_cast<size_t>(s)].fill(false);
      Calculation::Replace(c.series[static_cast<size_t>(s)], MakeNilReq(first, &diagram));
    }
    for (int p = 0; p < position_count; ++p) Calculation::Replace(c.positions[static_cast<size_t>(p)], MakeNilReq(first, &diagram));

    record = diagram.MakeRecord();
    // No field in the record means no value cell, hence nothing to draw.
    if (c.state == kRunning && record->FieldNum() == 0) c.state = kNothing;
    if (c.state == kRunning) {
      // The fields are all added by now, and the calculator and every SetField below need the
      // allocated record.
      record->AllocateRecord();
      calc = BuildNumCalculator(record.get());
      result = std::make_unique<tShowRes>(data.kind, static_cast<uint8_t>(series_count), static_cast<uint8_t>(position_count), "");
      result->file_name.clear();
      result->title = data.title;
      result->category_axis = data.category_axis;
      result->value_axis = data.value_axis;
      // Headings.
      for (int i = 0; i < diagram.Definitions().Count() && c.state == kRunning; ++i) {
        const tFldDef d = diagram.Definitions().At(i);
        // Equal on both sides for the corner cell and for every value cell, so only true headings
        // go on.
        if ((d.row == 1) == (d.column == 1)) continue;
        if (d.row == 1 && d.column - 2 >= position_count) continue;
        if (d.column == 1 && d.row - 2 >= series_count) continue;
        std::unique_ptr<tAElField> cell = diagram.GetFld(d.row, d.column);
        // A definition whose cell cannot be fetched ends the whole calculation.
        if (!cell) {
          c.state = kUnknown;
          break;
        }
        requests::tRootReq* copy = cell->Request() != nullptr ? requests::CopyReq(cell->Request()) : nullptr;
        if (d.row == 1) {
          const auto p = static_cast<size_t>(d.column - 2);
          result->position_names[p] = cell->text;
          if (copy != nullptr) Calculation::Replace(c.positions[p], copy);
        } else {
          const auto s = static_cast<size_t>(d.row - 2);
          result->series_names[s] = cell->text;
          // Splits the packed number: 32 gives comparison 3 and 2 decimals.
          result->options[s] = {static_cast<uint8_t>(cell->decimals / 10 % 10), static_cast<uint8_t>(cell->decimals % 10)};
          if (copy != nullptr) Calculation::Replace(c.series[s], copy);
          // A hidden series is still calculated, because formulas may use its values;
          // DeleteTempSeries drops it at the end.
          c.hidden[s] = (cell->flags & kSeriesHidden) != 0;
        }
      }
    }
    if (c.state == kRunning) progress.reset(core::CreateProgressWindowDef("Подождите", "Вычисление значений полей диаграммы"));
  } catch (const std::exception&) {
    // The closing step shows the message and shuts the window before the exception goes on to the
    // caller.
    c.state = kUnknown;
    finish();
    throw;
  }

  try {
    const int count = diagram.Definitions().Count();
    bool complete = false;
    // Aggregates are final after the first pass, so a diagram without formulas stops there.
    // Formulas are worked out again in each pass, because one may use a cell defined after it. If
    // X uses Y, Y uses V, and they are defined in that order, the first pass sets V, the second
    // gets Y right and the third X.
    for (int pass = 1; pass <= 3 && c.state == kRunning && !complete; ++pass) {
      for (int i = 0; i < count && c.state == kRunning; ++i) {
        const tFldDef d = diagram.Definitions().At(i);
        // For a heading the subtraction wraps to a huge index; `field` is -1 there and is tested
        // first, so the arrays are not touched.
        const size_t s = static_cast<size_t>(d.row - 2), p = static_cast<size_t>(d.column - 2);
        const std::string name = FieldNameFromIndex(d.column, d.row);
        const int field = d.row > 1 && d.column > 1 ? record->FieldFromName(name) : -1;
        if (field > 0 && s < static_cast<size_t>(series_count) && p < static_cast<size_t>(position_count) && !c.done[s][p]) {
          std::unique_ptr<tAElField> cell = diagram.GetFld(d.row, d.column);
          if (!cell) {
            c.state = kUnknown;
            break;
          }
          tShowValue v;
          if (cell->kind == fkFormula) {
            // Operands come from the record as it stands, so values worked out earlier in the same
            // pass already count.
            v = {CalcNum(*calc, cell->text), kExtendedType};
            if (pass == 3) c.done[s][p] = true;
          } else {
            v = c.FieldResult(*cell, s, p);
            c.done[s][p] = true;
          }
          result->values[s][p] = v;
          // The 10 bytes match the field size given in MakeRecord. Aggregates are stored as 80-bit
          // reals too, whatever type is shown.
          uint8_t b[10];
          PutExtended(b, v.value);
          record->SetField(field, b);
        }
        // Counts definitions over all three passes: with 20 definitions, index 4 in pass 2 gives
        // (4 + 20 + 1) / 60, about 0.42. An early end is brought to 1 by the closing step.
        const float ratio = static_cast<float>(i + (pass - 1) * count + 1) / static_cast<float>(count * 3);
        // Asked after every definition, headings included, so the user can cancel between any two
        // cells.
        if (progress && !progress->UpdateRatio(ratio)) c.state = kCancelled;
      }
      complete = true;
      for (int s = 0; s < series_count && complete; ++s) {
        for (int p = 0; p < position_count && complete; ++p) {
          if (IsNumber(result->values[static_cast<size_t>(s)][static_cast<size_t>(p)].type) && !c.done[static_cast<size_t>(s)][static_cast<size_t>(p)])
            complete = false;
        }
      }
    }
    if (c.state == kRunning) {
      if (complete) {
        // Null here means that every series is hidden or no position is left.
        result = DeleteTempSeries(std::move(result), c.hidden);
        if (!result) c.state = kNothing;
      } else {
        c.state = kNotComputed;
        for (int s = 0; s < series_count && failed_cell.empty(); ++s) {
          for (int p = 0; p < position_count && failed_cell.empty(); ++p) {
            // Indexes count from 0 and skip the headings: series 2 at position 4 is row 4, column
            // 6.
            if (IsNumber(result->values[static_cast<size_t>(s)][static_cast<size_t>(p)].type) && !c.done[static_cast<size_t>(s)][static_cast<size_t>(p)])
              failed_cell = FieldNameFromIndex(static_cast<uint16_t>(p + 2), static_cast<uint16_t>(s + 2));
          }
        }
      }
    }
  } catch (const EProcException&) {
    // A formula's error is the caller's to show.
    result.reset();
    if (progress) {
      progress->UpdateRatio(1.0f);
      progress.reset();
    }
    throw;
  } catch (const core::EAbort&) {
    // An abort raised during the calculation gets the same message as a cancel in the progress
    // window.
    c.state = kCancelled;
  } catch (const std::exception& e) {
    // Unlike an error during preparation, this one is logged and ends here; the caller gets null
    // after the message.
    core::LogShownError(e, nullptr);
    c.state = kUnknown;
  }
  // Clears `result` in every state but kRunning, so a partly filled table is not returned.
  finish();
  return result;
}

}  // namespace forms
