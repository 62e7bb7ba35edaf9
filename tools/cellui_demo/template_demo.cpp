/*
 * Runs two modal dialogs and returns each closing command as status text. The template entry fills
 * a schema, runs it with Exec and only then reads the two values its clusters point at. The
 * message entry gathers its text line by line before showing it.
 */
#include "tools/cellui_demo/template_demo.h"

#include "cellui/cellui.h"
#include "dialogs/dialogs.h"

namespace demo {

std::string RunTemplateEntry() {
  using namespace dialogs;
  // Both values are declared before the schema and so outlive it, since the clusters are given
  // their addresses.
  uint16_t options = 1;
  uint16_t kind = 0;
  tVTSchema schema;
  schema.SetTitle("~Ш~аблон");
  schema.Insert(new tvtStatic("Параметры упаковки"));
  auto* checks = new tVTCluster("~П~араметры", &options, {"Сжать", "Проверить"}, 1);
  // Flow elements with boxes of their own size: stacked, framed or not.
  checks->Box = cellui::tRect{{0, 0}, {40, 4}};
  checks->Opt |= toFramed;
  schema.Insert(checks);
  PageBreak(&schema);
  auto* radio = new tVTCluster("~Р~ежим", &kind, {"Быстро", "Тщательно"}, 0);
  radio->Box = cellui::tRect{{0, 0}, {40, 2}};
  schema.Insert(radio);
  const uint16_t result = schema.Exec();
  return "Шаблон " + std::to_string(result) + ": " + std::to_string(options) + " " +
         std::to_string(kind);
}

std::string RunMessageEntry() {
  dialogs::tMessageText message;
  for (int i = 1; i <= 20; ++i)
    message.AddTextStr("Строка " + std::to_string(i) + " длинного сообщения\r");
  const uint16_t result = message.MessageDlg(0x0B03);
  return "Сообщение " + std::to_string(result);
}

}  // namespace demo
