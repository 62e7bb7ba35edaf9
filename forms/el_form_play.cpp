// Playing an electronic form: its cells into text, row by row, formulas computed over the
// record of numeric cells.
#include <memory>

#include "core/exceptions.h"
#include "core/format.h"
#include "core/owned.h"
#include "core/progress.h"
#include "core/system_hooks.h"
#include "dblayer/dblayer.h"
#include "forms/el_form.h"
#include "forms/ext_expr_calc.h"
#include "forms/proc_lang.h"
#include "forms/reals.h"

namespace forms {

namespace {
// Turns a form into text: one pass over the cell definitions writes the cells at their rows and
// columns while a record of the numeric cells fills up. MakeRecord names the fields after the
// cells, PlayForm finds them by the same names, and the calculator is built on that record. A
// formula therefore works with the values of cells played before it.
constexpr uint16_t kMbErrorOk = 0x0402;
constexpr uint8_t kExtendedType = 18;
}  // namespace

std::unique_ptr<dblayer::tMemRecord> tElForm::MakeRecord() {
  auto record = std::make_unique<dblayer::tMemRecord>(defs_->Count(), "", "");
  for (int i = 0; i < defs_->Count(); ++i) {
    const tFldDef& d = defs_->At(i);
    // Text cells get no field, so the count given above is only an upper bound.
    if (d.kind != fkText) record->AddField(kExtendedType, 10, FieldNameFromIndex(d.column, d.row));
  }
  record->AllocateRecord();
  return record;
}

void tElForm::PlayForm(core::tStream& out) {
  core::Owned<core::tProgress> progress(core::CreateProgressWindowDef("Выполнение формы", title));
  std::unique_ptr<dblayer::tMemRecord> record = MakeRecord();
  std::string current_name;
  try {
    std::unique_ptr<tExtExprCalc> calc = BuildNumCalculator(record.get());
    uint16_t line = 1, at = 0;
    // At least 1, since the ratio below divides by it.
    const int total = std::max<int>(1, static_cast<int>(directory_.size()));
    // The definitions are copied: computing a cell may rewrite them.
    std::vector<tFldDef> defs;
    for (int i = 0; i < defs_->Count(); ++i) defs.push_back(defs_->At(i));
    int handled = 0;
    for (const tFldDef& d : defs) {
      ++handled;
      std::unique_ptr<tAElField> cell = GetFld(d.row, d.column);
      if (cell && cell->row <= rows && cell->column <= columns) {
        current_name = FieldNameFromIndex(cell->column, cell->row);
        // Only moves forward, so the definitions have to come in row order.
        for (; line < cell->row; ++line) {
          out.WriteString("\r\n");
          at = 0;
        }
        // Skipped columns take default_width each: from column 1 to column 4 that is (4 - 1 - 1) *
        // 10 = 20 spaces.
        if (cell->column > at + 1) out.WriteString(std::string(static_cast<size_t>(cell->column - at - 1) * default_width, ' '));
        std::string text;
        tAElField::VisField(*cell, selection, text);
        const int field = record->FieldFromName(current_name);
        if (field > 0) {
          if (cell->kind == fkFormula) {
            cell->value = CalcNum(*calc, cell->text);
            uint8_t b[10];
            PutExtended(b, cell->value);
            // A blank cell prints spaces, yet its value still goes into the record below for later
            // formulas.
            text = (cell->flags & kCellBlank) != 0
                       ? std::string(cell->width, ' ')
                       : dblayer::ValueToText(kExtendedType, b, cell->width, cell->flags, {}, cell->decimals);
          }
          uint8_t b[10];
          PutExtended(b, cell->value);
          record->SetField(field, b);
        }
        out.WriteString(text);
        line = cell->row;
        at = cell->column;
      }
      // Stopping here keeps the text so far, which still gets its closing line end.
      if (progress && !progress->UpdateRatio(static_cast<float>(handled) / static_cast<float>(total))) break;
    }
    out.WriteString("\r\n");
  } catch (const EProcException& e) {
    core::LogShownError(e, nullptr);
    core::MessageBox("%s при расчете поля %s. Позиция в строке - %d",
                     {CalcErrMessage(static_cast<uint16_t>(e.Code())), current_name, static_cast<int64_t>(e.Offset())},
                     kMbErrorOk);
  } catch (const core::EAbort&) {
    // Passes to the caller without a message; BrImport hides the status text on the way.
    throw;
  } catch (const std::exception& e) {
    // Any other failure is shown and logged too, never a silent stop with partial text.
    core::LogShownError(e, nullptr);
    core::MessageBox(e.what(), kMbErrorOk);
  }
}

}  // namespace forms
