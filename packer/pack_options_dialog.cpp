// The options dialog built from plain controls: each control's value goes into the form
// after every event; the panel and the open database follow when the focus moves on.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/exception_show.h"
#include "core/strings.h"
#include "packer/pack_options.h"

namespace packer {
namespace {

using cellui::tRect;

constexpr uint16_t cmSelectDataBase = 17902;

tRect R(int x, int y, int x2, int y2) {
  return tRect{{int16_t(x), int16_t(y)}, {int16_t(x2), int16_t(y2)}};
}

class tPackOptionsDialog : public cellui::tDialog {
 public:
  explicit tPackOptionsDialog(tPackOptionsForm& form)
      : cellui::tDialog(R(0, 0, 78, 23), "Параметры фоновой упаковки"), form_(form) {
    Options |= cellui::ofCenterX | cellui::ofCenterY;
    const tPackOptions& v = form.values;
    data_base_ = Input(1, 37, 74, 250, kOptDataBase, "Полный путь к БД для упаковки        ",
                       v.data_base);
    tInsert(new cellui::tButton(R(74, 1, 77, 2), "...", cmSelectDataBase, cellui::bfNormal));
    temp_ = Input(2, 37, 76, 250, kOptTempDirectory, "Временный каталог на станции         ",
                  v.temp_directory);
    schedule_ = new cellui::tRadioButtons(
        R(39, 3, 76, 5), cellui::NewSItem("время ", cellui::NewSItem("размер журнала  ", nullptr)));
    schedule_->SetValue(uint16_t(form.ScheduleItem()));
    tInsert(schedule_);
    tInsert(new cellui::tLabel(R(1, 3, 38, 4), "Событие, инициирующее упаковку       ", schedule_));
    times_ = Input(5, 37, 76, 100, kOptTimes, "Список времен запуска ('12:20 14:10')", v.times);
    table_ = Input(5, 37, 47, 8, kOptLogTable, "Проверять журнал таблицы             ", v.log_table);
    period_ = Input(6, 37, 42, 3, kOptPeriod, "Периодичность проверки (мин.)        ",
                    std::to_string(v.period));
    max_log_ = Input(7, 37, 50, 11, kOptMaxLog, "Максимальный размер журнала          ",
                     std::to_string(v.max_log));
    unit_ = new cellui::tRadioButtons(R(52, 7, 62, 9),
                                      cellui::NewSItem("зап.", cellui::NewSItem("Кб  ", nullptr)));
    unit_->SetValue(v.unit == 1 ? 1 : 0);
    tInsert(unit_);
    ask_ = new cellui::tCheckBoxes(R(61, 9, 66, 10), cellui::NewSItem("", nullptr));
    ask_->SetValue(v.ask_restart ? 1 : 0);
    tInsert(ask_);
    tInsert(new cellui::tLabel(R(1, 9, 60, 11),
                              "Предупреждать о принудительном выходе пользователей\r"
                              "на время обновления БД после упаковки",
                              ask_));
    move_ = new cellui::tCheckBoxes(R(53, 11, 58, 12), cellui::NewSItem("", nullptr));
    move_->SetValue(v.move_in_hot_phase ? 1 : 0);
    tInsert(move_);
    tInsert(new cellui::tLabel(R(1, 11, 52, 12), "Располагать упакованные данные на диске с БД       ",
                              move_));
    tInsert(new cellui::tLabel(
        R(1, 12, 77, 14),
        "Да:  На диске с БД требуется наличие свободного места не менее объема БД.\r"
        "     Время обновления БД после упаковки минимально.                      ",
        move_));
    tInsert(new cellui::tLabel(
        R(1, 14, 77, 17),
        "Нет: На диске с временным каталогом требуется наличие свободного места   \r"
        "     не менее объема БД. Время обновления БД после упаковки примерно     \r"
        "     равно времени копирования БД по сети.                               ",
        move_));
    tInsert(new cellui::tStaticText(R(1, 17, 60, 18),
                                   " Диск          Свободно       Необходимо"));
    panel_ = new cellui::tStaticText(R(1, 18, 60, 20), "");
    tInsert(panel_);
    tInsert(new cellui::tButton(R(50, 20, 62, 22), "~O~K", cellui::cmOK, cellui::bfDefault));
    tInsert(new cellui::tButton(R(63, 20, 76, 22), "Отмена", cellui::cmCancel, cellui::bfNormal));
    data_base_->Select();
    ShowSchedule();
    Follow();
  }

  void HandleEvent(cellui::TEvent& e) override {
    if (e.What == cellui::evCommand && e.Command == cmSelectDataBase) {
      ClearEvent(e);
      std::string name;
      if (SelectDataBaseFile(name)) {
        data_base_->fSetData(name);
        data_base_->DrawView();
        Take();
        Follow();
      }
      return;
    }
    cellui::tDialog::HandleEvent(e);
    Take();
    if (form_.ScheduleItem() != shown_item_) ShowSchedule();
    if (Current != last_current_) {
      last_current_ = Current;
      Follow();
    }
  }

  bool Valid(uint16_t command) override {
    if (command != cellui::cmOK) return cellui::tDialog::Valid(command);
    Take();
    Follow();
    return form_.Accept();
  }

 private:
  cellui::tInputLine* Input(int y, int x, int x2, int max, const char*, const char* caption,
                            const std::string& value) {
    auto* line = new cellui::tInputLine(R(x + 3, y, x2, y + 1), max);
    line->fSetData(value);
    tInsert(line);
    const int width = static_cast<int>(std::string_view(caption).size());
    tInsert(new cellui::tLabel(R(1, y, std::min(x + 2, 2 + width), y + 1), caption, line));
    inputs_.push_back(line);
    return line;
  }

  // The controls' values into the form.
  void Take() {
    tPackOptions& v = form_.values;
    v.data_base = core::TrimSp(data_base_->fGetData());
    v.temp_directory = core::TrimSp(temp_->fGetData());
    v.by_times = schedule_->Value == 0;
    v.times = times_->fGetData();
    v.log_table = core::TrimSp(table_->fGetData());
    v.period = static_cast<uint8_t>(std::clamp(std::atoi(period_->fGetData().c_str()), 0, 255));
    v.max_log = std::atoi(max_log_->fGetData().c_str());
    v.unit = unit_->Value == 1 ? 1 : 0;
    v.ask_restart = (ask_->Value & 1) != 0;
    v.move_in_hot_phase = (move_->Value & 1) != 0;
  }

  // What depends on the database name, the directory and the placement.
  void Follow() {
    try {
      form_.OpenNamedDataBase();
    } catch (const std::exception& x) {
      core::ShowException(x, nullptr);
    }
    if (form_.Refresh()) {
      panel_->Text = form_.PanelText();
      panel_->DrawView();
    }
  }

  void ShowSchedule() {
    shown_item_ = form_.ScheduleItem();
    const bool by_times = shown_item_ == 0;
    SetShown(times_, by_times);
    for (cellui::tView* v : {static_cast<cellui::tView*>(table_),
                             static_cast<cellui::tView*>(period_),
                             static_cast<cellui::tView*>(max_log_),
                             static_cast<cellui::tView*>(unit_)})
      SetShown(v, !by_times);
  }

  // A control and its label shown and enabled, or hidden and disabled.
  void SetShown(cellui::tView* view, bool on) {
    for (cellui::tView* v = First(); v != nullptr; v = v->NextView()) {
      auto* label = dynamic_cast<cellui::tLabel*>(v);
      if (label != nullptr && label->Link == view) Toggle(label, on);
    }
    Toggle(view, on);
  }
  static void Toggle(cellui::tView* view, bool on) {
    view->SetState(cellui::sfDisabled, !on);
    if (on)
      view->Show();
    else
      view->Hide();
  }

  tPackOptionsForm& form_;
  std::vector<cellui::tInputLine*> inputs_;
  cellui::tInputLine* data_base_ = nullptr;
  cellui::tInputLine* temp_ = nullptr;
  cellui::tRadioButtons* schedule_ = nullptr;
  cellui::tInputLine* times_ = nullptr;
  cellui::tInputLine* table_ = nullptr;
  cellui::tInputLine* period_ = nullptr;
  cellui::tInputLine* max_log_ = nullptr;
  cellui::tRadioButtons* unit_ = nullptr;
  cellui::tCheckBoxes* ask_ = nullptr;
  cellui::tCheckBoxes* move_ = nullptr;
  cellui::tStaticText* panel_ = nullptr;
  int shown_item_ = -1;
  cellui::tView* last_current_ = nullptr;
};

}  // namespace

cellui::tDialog* MakePlainPackOptionsDialog(tPackOptionsForm& form) {
  return new tPackOptionsDialog(form);
}

}  // namespace packer
