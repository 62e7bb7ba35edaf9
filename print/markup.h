// The print markup and its parser. Markup is CP866 text with commands "#" + a three-character
// name (any case) + an optional parameter + "#"; CR, LF and FF keep their meaning. The parser
// keeps the pen, the page format, the margins and the character state, and draws the text
// page by page on a renderer. Included by print/print.h.
//
// There is no escape for "#": the three characters after one are always a command name
// (stored reports rely on it), so producers must not write a lone "#".
#ifndef PRINT_MARKUP_H_
#define PRINT_MARKUP_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core.h"
#include "print/renderers.h"

namespace print {

using core::Exception;
VT_DECLARE_EXCEPTION(EPrintParserException, Exception);

// The 52 command names; a name's number is its position / 3.
inline constexpr std::string_view kMarkupCommands =
    "FFDPICELTCNDCCNDBLCDBDHGCDHDWDCDWUDLCUDSBSSPSCSSITLCITEMPCEMD06D08D72D21LFTRHTALIFMTRST"
    "ROMSNSDRFNLQCLBNOSCFFLFFFNTSWPIMGCNTBINENDSCPRCPZCPINTTOPLNDCLRSCLORN";
enum tMarkupCommand : int {
  kCmdFFD, kCmdPIC, kCmdELT, kCmdCND, kCmdCCN, kCmdDBL, kCmdCDB, kCmdDHG, kCmdCDH, kCmdDWD,
  kCmdCDW, kCmdUDL, kCmdCUD, kCmdSBS, kCmdSPS, kCmdCSS, kCmdITL, kCmdCIT, kCmdEMP, kCmdCEM,
  kCmdD06, kCmdD08, kCmdD72, kCmdD21, kCmdLFT, kCmdRHT, kCmdALI, kCmdFMT, kCmdRST, kCmdROM,
  kCmdSNS, kCmdDRF, kCmdNLQ, kCmdCLB, kCmdNOS, kCmdCFF, kCmdLFF, kCmdFNT, kCmdSWP, kCmdIMG,
  kCmdCNT, kCmdBIN, kCmdEND, kCmdSCP, kCmdRCP, kCmdZCP, kCmdINT, kCmdTOP, kCmdLND, kCmdCLR,
  kCmdSCL, kCmdORN,
};
// The number of a name (upper case), -1 when it is none.
int MarkupCommandOf(std::string_view name);

inline constexpr const char* kMsgUnknownCommand =
    "Неизвестная команда форматирования - %s.\r\nОбратитесь к администратору";
inline constexpr const char* kMsgNoCnt = "Пропущена команда #CNT#.";
inline constexpr const char* kMsgNoScp = "Пропущена команда #SCP#.";
inline constexpr const char* kMsgNoContent = "Ресурс с идентификатором \"%s\" не найден.";
inline constexpr const char* kMsgContentOpen = "Для ресурса \"%s\" пропущена команда #END#.";
inline constexpr const char* kMsgContentTwice = "Ресурс с идентификатором \"%s\" уже задан.";
inline constexpr const char* kMsgContentTooLarge = "Ресурс \"%s\" слишком велик.";
inline constexpr const char* kMsgBadLnd = "Неверный параметр команды #LND#";
inline constexpr const char* kMsgBadColor =
    "Ошибка в параметрах команды #CLR#. Некорректный цвет шрифта: \"%s\".";
inline constexpr const char* kMsgBadAngle =
    "Ошибка в параметрах команды #ORN#. Некорректный угол поворота: \"%s\".";
inline constexpr const char* kMsgBadImgAngle =
    "Некорректная команда #IMG#, некорректно задан угол вращения (%d): поддерживается только "
    "180 градусов. Обратитесь к разработчику.";
inline constexpr const char* kMsgPictureTooLarge = "Слишком большой размер изображения. ";
// The name prefix of an IMG file that is an embedded content.
inline constexpr std::string_view kEmbeddedPrefix = "%EMBEDED%\\";
// The window text colour: a colour of 0 in the markup's "empty" form.
inline constexpr uint32_t kWindowTextColor = 0;

// A colour by its name without the "cl" prefix ("Red", "navy"), as 0x00BBGGRR.
bool MarkupColorByName(std::string_view name, uint32_t* color);

// An embedded content: a temporary file (0600) filled from base64 pieces, deleted with it.
class tMimeContent {
 public:
  explicit tMimeContent(std::string id);
  ~tMimeContent();
  tMimeContent(const tMimeContent&) = delete;
  tMimeContent& operator=(const tMimeContent&) = delete;
  void Append(std::string_view bytes);
  void Close();
  bool Closed() const { return closed_; }
  const std::string& FileName() const { return file_name_; }
  int64_t Size() const { return size_; }

 private:
  std::string id_;
  std::string file_name_;
  int handle_ = -1;
  int64_t size_ = 0;
  bool closed_ = false;
};

class TPrintParser {
 public:
  // Takes the renderer.
  explicit TPrintParser(std::unique_ptr<tARender> renderer);
  ~TPrintParser();
  TPrintParser(const TPrintParser&) = delete;
  TPrintParser& operator=(const TPrintParser&) = delete;

  void SetRender(std::unique_ptr<tARender> renderer);
  tARender& Render() { return *render_; }
  // Draws from the start of `text`, which is consumed. True when all of it was used; false
  // when the page is full: the rest belongs on the next page, and the pen is at its top.
  bool Print(std::string_view& text);
  void NewLine();
  void Cr();
  // False when the pen is then below the page.
  bool Lf();

  tFontInfo FontInfo;
  long double CurX = 0;
  long double CurY = 0;
  long double ScaleX = 1;
  int32_t FormatWidth = 0;
  int32_t FormatHeight = 0;
  int32_t Align = 1;
  bool PageStart = true;

 private:
  void ReadRenderer();
  // False when the command ended the page.
  bool Command(std::string_view& text);
  void WriteString(std::string_view run);
  void WriteGroup(std::string_view group, bool pseudo_graphic);
  void PenToTop();
  void Image(std::string_view parameter);
  void Orientation(std::string_view parameter);

  std::unique_ptr<tARender> render_;
  std::map<std::string, std::unique_ptr<tMimeContent>> contents_;
  tMimeContent* open_content_ = nullptr;
  std::vector<std::pair<long double, long double>> stack_;
  bool swallow_lf_ = false;
};

// Lays the whole text out page by page: `page_start` before each page (numbered from 1),
// `page_end` after it. A text that ends with a page end gives no empty page after it. Answers
// the number of pages.
using tPageCall = std::function<void(int32_t page)>;
int32_t LayoutMarkup(TPrintParser& parser, std::string_view text, const tPageCall& page_start,
                     const tPageCall& page_end);

}  // namespace print

#endif  // PRINT_MARKUP_H_
