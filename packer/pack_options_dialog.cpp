// The options dialog as a template tree: one element a line, the log-size and time-list
// elements on the rows they share, the space panel at the bottom. The schema watches the
// dialog's events: each control's value goes into the form after every event; the panel and
// the open database follow when the focus moves on; OK keeps the dialog open on bad options.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/exception_show.h"
#include "core/strings.h"
#include "dialogs/dialogs.h"
#include "packer/pack_options.h"

namespace packer {
namespace {

using cellui::tRect;
using dialogs::tVTemplate;

constexpr uint16_t cmSelectDataBase = 17902;
tRect R(int x, int y, int x2, int y2) {
  return tRect{{int16_t(x), int16_t(y)}, {int16_t(x2), int16_t(y2)}};
}

// An element whose one control is made over its control box; its label comes from its title.
class tvtOptionControl : public tVTemplate {
 public:
  using tMaker = std::function<cellui::tView*(const tRect&)>;
  tvtOptionControl(std::string_view id, std::string_view title, const tRect& box, tMaker make)
      : make_(std::move(make)) {
    SetID(id);
    SetTitle(title);
    if (title.empty()) LabelPos = 3;
    SetBox(box);
  }
  void MakeViews() override {
    tVTemplate::MakeViews();
    tRect c;
    GetBox(1, c);
    Controls->MarkInsert(dialogs::mkInput, make_(c));
    MainView = int16_t(Controls->Count() - 1);
  }

 private:
  tMaker make_;
};

// A label of several lines bound to another element's control.
tVTemplate* BoundLabel(std::string_view text, tVTemplate* target, int x, int y) {
  auto* label = new dialogs::tvtLabel(text, target);
  label->SetBox(R(x, y, x + dialogs::LabelWidth(text), y + dialogs::LabelHeight(text)));
  return label;
}

tVTemplate* StaticText(std::string_view text, const tRect& box) {
  auto* element = new dialogs::tvtStatic(text);
  element->SetBox(box);
  return element;
}

class tPackOptionsSchema : public dialogs::tVTSchema {
 public:
  explicit tPackOptionsSchema(tPackOptionsForm& form) : form_(form) {
    SetTitle("Параметры фоновой упаковки");
    const tPackOptions& v = form.values;
    data_base_ = Input("4O7JLK3Y9", "Полный путь к БД для упаковки        ", 0, 73, 250, v.data_base);
    temp_ = Input("50YXRQM81", "Временный каталог на станции         ", 1, 76, 250, v.temp_directory);
    const int item = form.ScheduleItem();
    schedule_ = Element("2WIY5E23M", "Событие, инициирующее упаковку       ", R(0, 2, 76, 3),
                        [item](const tRect& r) {
                          auto* c = new cellui::tRadioButtons(
                              r, cellui::NewSItem("время ", cellui::NewSItem("размер журнала  ", nullptr)));
                          // As its data: the arrows then move on from the item marked.
                          const uint16_t value = uint16_t(item);
                          c->SetData(&value);
                          return c;
                        });
    times_ = Input("", "Список времен запуска ('12:20 14:10')", 3, 76, 100, v.times);
    table_ = Input("", "Проверять журнал таблицы             ", 3, 50, 8, v.log_table);
    period_ = Input("", "Периодичность проверки (мин.)        ", 4, 45, 3, std::to_string(v.period));
    max_log_ = Input("", "Максимальный размер журнала          ", 5, 53, 11, std::to_string(v.max_log));
    const uint16_t unit = v.unit == 1 ? 1 : 0;
    unit_ = Element("", "", R(54, 5, 76, 6), [unit](const tRect& r) {
      auto* c = new cellui::tRadioButtons(r, cellui::NewSItem("зап.", cellui::NewSItem("Кб  ", nullptr)));
      c->SetData(&unit);
      return c;
    });
    const char* ask_text =
        "Предупреждать о принудительном выходе пользователей\rна время обновления БД после упаковки";
    const bool ask = v.ask_restart;
    tVTemplate* ask_box = new tvtOptionControl("", "", R(56, 6, 61, 7), [ask](const tRect& r) {
      auto* c = new cellui::tCheckBoxes(r, cellui::NewSItem("", nullptr));
      c->SetValue(ask ? 1 : 0);
      return c;
    });
    Insert(BoundLabel(ask_text, ask_box, 0, 6));
    Insert(ask_box);
    ask_ = ask_box;
    const bool move = v.move_in_hot_phase;
    move_ = Element("7KUJ03FTE", "Располагать упакованные данные на диске с БД       ", R(0, 8, 58, 9),
                    [move](const tRect& r) {
                      auto* c = new cellui::tCheckBoxes(r, cellui::NewSItem("", nullptr));
                      c->SetValue(move ? 1 : 0);
                      return c;
                    });
    Insert(BoundLabel("Да:  На диске с БД требуется наличие свободного места не менее объема БД.\r"
                      "     Время обновления БД после упаковки минимально.                      ",
                      move_, 0, 9));
    Insert(BoundLabel("Нет: На диске с временным каталогом требуется наличие свободного места   \r"
                      "     не менее объема БД. Время обновления БД после упаковки примерно     \r"
                      "     равно времени копирования БД по сети.                               ",
                      move_, 0, 11));
    Insert(StaticText(" Диск          Свободно       Необходимо", R(0, 14, 60, 15)));
    panel_ = StaticText("", R(0, 15, 60, 17));
    Insert(panel_);
    // Beside the database's name but last of the options in the Tab order: Tab from the name
    // goes on to the temporary directory, as the options follow one another.
    Insert(new tvtOptionControl("", "", R(73, 0, 76, 1), [](const tRect& r) {
      return new cellui::tButton(r, "...", cmSelectDataBase, cellui::bfNormal);
    }));
    core::InstallEventHandler(this, dialogs::kEvSchemaDialogEvent,
                              core::tEventHandler::Of<&tPackOptionsSchema::hnd_DialogEvent>(this));
    core::InstallEventHandler(this, dialogs::kEvFormCreated,
                              core::tEventHandler::Of<&tPackOptionsSchema::hnd_FormCreated>(this));
  }

 private:
  tVTemplate* Element(std::string_view id, std::string_view title, const tRect& box,
                      tvtOptionControl::tMaker make) {
    auto* element = new tvtOptionControl(id, title, box, std::move(make));
    Insert(element);
    return element;
  }
  tVTemplate* Input(std::string_view id, std::string_view caption, int y, int x2, int max,
                    const std::string& value) {
    return Element(id, caption, R(0, y, x2, y + 1), [max, value](const tRect& r) {
      auto* line = new cellui::tInputLine(R(r.A.X + 1, r.A.Y, r.B.X, r.B.Y), max);
      line->fSetData(value);
      return line;
    });
  }
  template <typename T>
  T* View(tVTemplate* element) const {
    return dynamic_cast<T*>(element->MainControl());
  }
  std::string Text(tVTemplate* element) const {
    auto* line = View<cellui::tInputLine>(element);
    return line != nullptr ? line->fGetData() : std::string();
  }
  uint16_t Value(tVTemplate* element) const {
    auto* cluster = View<cellui::tCluster>(element);
    return cluster != nullptr ? uint16_t(cluster->Value) : 0;
  }

  void hnd_FormCreated(core::tEventCall& call) {
    core::PassEvent(call);
    ShowSchedule();
    Follow();
  }

  void hnd_DialogEvent(core::tEventCall& call) {
    auto* e = static_cast<cellui::TEvent*>(call.Data);
    if (Dialog == nullptr) {
      core::PassEvent(call);
      return;
    }
    if (e->What == cellui::evCommand && e->Command == cmSelectDataBase) {
      Dialog->ClearEvent(*e);
      std::string name;
      if (auto* line = View<cellui::tInputLine>(data_base_); line != nullptr && SelectDataBaseFile(name)) {
        line->fSetData(name);
        line->DrawView();
        Take();
        Follow();
      }
      return;
    }
    if (e->What == cellui::evCommand && e->Command == cellui::cmOK) {
      Take();
      Follow();
      if (!form_.Accept()) {
        Dialog->ClearEvent(*e);
        return;
      }
    }
    core::PassEvent(call);
    if (Dialog == nullptr) return;
    Take();
    if (form_.ScheduleItem() != shown_item_) ShowSchedule();
    if (Dialog->Current != last_current_) {
      last_current_ = Dialog->Current;
      Follow();
    }
  }

  // A number typed, its leading digits as atoi reads them, within [0, most]: more digits than
  // the type holds give the most, never their low bits.
  static int64_t Number(const std::string& text, int64_t most) {
    const long long n = std::strtoll(text.c_str(), nullptr, 10);
    return std::clamp<long long>(n, 0, most);
  }

  // The controls' values into the form.
  void Take() {
    tPackOptions& v = form_.values;
    v.data_base = core::TrimSp(Text(data_base_));
    v.temp_directory = core::TrimSp(Text(temp_));
    v.by_times = Value(schedule_) == 0;
    v.times = Text(times_);
    v.log_table = core::TrimSp(Text(table_));
    v.period = static_cast<uint8_t>(Number(Text(period_), 255));
    v.max_log = static_cast<int32_t>(Number(Text(max_log_), INT32_MAX));
    v.unit = Value(unit_) == 1 ? 1 : 0;
    v.ask_restart = (Value(ask_) & 1) != 0;
    v.move_in_hot_phase = (Value(move_) & 1) != 0;
  }

  // What depends on the database name, the directory and the placement.
  void Follow() {
    try {
      form_.OpenNamedDataBase();
    } catch (const std::exception& x) {
      core::ShowException(x, nullptr);
    }
    auto* panel = View<cellui::tStaticText>(panel_);
    if (form_.Refresh() && panel != nullptr) {
      panel->Text = form_.PanelText();
      panel->DrawView();
    }
  }

  // The elements of the chosen schedule kind shown and enabled, the others hidden and disabled.
  void ShowSchedule() {
    shown_item_ = form_.ScheduleItem();
    const bool by_times = shown_item_ == 0;
    // A control hidden or shown makes the dialog's first control current: the focus stays on
    // the control it was on (the radio group the user switched), so that Tab goes on from it.
    cellui::tView* current = Dialog != nullptr ? Dialog->Current : nullptr;
    SetShown(times_, by_times);
    for (tVTemplate* element : {table_, period_, max_log_, unit_}) SetShown(element, !by_times);
    if (current != nullptr && Dialog->Current != current &&
        (current->State & (cellui::sfVisible | cellui::sfDisabled)) == cellui::sfVisible)
      current->Select();
  }
  static void SetShown(tVTemplate* element, bool on) {
    for (int i = 0; i < element->Controls->Count(); ++i) {
      cellui::tView* view = element->Controls->ViewAt(i);
      view->SetState(cellui::sfDisabled, !on);
      if (on)
        view->Show();
      else
        view->Hide();
    }
  }

  tPackOptionsForm& form_;
  tVTemplate* data_base_ = nullptr;
  tVTemplate* temp_ = nullptr;
  tVTemplate* schedule_ = nullptr;
  tVTemplate* times_ = nullptr;
  tVTemplate* table_ = nullptr;
  tVTemplate* period_ = nullptr;
  tVTemplate* max_log_ = nullptr;
  tVTemplate* unit_ = nullptr;
  tVTemplate* ask_ = nullptr;
  tVTemplate* move_ = nullptr;
  tVTemplate* panel_ = nullptr;
  int shown_item_ = -1;
  cellui::tView* last_current_ = nullptr;
};

}  // namespace

cellui::tDialog* MakePackOptionsDialog(tPackOptionsForm& form) {
  auto* schema = new tPackOptionsSchema(form);
  dialogs::tSchemaDialog* dialog = nullptr;
  if (!schema->Build(dialog) || dialog == nullptr) {
    core::DisposeObject(schema);
    return nullptr;
  }
  return dialog;
}

}  // namespace packer
