// The plain template elements: a label for another element, static text, a bound cluster, a
// push button, and the section list (its children as check boxes marked "*" when the section
// holds data; pressing one executes it). Included by dialogs/dialogs.h; use that header.
#ifndef DIALOGS_TEMPLATE_ELEMS_H_
#define DIALOGS_TEMPLATE_ELEMS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/date_inputs.h"
#include "dialogs/templates.h"

namespace dialogs {

// A label that points at another element's main control.
class tvtLabel : public tVTemplate {
  VT_CLASS(tvtLabel)
 public:
  explicit tvtLabel(std::string_view title, tVTemplate* target = nullptr);
  void MakeViews() override;
  void hnd_FormCreated(core::tEventCall& call);

  uint8_t Installed = 0;
  tVTemplate* Target = nullptr;
};

class tvtStatic : public tVTemplate {
  VT_CLASS(tvtStatic)
 public:
  explicit tvtStatic(std::string_view text = {});
  void Defaults() override;
  void MakeViews() override;

  std::string Text;
};

// Radio buttons (kind 0) or check boxes (kind 1) editing the caller's 16-bit value.
class tVTCluster : public tVTemplate {
  VT_CLASS(tVTCluster)
 public:
  tVTCluster(std::string_view title, void* data, std::vector<std::string> items, uint8_t kind);
  void NewItems(std::vector<std::string> items);
  void MakeViews() override;

  void* Data = nullptr;
  std::vector<std::string> Items;
  uint8_t Kind = 0;
};

// A button whose command, from 256 on, is never disabled through the command set.
class tVButton : public cellui::tButton {
  VT_CLASS(tVButton)
 public:
  using cellui::tButton::tButton;
  void HandleEvent(cellui::TEvent& e) override;
};

class tVTButton : public tVTemplate {
  VT_CLASS(tVTButton)
 public:
  tVTButton(std::string_view title, uint16_t command, uint16_t flags = 0);
  void Defaults() override;
  void MakeViews() override;

  uint16_t Command = 0;
  uint16_t Flags = 0;
};

inline constexpr int kMaxSections = 32;
// Broadcast: check every section for data again.
inline constexpr uint16_t cmRefreshSections = 1007;

// Whether some record change is in view mode: data entry's answer, none below it.
using tInViewModeHook = bool (*)();
tInViewModeHook& InViewModeHook();

class tSectionList : public tVTemplate {
  VT_CLASS(tSectionList)
 public:
  explicit tSectionList(std::string_view title = {});
  void Defaults() override;
  void MakeViews() override;
  // Runs child `index` (message 1002), after the dialog agreed to 520 when CheckFirst (not
  // asked in view mode, where nothing is stored first).
  virtual void ExecSection(int index);
  // Appends the child; a flow list's box is sized to its titles.
  virtual void Insert(tVTemplate* element);
  // Whether child `index` clears message 1000.
  bool DataExist(int index);

  uint8_t CheckFirst = 1;
};

class tSectionListView : public TInputCheckBox {
  VT_CLASS(tSectionListView)
 public:
  tSectionListView(const cellui::tRect& bounds, tSectionList* list);
  void HandleEvent(cellui::TEvent& e) override;
  void Draw() override;
  bool Mark(int item) override;
  void Press(int item) override;
  virtual void MakeSItems();
  virtual void Fresh(int index);
  // On an idle tick: checks the next unchecked section.
  virtual void DoRefresh(cellui::TEvent& e);

  uint16_t ValueWord = 0;
  uint32_t HasData = 0;
  uint32_t Refreshed = 0;
  tSectionList* List = nullptr;
  uint8_t Busy = 0;
};

// The title of a record operation: 1 "Ввод", 2 "Редактирование" ("Просмотр" with flag 0x0008),
// 3 "Дублирование", 4 "Удаление"; others leave `text` as it is.
void StrRecOper(uint16_t kind, uint16_t flags, std::string& text);
// Whether the name is in the list, letter case ignored.
bool ExistInList(const std::vector<std::string>& captions, std::string_view name);

}  // namespace dialogs

#endif  // DIALOGS_TEMPLATE_ELEMS_H_
