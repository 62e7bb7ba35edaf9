// The project's record dialog changer, its post loop and the clash dialog.
#include "dataentry/project_dialog.h"

#include <algorithm>
#include <set>

#include "browsers/prep_brw.h"
#include "browsers/sel_browser.h"
#include "core/exception_show.h"
#include "core/exceptions.h"
#include "core/format.h"
#include "core/named_events.h"
#include "dataentry/bin_data_changer.h"
#include "dataentry/input_dialog.h"
#include "dialogs/template_elems.h"
#include "dialogs/view_ops.h"
#include "platform/std_streams.h"
#include "print/export_log.h"

namespace dataentry {

// Runs the change of one record through its card and, on a key clash, through a list of the
// clashing records. The ticProject steps go out as named events that can refuse them. The card
// comes from a schema that event handlers fill, or from the standard dialog when they add nothing.
// Posting repeats until it succeeds or is given up; between rounds post_result_ says what to do
// next and jump_ names a record to move to. The factory at the end joins a data changer to the
// dialog changer that takes it over.
VT_DEFINE_CLASS(ticProject, tDialog_Changer, 0)
VT_DEFINE_CLASS(tRecListDialog, dialogs::tDialogCont, 0)

namespace {

cellui::tRect Box(int ax, int ay, int bx, int by) {
  return cellui::tRect{{int16_t(ax), int16_t(ay)}, {int16_t(bx), int16_t(by)}};
}

bool HasFields(dblayer::tIARecord* r, std::initializer_list<const char*> names) {
  if (r == nullptr) return false;
  for (const char* n : names)
    if (r->FieldFromName(n) <= 0) return false;
  return true;
}

// A return always ends a line, a line feed only one that has text or comes first. So "a\r\nb"
// gives two lines, while two returns in a row leave an empty line between.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (c == '\r' || line.size() > 0 || out.empty()) out.push_back(line);
      line.clear();
      continue;
    }
    line += c;
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

void CreateProjectChanger(core::tEventCall& call) {
  auto* e = static_cast<tEvent_CreateDialogChanger*>(call.Data);
  if (e == nullptr || e->Changer != nullptr || e->DataChanger == nullptr) return;
  if (tdchBinData* bin = FindBinDataChnHandler(e->DataChanger))
    e->Changer = new ticBinDataDescr(bin);
  else
    e->Changer = new ticProject(e->DataChanger);
  call.Handled = true;
}

}  // namespace

// ---- ticProject -----------------------------------------------------------------------------

ticProject::ticProject(dblayer::tData_Changer* changer) : tDialog_Changer(changer) {
  dblayer::tIARecord* r = changer->Table()->OwnPIRec();
  if (HasFields(r, {"ДатаПост.", "ВремяПост."}) || HasFields(r, {"ДатаПриема", "ВремяПрием"}) ||
      HasFields(r, {"ДатаИзмен.", "ВремяИзмен"}) || HasFields(r, {"Ответств."}))
    options_ |= kIoTechInfo;
}

void ticProject::Done() {
  CloseForm();
  tDialog_Changer::Done();
}

// Takes the parts down from the users to the used: the joined inputs before the dialog they were
// installed in, the schema after the dialog built from it, the card table last because the fields
// were bound to it. Each raw pointer kept here is nulled before its object goes, so a second call
// finds nothing to free.
void ticProject::CloseForm() {
  joint_.reset();
  DestroyDialog();
  dialogs::tVTSchema* s = schema_;
  schema_ = nullptr;
  if (s != nullptr) core::DisposeObject(s);
  dialogs::tVTSchema* m = page_master_;
  page_master_ = nullptr;
  if (m != nullptr) core::DisposeObject(m);
  defendants_.clear();
  dblayer::tTable* t = card_table_;
  card_table_ = nullptr;
  if (t != nullptr) core::DisposeObject(t);
}

// Refused starts at 0, so a step counts as agreed unless a handler or the default one sets it. The
// default handlers write their result back through the same record.
bool ticProject::Step(const char* id, int op, const core::tEventHandler& def) {
  tEvent_PrjStep data{int16_t(op), 0};
  core::SendEventEx(this, id, &data, def);
  return data.Refused == 0;
}

bool ticProject::pred_Change_Rec(int op) { return Step(kEvIcPred, op, core::tEventHandler::Of<&ticProject::DefaultPred>(this)); }

void ticProject::DefaultPred(core::tEventCall& call) {
  auto* data = static_cast<tEvent_PrjStep*>(call.Data);
  // DefaultPost shows the card again only if it was shown in this change, so the flag starts
  // clear.
  dialog_shown_ = 0;
  data->Refused = tDialog_Changer::pred_Change_Rec(data->Operation) ? 0 : 1;
  if (data->Refused) call.Handled = true;
}

bool ticProject::build_Dialog(int op) { return Step(kEvIcBuild, op, core::tEventHandler::Of<&ticProject::DefaultBuild>(this)); }

void ticProject::DefaultBuild(core::tEventCall& call) {
  auto* data = static_cast<tEvent_PrjStep*>(call.Data);
  const int op = data->Operation;
  data->Refused = 1;
  if (op < 1 || op > 3 || !changer_->Can_Change_Rec(op) || changer_->WorkTable() == nullptr) return;
  const int kind = op == 2 ? kKindEdit : kKindInput;
  // Adding and duplicating share the input kind, so a card built for one serves the other; going
  // to or from editing closes the card, because an edit has its own field flags and technical
  // block.
  if (dialog_ != nullptr && dialog_kind_ != kind) CloseForm();
  if (dialog_ != nullptr && schema_ != nullptr) {
    data->Refused = 0;
  } else if (dialog_ != nullptr) {
    data->Refused = StandardDialog(op) ? 0 : 1;
  } else {
    data->Refused = CustomDialog(op) ? 0 : 1;
  }
  if (schema_ != nullptr && schema_->HelpCtx != 0) NextDialogHelpCtx() = schema_->HelpCtx;
}

bool ticProject::StandardDialog(int op) {
  const uint8_t saved = DialogBuildingMode();
  // Adds bits to the mode in force: 0x03 for editing, 0x01 otherwise, so a saved 0x04 becomes 0x07
  // for an edit. The saved value is put back on both ways out, since the mode outlives this call.
  DialogBuildingMode() = uint8_t(saved | (op == 2 ? 0x03 : 0x01));
  bool built = false;
  try {
    built = tDialog_Changer::build_Dialog(op);
  } catch (...) {
    DialogBuildingMode() = saved;
    throw;
  }
  DialogBuildingMode() = saved;
  return built;
}

bool ticProject::CustomDialog(int op) {
  schema_ = new dialogs::tVTSchema();
  page_master_ = new dialogs::tVTSchema();
  // Made before the schema handlers run, so that inputs can be joined while the card is described;
  // if it is still empty after them, it is dropped.
  joint_ = std::make_unique<tJoint>(changer_, schema_);
  static const char* const kWords[] = {"Ввод", "Редактирование", "Дублирование", "Удаление"};
  const char* word = ViewMode() && op == 2 ? "Просмотр" : kWords[std::clamp(op, 1, 4) - 1];
  schema_->SetTitle(core::Format("%s строки \"%s\"", word, changer_->WorkRecord()->DataName().c_str()));
  // The card offers "Удалить" as the caller asked, and nothing that changes in view mode.
  if (flags_ & dialogs::kIcfDelete) schema_->SetOpt(dialogs::toRight, true);
  if (ViewMode()) schema_->SetOpt(dialogs::toViewMode, true);
  if (!BuildSchema(op)) {
    CloseForm();
    return false;
  }
  if (!joint_->HasItems()) joint_.reset();
  if (schema_->Count() == 0) {
    // The empty schema has to go first: DefaultBuild tells a standard dialog from a custom card by
    // schema_ being null.
    CloseForm();
    return StandardDialog(op);
  }
  return BuildDialog(op);
}

bool ticProject::BuildSchema(int op) {
  tEvent_CreateForm e{this, int16_t(op), schema_, 0};
  // The schema passes through three events, on the application, on the changer and on the
  // application again, and a refusal at any of them stops the build. A schema left empty still
  // answers true, which sends CustomDialog to the standard dialog.
  core::SendEvent(core::GetAppEventList(), kEvAppBuildSchema, &e);
  if (e.Refused) return false;
  core::SendEvent(this, kEvIcCreateForm, &e);
  if (!e.Refused) core::SendEvent(core::GetAppEventList(), kEvAppCreateForm, &e);
  if (e.Refused) return false;
  if (schema_->Count() == 0) return true;
  if ((options_ & kIoTechInfo) && op == 2) SetTechInfo(op);
  if (options_ & kIoComplete)
    dialogs::CompleteSchema(dblayer::GetSubName(changer_->Table()), uint16_t(op), schema_, {}, {}, nullptr);
  SetLastPage();
  e.Refused = 0;
  core::SendEvent(core::GetAppEventList(), kEvAppSchemaBuilt, &e);
  return e.Refused == 0;
}

bool ticProject::BuildDialog(int op) {
  // The card's fields edit the working record: a table over a record that shares its buffer.
  if (card_table_ == nullptr) card_table_ = new dblayer::tStrSubdTable(changer_->WorkRecord()->CopyIRec());
  // The table gave the record a buffer of its own: the controls must write the changer's.
  card_table_->Rec()->SetData(changer_->WorkTable()->Buffer());
  dialogs::SetupData(schema_, card_table_, dialogs::FieldFlags(op));
  for (const auto& d : defendants_) d->Fill(changer_->WorkRecord());
  const uint8_t saved = DialogBuildingMode();
  DialogBuildingMode() = op == 2 ? 3 : 1;
  dialogs::tSchemaDialog* built = nullptr;
  try {
    schema_->Build(built);
  } catch (...) {
    DialogBuildingMode() = saved;
    throw;
  }
  DialogBuildingMode() = saved;
  dialog_ = built;
  dialog_kind_ = op == 2 ? kKindEdit : kKindInput;
  if (joint_ != nullptr) joint_->Install(dynamic_cast<cellui::tGroup*>(dialog_));
  if (dialog_ != nullptr && ViewMode()) {
    // A card looked at takes no input; the elements made for looking (section lists, lists of
    // linked records) stay usable, whatever they open is in view mode too.
    std::set<cellui::tView*> for_looking;
    for (int i = 0; i < schema_->Count(); ++i)
      if (dialogs::tVTemplate* child = schema_->ChildAt(i))
        child->ForBranch([&](dialogs::tVTemplate* t) {
          if (!(t->Opt & dialogs::toViewMode)) return;
          for (int k = 0; k < t->Controls->Count(); ++k) for_looking.insert(t->Controls->ViewAt(k));
        });
    auto* group = dynamic_cast<cellui::tGroup*>(dialog_);
    if (group != nullptr)
      for (cellui::tView* v = group->First(); v != nullptr; v = v->NextView())
        if (dynamic_cast<cellui::tButton*>(v) == nullptr && for_looking.count(v) == 0) DisableView(v);
  }
  return dialog_ != nullptr;
}

void ticProject::SetTechInfo(int op) {
  if (op != 2) return;
  dblayer::tIARecord* r = changer_->WorkRecord();
  const std::string table = dblayer::GetSubName(changer_->Table());
  // The block starts on a page of its own when it does not fit below the card's items.
  if (page_master_ == nullptr) return;
  int row = std::max(dialogs::AbsInsBottom(schema_), dialogs::LastPageHeight(page_master_));
  if (row + 4 > kMaxPageRows) {
    dialogs::PageBreak(page_master_);
    row = 0;
  }
  auto add = [&](dialogs::tVTemplate* item, int l, int t, int rr, int b, std::string_view title) {
    item->SetBox(Box(l, t, rr, b));
    if (!title.empty()) item->SetTitle(title);
    page_master_->AtInsert(page_master_->Count(), item);
  };
  auto field = [&](const char* name, int l, int t, int rr, std::string_view title) {
    auto* f = new dialogs::tDBField(table, name);
    f->SetOpt(16, true);
    add(f, l, t, rr, t + 1, title);
  };
  dialogs::tVTemplate* line = dialogs::MakeStatic("--- * ---");
  line->SetOpt(64, true);
  add(line, -1, row, 41, row + 1, {});
  // f is the next free row, and a missing group takes none. With all fields present and row 0, the
  // line is at 0, received at 1, who entered at 2, accepted at 3, last change at 4 and the
  // responsible person at 5.
  int f = row + 1;
  if (HasFields(r, {"ДатаПост.", "ВремяПост."})) {
    field("ДатаПост.", 9, f, 33, "Поступило:");
    field("ВремяПост.", 33, f, 46, "в");
    f = row + 2;
  }
  // Who entered and who answers for the record are shown by their names.
  auto person = [&](const char* name, int l, int t, int rr, std::string_view title) {
    // defendants_ keeps the object because BuildDialog later calls Fill on it, while its element
    // goes into the page with the other items.
    defendants_.push_back(std::make_unique<tfhDefendant>(table, name));
    add(defendants_.back()->Element(), l, t, rr, t + 1, title);
  };
  if (HasFields(r, {"КтоВвел"})) person("КтоВвел", 10, f++, 48, "Кто ввел:");
  if (HasFields(r, {"ДатаПриема", "ВремяПрием"})) {
    field("ДатаПриема", 11, f, 33, "Принято:");
    field("ВремяПрием", 33, f++, 46, "в");
  }
  if (HasFields(r, {"ДатаИзмен.", "ВремяИзмен"})) {
    field("ДатаИзмен.", -1, f, 33, "Последнее изменение:");
    field("ВремяИзмен", 33, f++, 46, "в");
  }
  if (HasFields(r, {"Ответств."})) person("Ответств.", 5, f++, 48, "Ответственный:");
  // The reports and exports made from the record, beside the received row or below the block.
  if (NeedRrpExpButton(table)) {
    const bool received = HasFields(r, {"ДатаПост.", "ВремяПост."});
    auto* button = new dialogs::tVTButton("Отчеты и экспорт", kCmReportsAndExport);
    button->SetOpt(dialogs::toViewMode, true);
    if (!received) button->SetOpt(dialogs::toCentred, true);
    // The received row leaves columns 50 to 70 free, since its time field ends at 46; without that
    // row the button goes to the next free row.
    if (received) add(button, 50, row + 1, 70, row + 3, {});
    else add(button, 9, f, 29, f + 2, {});
    if (RptExpHandlerHook()) RptExpHandlerHook()(this);
  }
}

void ticProject::SetLastPage() {
  dialogs::tVTSchema* master = page_master_;
  page_master_ = nullptr;
  if (master == nullptr) return;
  core::Owned<dialogs::tVTSchema> held(master);
  if (master->Count() == 0) return;
  // The technical block is the card's last page, after every field the card completed.
  dialogs::PageBreak(schema_);
  while (master->Count() > 0) {
    // Takes the first item each time, which keeps the order, and removes it from the old schema
    // before inserting it, or both would hold it while the old one is about to be freed.
    auto* item = static_cast<dialogs::tVTemplate*>(master->At(0));
    master->Delete(item);
    schema_->AtInsert(schema_->Count(), item);
  }
}

bool ticProject::Change_Rec(int op) { return Step(kEvIcChange, op, core::tEventHandler::Of<&ticProject::DefaultChange>(this)); }

void ticProject::DefaultChange(core::tEventCall& call) {
  auto* data = static_cast<tEvent_PrjStep*>(call.Data);
  dialog_shown_ = 1;
  const bool agreed = tDialog_Changer::Change_Rec(data->Operation);
  // A pending jump counts as agreement even when the dialog was refused, because it is DefaultPost
  // that carries the jump out.
  data->Refused = (agreed || jump_ != 0) ? 0 : 1;
}

bool ticProject::post_Change_Rec(int op) {
  if (ViewMode()) return false;
  return Step(kEvIcPost, op, core::tEventHandler::Of<&ticProject::DefaultPost>(this));
}

void ticProject::DefaultPostOnce(core::tEventCall& call) {
  auto* data = static_cast<tEvent_PrjStep*>(call.Data);
  data->Refused = tDialog_Changer::post_Change_Rec(data->Operation) ? 0 : 1;
}

// Each round either moves the card to another record or tries one post. Refused starts at 1 and a
// break leaves it so, as only a post that ends in kPrPosted clears it.
void ticProject::DefaultPost(core::tEventCall& call) {
  auto* data = static_cast<tEvent_PrjStep*>(call.Data);
  int op = data->Operation;
  data->Refused = 1;
  auto* project = dynamic_cast<tdcProject*>(changer_);
  do {
    if (jump_ != 0) {
      if (!ReInstall()) break;
      // The record jumped to already exists, so from here on the change is an edit, whatever it
      // began as.
      op = 2;
      post_result_ = kPrShowAgain;
    } else {
      jump_ = 0;
      post_result_ = kPrPosted;
      bool handle = false;
      try {
        tEvent_PrjStep once{int16_t(op), 0};
        core::SendEventEx(this, kEvIcPostOnce, &once, core::tEventHandler::Of<&ticProject::DefaultPostOnce>(this));
        post_result_ = once.Refused;
      } catch (const EChangerError&) {
        post_result_ = kPrShowAgain;
        handle = true;
      } catch (const core::EUserInterrupt&) {
        // Not posted: what the failed post left is cleared, the signal goes on.
        if (project != nullptr) project->Clear();
        throw;
      } catch (const std::exception& e) {
        if (!core::RemovableException(e)) {
          if (project != nullptr) project->Clear();
          throw;
        }
        core::ShowException(e, nullptr);
        post_result_ = kPrShowAgain;
        handle = true;
      }
      if (dialog_ != nullptr) cellui::Message(dialog_, cellui::evBroadcast, dialogs::cmReloadValues, 0);
      if (handle) {
        HandleChangerError();
        // Must come after the handler, which reads the error code and the clash; without it the
        // next attempt would be refused because of the old code.
        if (project != nullptr) project->Clear();
      }
      data->Refused = post_result_ != kPrPosted ? 1 : 0;
    }
    if (jump_ < 0) jump_ = 0;
    // With a jump pending the old record's card is not shown again; the loop goes straight round
    // to ReInstall. A card not shown in this change is not brought up by a failure either.
    if (post_result_ == kPrShowAgain && jump_ == 0) {
      if (!dialog_shown_) break;
      if (!Change_Rec(op)) break;
    }
  } while (post_result_ == kPrShowAgain || post_result_ == kPrRetry);
  if (!data->Refused && joint_ != nullptr) {
    // A record added in this change does not mark its card while the joined inputs flush.
    const bool hold = project != nullptr && (project->State() & dblayer::kDcAdded);
    const uint8_t mark = project != nullptr ? project->MarkByte() : 0;
    // Flushing can post subordinate records, and DefaultDoChange would then set the must-change
    // bit on this card; SetMustChange leaves a held mark alone.
    if (hold) project->SetMarkByte(uint8_t(mark | kMkHeld));
    joint_->Flush();
    if (hold) project->SetMarkByte(mark);
  }
  if (data->Refused) call.Handled = true;
}

void ticProject::HandleChangerError() {
  core::tEventHandler def = core::tEventHandler::Of<&ticProject::DefaultError>(this);
  core::SendEventEx(this, kEvIcError, nullptr, def);
}

void ticProject::DefaultError(core::tEventCall&) {
  auto* project = dynamic_cast<tdcProject*>(changer_);
  // Giving up ends the loop in DefaultPost. It happens with no dialog, with a data changer of
  // another class, or with an error code not flagged for the card. Code 0, an ordinary error,
  // leaves post_result_ as it is, and a card that was shown comes back.
  if (project == nullptr || !(project->ErrorCode() == 0 || (project->StateByte() & kPsInCard)) ||
      dialog_ == nullptr) {
    post_result_ = kPrGiveUp;
    return;
  }
  if (project->ErrorCode() == 1) ClashDialog(project);
}

void ticProject::ClashDialog(tdcProject* changer) {
  tCompaundData* clash = changer->Compaund();
  if (clash == nullptr) return;
  // Without kPsList, or with no records to list, a message is enough; post_result_ stays as
  // DefaultPost set it, so the user returns to the card.
  if (!(changer->StateByte() & kPsList) || clash->Result == nullptr) {
    static const char* const kOps[] = {"добавление", "корректировка", "дублирование", "удаление"};
    const int op = (changer->State() & dblayer::kDcPhysical) ? 2 : 1;
    const std::string text =
        !clash->Message.empty()
            ? clash->Message
            : core::Format("Запись уже существует!\r\rТаблица \"%s\" (%s).",
                           changer->WorkRecord()->DataName().c_str(), kOps[op - 1]);
    core::MessageBox(text, cellui::mfOKButton);
    changer->Clear();
    return;
  }
  core::Owned<tRecListDialog> dialog(new tRecListDialog(75, clash, "Внимание:", 10));
  if (!dialog->Valid(0)) {
    platform::WriteStdOut("\a");
    changer->Clear();
    return;
  }
  cellui::tGroup* desk = cellui::Desktop();
  for (;;) {
    const uint16_t command = desk->ExecView(dialog.get());
    if (command == kCmGoTo) {
      const int32_t number = dialog->CurrentNumber();
      // Zero means no line or the record being changed itself; the list simply opens again.
      if (number <= 0) continue;
      const int answer = core::MessageBox(
          "Перейти к записи:\rПри переходе к выбраной записи все изменения, произведенные в карточке будут утеряны!\rПродолжить?",
          cellui::mfConfirmation | cellui::mfYesButton | cellui::mfNoButton);
      if (answer == cellui::cmYes) {
        changer->Clear();
        jump_ = number;
        post_result_ = kPrShowAgain;
      }
    } else if (command == kCmDuplicate) {
      changer->Clear();
      const uint8_t mark = changer->MarkByte();
      // Turns the key check off for this one post. The old mark comes back on both ways out, or
      // later posts of the changer would go unchecked.
      changer->SetMarkByte(uint8_t(mark | kMkSkipCheck));
      bool posted = false;
      try {
        posted = tDialog_Changer::post_Change_Rec((changer->State() & dblayer::kDcPhysical) ? 2 : 1);
      } catch (...) {
        changer->SetMarkByte(mark);
        throw;
      }
      changer->SetMarkByte(mark);
      post_result_ = posted ? kPrPosted : kPrGiveUp;
    }
    break;
  }
  cellui::tView* d = dialog.release();
  cellui::DestroyView(d);
  changer->Clear();
}

bool ticProject::ReInstall() {
  if (jump_ == 0) return true;
  CloseForm();
  const int32_t target = jump_;
  jump_ = 0;
  auto* table = dynamic_cast<dblayer::TAZnTable*>(changer_->Table());
  auto* select = dynamic_cast<dblayer::TTabSelect1*>(changer_->Table());
  if (table == nullptr) return false;
  int32_t position = table->ConvFizToPoz(target);
  // A position counts only if going there leads back to the same physical number; otherwise the
  // record is taken to lie outside the current selection.
  const bool outside = position < 1 || (table->tGotoNum(position), table->ConvPosToFiz() != target);
  const uint32_t number = uint32_t(target);
  if (outside) {
    if (select == nullptr) return false;
    select->KeySelect(2, 0, &number, "RowPos");
    position = table->ConvFizToPoz(target);
    if (position < 1) return false;
  }
  table->ItemGet(position);
  changer_->SetNumber(target);
  // The changer now stands on a stored record, whatever state it had, so the next post edits the
  // target instead of adding one.
  changer_->SetStateOfAdd(dblayer::kDcPhysical);
  // DefaultPred clears dialog_shown_, and DefaultPost would then stop instead of showing the new
  // card, so the flag is kept across the call.
  const uint8_t shown = dialog_shown_;
  const bool agreed = pred_Change_Rec(2);
  dialog_shown_ = shown;
  if (outside && select != nullptr) select->KeySelect(1, 1, &number, "RowPos");
  return agreed;
}

// A record that was stored during an addition and then cancelled is deleted again through
// operation 4, when kIoRemoveCancelled is set. The answer is false on both ways.
bool ticProject::PostCancel(int op) {
  if ((op == 1 || op == 3) && (changer_->State() & dblayer::kDcAdded) && (changer_->State() & dblayer::kDcPhysical) &&
      (options_ & kIoRemoveCancelled)) {
    const uint8_t rights = changer_->Rights();
    // Bit 0x04 is lent for the deletion alone: rights of 0x03 become 0x07 and go back to 0x03,
    // also when the deletion throws.
    changer_->SetRights(uint8_t(rights | 0x04));
    try {
      changer_->finish_Change_Rec(4);
    } catch (...) {
      changer_->SetRights(rights);
      throw;
    }
    changer_->SetRights(rights);
    return false;
  }
  tDialog_Changer::PostCancel(op);
  return false;
}

bool NeedRrpExpButton(std::string_view table_name) {
  return browsers::SubAccessible("RPT_MAIN") && browsers::SubAccessible("EXP_PRN") &&
         print::GetTableExportCodeByName(nullptr, table_name) != 0;
}

tRptExpAttacher& RptExpHandlerHook() {
  static tRptExpAttacher hook;
  return hook;
}

// ---- tRecListDialog -------------------------------------------------------------------------

namespace {

// The clash message's lines and the width they and the list need.
int ListDialogWidth(int width, const std::vector<std::string>& lines) {
  // Four columns are added for the margins, two on each side: a line of 80 widens a dialog of 75
  // to 84, one of 60 leaves it at 75.
  int w = width;
  for (const std::string& l : lines) w = std::max<int>(w, int(l.size()) + 4);
  return w;
}

std::vector<std::string> MessageLines(const tCompaundData* clash) {
  return clash != nullptr ? Lines(clash->Message) : std::vector<std::string>{};
}

}  // namespace

// The base class needs the size before the body runs, so the message is split once more below.
// With 10 rows and two message lines the height is 17: message from row 1, list from 3, buttons
// from 14.
tRecListDialog::tRecListDialog(int width, tCompaundData* clash, std::string_view title, int rows)
    : dialogs::tDialogCont(Box(0, 0, ListDialogWidth(width, MessageLines(clash)) + 1,
                               rows + int(MessageLines(clash).size()) + 5),
                           title) {
  const std::vector<std::string> lines = MessageLines(clash);
  const int w = ListDialogWidth(width, lines);
  const int L = int(lines.size());
  Options |= cellui::ofCenterX | cellui::ofCenterY;
  HelpCtx = dialogs::GetHelpContext(kHelpRecList);
  if (L > 0) Insert(new cellui::tStaticText(Box(2, 1, w - 2, 1 + L), clash->Message));
  const int top = L > 0 ? L + 1 : 1;
  // The bars sit on the browser's frame: the vertical one on its right line, the horizontal
  // one (hidden) on its bottom line.
  auto* v_bar = new cellui::tScrollBar(Box(w - 2, top, w - 1, top + rows));
  v_bar->Options |= cellui::ofPostProcess;  // the arrow keys move through the records
  Insert(v_bar);
  auto* h_bar = new cellui::tScrollBar(Box(3, top + rows, w - 3, top + rows + 1));
  h_bar->Hide();
  Insert(h_bar);
  if (clash != nullptr && clash->Result != nullptr) {
    own_ = clash->Own;
    // The browser gets the table itself, which empties Result, so clearing the clash later does
    // not free what is on the screen; own_ is a copy and outlives the clash too.
    browser_ = browsers::CreateBrowser(Box(2, top, w - 2, top + rows), h_bar, v_bar, clash->Result.release());
  }
  if (browser_ != nullptr) {
    browser_->Options |= cellui::ofFramed;
    browser_->HelpCtx = HelpCtx;
    Insert(browser_);
  }
  struct Btn {
    const char* caption;
    uint16_t command;
    uint8_t flags;
  };
  std::vector<Btn> buttons{{"П~е~рейти к...", kCmGoTo, cellui::bfNormal}};
  if (clash != nullptr && (clash->Flags & kCmpDuplicate)) buttons.push_back({"~Д~ублировать", kCmDuplicate, cellui::bfNormal});
  buttons.push_back({"П~р~одолжить", kCmAccept, cellui::bfDefault});
  const int n = int(buttons.size());
  // Buttons are 16 wide and 4 apart: at width 75 two of them start at 19 and 39.
  int x = (w - 16 * n - 4) / 2;
  const int y = top + rows + 1;
  for (const Btn& b : buttons) {
    Insert(new cellui::tButton(Box(x, y, x + 16, y + 2), b.caption, b.command, b.flags));
    x += 16 + 4;
  }
  if (browser_ != nullptr) browser_->Select();
}

// Zero stands for no record to go to. The table is moved to the browser's line first, because
// ConvPosToFiz answers for the table's current position.
int32_t tRecListDialog::CurrentNumber() const {
  if (browser_ == nullptr) return 0;
  auto* table = dynamic_cast<dblayer::TAZnTable*>(browser_->GetData());
  const int32_t line = browser_->CurrentLine();
  if (table == nullptr || line < 1 || line > table->tItemNum()) return 0;
  table->tGotoNum(line);
  const int32_t number = table->ConvPosToFiz();
  // The record being changed is no clash with itself: going to it is not offered.
  return number == own_ ? 0 : number;
}

bool tRecListDialog::Valid(uint16_t command) {
  // Command 0 asks whether the dialog was built whole.
  if (command == 0) return browser_ != nullptr && dialogs::tDialogCont::Valid(command);
  if (command == kCmGoTo || command == kCmDuplicate) return true;
  return dialogs::tDialogCont::Valid(command);
}

void tRecListDialog::HandleEvent(cellui::TEvent& e) {
  if (e.What == cellui::evCommand && (e.Command == kCmGoTo || e.Command == kCmDuplicate)) {
    EndModal(e.Command);
    ClearEvent(e);
    return;
  }
  // Enter goes to the default button even from the browser, which would take it as its own.
  if (e.What == cellui::evKeyDown && e.KeyCode == cellui::kbEnter && browser_ != nullptr) {
    const bool was_disabled = (browser_->State & cellui::sfDisabled) != 0;
    // A disabled view is passed over when its group hands out keys, so Enter reaches the default
    // button; the earlier state is put back, as the list may have been disabled already.
    browser_->SetState(cellui::sfDisabled, true);
    dialogs::tDialogCont::HandleEvent(e);
    browser_->SetState(cellui::sfDisabled, was_disabled);
    return;
  }
  dialogs::tDialogCont::HandleEvent(e);
}

// ---- The factory ----------------------------------------------------------------------------

dialogs::tRecordChanger* CreateIntChanger(dblayer::tTable* table) {
  // Until a dialog changer takes the data changer over, this holder frees it on a throw.
  core::Owned<dblayer::tData_Changer> data(dblayer::CreateDataChangerHook(table));
  if (data == nullptr) return nullptr;
  tEvent_CreateDialogChanger e;
  e.DataChanger = data.get();
  core::tSObject* app = core::GetAppEventList();
  core::SendEvent(app, kEvIcSupply, &e);
  // A supplied dialog changer already owns the data changer, even when the event also refused;
  // keeping it here too would free it twice.
  if (e.Changer != nullptr) data.release();
  core::Owned<dialogs::tRecordChanger> changer(e.Changer);
  if (e.Refused) return nullptr;
  if (changer == nullptr) {
    // The changer takes the data changer over as soon as it exists.
    dblayer::tData_Changer* d = data.release();
    try {
      core::SendEventEx(app, kEvIcCreate, &e, core::Proc2EventHandler(CreateProjectChanger));
    } catch (...) {
      if (e.Changer == nullptr) core::DisposeObject(d);
      throw;
    }
    changer.reset(e.Changer);
    if (changer == nullptr) {
      // No handler made a dialog changer, so nothing owns the data changer and it is freed here.
      core::DisposeObject(d);
      return nullptr;
    }
    if (e.Refused) return nullptr;
  }
  core::SendEvent(app, kEvIcMade, &e);
  if (e.Refused) return nullptr;
  return changer.release();
}

}  // namespace dataentry
