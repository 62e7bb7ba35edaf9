/*
 * Turns text mixed with "#" commands into drawing calls on a renderer, one page for each Print
 * call. LayoutMarkup repeats Print over what is left of the text; Print handles CR, LF and FF
 * itself, passes commands to Command and plain runs to WriteString, which splits them for
 * WriteGroup to draw. The pen, page format and font live in the parser, while margins, top and
 * line spacing live in the renderer. Lengths given in millimetres or character widths become
 * pixels when their command runs and are not recomputed later. Embedded pictures gather in
 * temporary files, which END must close before IMG may use them.
 */
#include "print/markup.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/core.h"
#include "platform/platform.h"
#include "print/base64.h"

namespace print {


namespace {

constexpr long double kMmPerInch = 25.4L;
constexpr long double kFormatBaseMm = 203.2L;  // the width the markup's positions are made for
constexpr char kFormFeed = '\f';

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t Round(long double v) { return static_cast<int32_t>(std::llround(v)); }

// Callers rely on this not returning: Image, for one, uses the iterator it has just checked with
// no return in between.
[[noreturn]] void RaiseParser(std::string message) {
  core::Raise(EPrintParserException(std::move(message)));
}

// Compares as unsigned char, since the CP866 letters from 128 up would be negative in a signed
// char and be cut off as blanks.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Splits at commas and trims each piece. The result has at least one element, even for an empty
// string, so callers may read words[0] unchecked; "10, 20" gives "10" and "20", and "Arial," gives
// "Arial" and an empty word.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  while (true) {
    const size_t comma = s.find(',');
    words.push_back(Trim(s.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return words;
}

// Leaves *value untouched on failure. The whole trimmed text must be used up, so "12mm" fails, as
// do empty text and values out of range.
bool TryNumber(std::string_view text, long double* value) {
  const std::string s(Trim(text));
  if (s.empty()) return false;
  char* end = nullptr;
  // strtold sets errno but does not clear it, so an old ERANGE would otherwise reject a good
  // number.
  errno = 0;
  const long double v = std::strtold(s.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  // Hexadecimal and the words "inf"/"nan" are not numbers of the markup.
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E'))
      return false;
  *value = v;
  return true;
}

// The explicit INT32 bounds matter where long has 64 bits: there 3000000000 parses without ERANGE
// and would be cut by the cast.
bool TryInteger(std::string_view text, int32_t* value) {
  const std::string s(Trim(text));
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// The conversion errors of the platform's number reading.
long double Number(std::string_view text) {
  long double v = 0;
  if (!TryNumber(text, &v))
    core::Raise(core::EConvertError(
        core::Format("'%s' is not a valid floating point value", std::string(Trim(text)).c_str())));
  return v;
}

int32_t Integer(std::string_view text) {
  int32_t v = 0;
  if (!TryInteger(text, &v))
    core::Raise(core::EConvertError(
        core::Format("'%s' is not a valid integer value", std::string(Trim(text)).c_str())));
  return v;
}

// Red sits in the low byte: Maroon, a half-bright red, is 0x000080 and Navy, a half-bright blue,
// is 0x800000.
struct tNamedColor {
  const char* name;
  uint32_t value;  // 0x00BBGGRR
};
constexpr tNamedColor kColors[] = {
    {"Black", 0x000000},   {"Maroon", 0x000080},     {"Green", 0x008000},
    {"Olive", 0x008080},   {"Navy", 0x800000},       {"Purple", 0x800080},
    {"Teal", 0x808000},    {"Gray", 0x808080},       {"Silver", 0xC0C0C0},
    {"Red", 0x0000FF},     {"Lime", 0x00FF00},       {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},    {"Fuchsia", 0xFF00FF},    {"Aqua", 0xFFFF00},
    {"White", 0xFFFFFF},   {"LtGray", 0xC0C0C0},     {"DkGray", 0x808080},
    {"MoneyGreen", 0xC0DCC0}, {"SkyBlue", 0xF0CAA6}, {"Cream", 0xF0FBFF},
    {"MedGray", 0xA4A0A0}, {"WindowText", kWindowTextColor},
};

}  // namespace

int MarkupCommandOf(std::string_view name) {
  if (name.size() != 3) return -1;
  // Steps by whole names, so letters that straddle two neighbours do not match: "FDP" occurs in
  // the string at offset 1 but is no command. "ELT" is found at offset 6 and gives 2, the value of
  // kCmdELT; the string and the enum must therefore keep the same order.
  for (size_t at = 0; at + 3 <= kMarkupCommands.size(); at += 3)
    if (kMarkupCommands.substr(at, 3) == name) return static_cast<int>(at / 3);
  return -1;
}

// Ignores case on both sides. *color is written on a match and otherwise left alone, which lets
// the CLR command try a number next.
bool MarkupColorByName(std::string_view name, uint32_t* color) {
  const std::string wanted = core::UpperCase(name);
  for (const tNamedColor& c : kColors) {
    if (core::UpperCase(c.name) == wanted) {
      *color = c.value;
      return true;
    }
  }
  return false;
}

// ---- Embedded contents ----------------------------------------------------------------------

tMimeContent::tMimeContent(std::string id) : id_(std::move(id)) {
  const std::string dir = core::GetTempDir();
  file_name_ = core::GetTempFileName(dir, "mrk");
  platform::OpenMode mode;
  mode.read = false;
  mode.write = true;
  mode.share_read = true;
  mode.no_follow = true;
  mode.regular_only = true;
  const uint32_t code = file_name_.empty()
                            ? 3
                            : platform::GetEnv().OpenFile(core::OsFileName(file_name_), mode,
                                                          &handle_);
  if (code != 0) {
    handle_ = -1;
    core::RaiseFileStreamError(file_name_.empty() ? dir : file_name_, -2, int(code));
  }
}

tMimeContent::~tMimeContent() {
  platform::Env& env = platform::GetEnv();
  if (handle_ >= 0) env.CloseFile(handle_);
  if (!file_name_.empty()) env.DeleteFile(core::OsFileName(file_name_));
}

// The limit is checked before writing, so an oversized piece adds nothing to the file. A short
// write counts as a failure even when the system reports no error code, and size_ grows after a
// complete write.
void tMimeContent::Append(std::string_view bytes) {
  if (size_ + int64_t(bytes.size()) > kMaxPictureFileBytes)
    RaiseParser(core::Format(kMsgContentTooLarge, id_.c_str()));
  size_t done = 0;
  const uint32_t code = platform::GetEnv().WriteFile(handle_, bytes.data(), bytes.size(), &done);
  if (code != 0 || done != bytes.size())
    core::RaiseFileStreamError(file_name_, -5, int(code != 0 ? code : 112));
  size_ += int64_t(bytes.size());
}

// May be called repeatedly. Resetting the handle keeps the destructor from closing it twice; the
// file itself stays on disk until destruction, because Image opens it by name.
void tMimeContent::Close() {
  if (closed_) return;
  closed_ = true;
  if (handle_ >= 0) platform::GetEnv().CloseFile(handle_);
  handle_ = -1;
}

// ---- The parser -----------------------------------------------------------------------------

TPrintParser::TPrintParser(std::unique_ptr<tARender> renderer) {
  // Comes first because it fills FormatWidth, used below for the right margin. The line spacing
  // must also be set before the top margin is taken from it, and the pen is placed again at the
  // end since this call placed it by the old margins.
  SetRender(std::move(renderer));
  render_->SetInterLine(kInterLineInches, 1.0L / 6);
  render_->PrintField.Top = render_->GetInterLine(kInterLinePixels);
  FontInfo.Attrs = 0;
  FontInfo.Color = kWindowTextColor;
  FontInfo.Interval = 0;
  render_->Paragraph.Left = 0;
  render_->Paragraph.Right = FormatWidth;
  Align = 1;
  PenToTop();
}

TPrintParser::~TPrintParser() = default;

void TPrintParser::SetRender(std::unique_ptr<tARender> renderer) {
  render_ = std::move(renderer);
  ReadRenderer();
}

void TPrintParser::ReadRenderer() {
  render_->GetResolution(&FontInfo.ResX, &FontInfo.ResY);
  render_->GetPixSize(&FormatWidth, &FormatHeight);
  int32_t width_mm = 0, height_mm = 0;
  render_->GetSize(&width_mm, &height_mm);
  // Measures the page across the text: the height when the orientation is 1, else the width. A
  // width of 190 mm gives 190 / 203.2 = 0.935, which becomes the horizontal scale; 210 mm gives
  // 1.03 and 170 mm gives 0.84, both outside 0.85 to 1, so the scale stays 1.
  const long double ratio =
      (render_->GetOrientation() == 1 ? height_mm : width_mm) / kFormatBaseMm;
  ScaleX = ratio > 1 || ratio < 0.85L ? 1 : ratio;
  FontInfo.Graphic = render_->IsGraphic();
  PenToTop();
}

// Reads the margins from the renderer, so they must be set before this runs. PageStart makes the
// next Print check for a double-height first line.
void TPrintParser::PenToTop() {
  CurX = render_->Paragraph.Left;
  CurY = render_->PrintField.Top;
  PageStart = true;
}

void TPrintParser::NewLine() {
  Cr();
  Lf();
}

void TPrintParser::Cr() { CurX = render_->Paragraph.Left; }

bool TPrintParser::Lf() {
  CurY += render_->GetInterLine(kInterLinePixels);
  // A pen exactly at FormatHeight is still on the page.
  return CurY <= FormatHeight;
}

bool TPrintParser::Print(std::string_view& text) {
  if (PageStart) {
    PageStart = false;
    // A double-height first line needs room above it.
    const std::string first = core::UpperCase(text.substr(0, text.find('\n')));
    // The pen is lowered to at least a quarter inch, 150 pixels at 600 dots per inch; a pen
    // already lower stays where it is.
    if (first.find("#DHG#") != std::string::npos)
      CurY = std::max(CurY, 2 * 0.125L * FontInfo.ResY);
  }
  bool page_ended = false;
  while (!text.empty() && !page_ended) {
    const char c = text.front();
    if (c == '\n') {
      text.remove_prefix(1);
      // Set after CNT, BIN and END so that line ends between the pieces of an embedded content do
      // not move the pen down. A CR leaves the flag set, so a CR LF pair works too; the next LF or
      // command clears it.
      if (swallow_lf_) {
        swallow_lf_ = false;
      } else if (!Lf()) {
        // The LF is already consumed, so the next page begins with the following line.
        page_ended = true;
      }
    } else if (c == kFormFeed) {
      text.remove_prefix(1);
      page_ended = true;
    } else if (c == '\r') {
      text.remove_prefix(1);
      Cr();
    } else if (c == '#') {
      page_ended = !Command(text);
    } else {
      // The current character is none of these four, so the run holds at least one character and
      // the loop moves on.
      const size_t end = text.find_first_of("\r\n\f#");
      const std::string_view run = text.substr(0, end);
      WriteString(run);
      text.remove_prefix(run.size());
    }
  }
  if (!page_ended) return true;
  PenToTop();
  return false;
}

// Cuts off the name and the parameter, runs the command, then advances the text. In "#EMP#Word"
// the parameter is empty and "Word" remains. Without a closing "#" the parameter is also empty,
// and the text goes on right after the name.
bool TPrintParser::Command(std::string_view& text) {
  std::string name(text.substr(1, 3));
  for (char& ch : name) ch = core::UpCase(ch);
  const int command = MarkupCommandOf(name);
  if (command < 0) RaiseParser(core::Format(kMsgUnknownCommand, name.c_str()));
  std::string_view rest = text.substr(4);
  std::string_view parameter;
  const size_t close = rest.find('#');
  std::string_view after = rest;
  if (close != std::string_view::npos) {
    parameter = Trim(rest.substr(0, close));
    after = rest.substr(close + 1);
  }
  // The command leaves the text only once it has run, so a failure points at it.
  const std::string param(parameter);
  swallow_lf_ = false;
  tARender& r = *render_;
  uint16_t& attrs = FontInfo.Attrs;
  bool page_goes_on = true;
  switch (command) {
    case kCmdFFD: page_goes_on = false; break;
    case kCmdPIC: attrs &= ~kAttrElite; break;
    case kCmdELT: attrs |= kAttrElite; break;
    case kCmdCND: attrs |= kAttrCondensed; break;
    case kCmdCCN: attrs &= ~kAttrCondensed; break;
    case kCmdDBL: attrs |= kAttrDoubleStrike; break;
    case kCmdCDB: attrs &= ~kAttrDoubleStrike; break;
    case kCmdDHG: attrs |= kAttrDoubleHeight; break;
    case kCmdCDH: attrs &= ~kAttrDoubleHeight; break;
    case kCmdDWD: attrs |= kAttrDoubleWidth; break;
    case kCmdCDW: attrs &= ~kAttrDoubleWidth; break;
    case kCmdUDL: attrs |= kAttrUnderline; break;
    case kCmdCUD: attrs &= ~kAttrUnderline; break;
    // Subscript and superscript exclude each other, so setting one clears the other.
    case kCmdSBS: attrs = (attrs | kAttrSubscript) & ~kAttrSuperscript; break;
    case kCmdSPS: attrs = (attrs | kAttrSuperscript) & ~kAttrSubscript; break;
    case kCmdCSS: attrs &= ~(kAttrSubscript | kAttrSuperscript); break;
    case kCmdITL: attrs |= kAttrItalic; break;
    case kCmdCIT: attrs &= ~kAttrItalic; break;
    case kCmdEMP: attrs |= kAttrEmphasized; break;
    case kCmdCEM: attrs &= ~kAttrEmphasized; break;
    case kCmdD06: r.SetInterLine(kInterLineInches, 1.0L / 6); break;
    case kCmdD08: r.SetInterLine(kInterLineInches, 1.0L / 8); break;
    case kCmdD72: r.SetInterLine(kInterLineInches, 7.0L / 72); break;
    // A missing or malformed number counts as 0 here instead of raising. The unit is 1/216 inch:
    // 36 gives 1/6 inch, the same as D06.
    case kCmdD21: {
      int32_t n = 0;
      if (!TryInteger(param, &n)) n = 0;
      r.SetInterLine(kInterLineInches, n / 216.0L);
      break;
    }
    // Margins are counted in character widths of the font in force now; a later font change does
    // not move them. Both LFT and RHT send the pen back to the left margin.
    case kCmdLFT:
      r.Paragraph.Left = Number(param) * FontInfo.GetFontSizeX();
      CurX = r.Paragraph.Left;
      break;
    case kCmdRHT:
      r.Paragraph.Right = Number(param) * FontInfo.GetFontSizeX();
      CurX = r.Paragraph.Left;
      break;
    case kCmdALI: Align = Round(Number(param)); break;
    // The size is in millimetres and both numbers are required, as an empty height raises. At 600
    // dots per inch a width of 210 becomes 210 * 600 / 25.4 = 4961 pixels. The result is capped at
    // the printable area, and the page ends at once if the pen is already below the new height.
    case kCmdFMT: {
      const std::vector<std::string_view> words = Words(param);
      const long double w = Number(words[0]);
      const long double h = Number(words.size() > 1 ? words[1] : std::string_view());
      int32_t printable_w = 0, printable_h = 0;
      r.GetPixSize(&printable_w, &printable_h);
      FormatWidth = Round(w * FontInfo.ResX / kMmPerInch);
      FormatHeight = Round(h * FontInfo.ResY / kMmPerInch);
      if (printable_w < FormatWidth) {
        FormatWidth = printable_w;
        ScaleX = 1;
      }
      if (r.Paragraph.Right > FormatWidth) r.Paragraph.Right = FormatWidth;
      if (printable_h < FormatHeight) FormatHeight = printable_h;
      if (CurY > FormatHeight) page_goes_on = false;
      break;
    }
    case kCmdCFF: CurX += Number(param) * FontInfo.ResX / kMmPerInch; break;
    case kCmdLFF: CurY += Number(param) * FontInfo.ResY / kMmPerInch; break;
    // A size after the comma makes the font proportional, so WriteGroup measures its text; a face
    // alone means fixed steps. A bad size raises before the font's size or name changes.
    case kCmdFNT: {
      const std::vector<std::string_view> words = Words(param);
      const std::string face(words[0]);
      if (words.size() > 1) {
        FontInfo.Size = Integer(words[1]);
        attrs |= kAttrProportional;
      } else {
        FontInfo.Size = 0;
        attrs &= ~kAttrProportional;
      }
      FontInfo.FontName = face;
      break;
    }
    case kCmdIMG: Image(param); break;
    case kCmdCNT: {
      const std::string id(param);
      if (contents_.count(id) != 0) RaiseParser(core::Format(kMsgContentTwice, id.c_str()));
      auto content = std::make_unique<tMimeContent>(id);
      // A borrowed pointer: contents_ owns the object and entries are not removed, so it stays
      // valid for the parser's life, also after END. That is how a BIN after END is recognised by
      // Closed().
      open_content_ = content.get();
      contents_.emplace(id, std::move(content));
      break;
    }
    case kCmdBIN:
      if (open_content_ == nullptr || open_content_->Closed()) RaiseParser(kMsgNoCnt);
      open_content_->Append(Base64Decode(param));
      break;
    case kCmdEND:
      if (open_content_ != nullptr) open_content_->Close();
      break;
    case kCmdSCP: stack_.emplace_back(CurX, CurY); break;
    case kCmdRCP:
      if (stack_.empty()) RaiseParser(kMsgNoScp);
      CurX = stack_.back().first;
      CurY = stack_.back().second;
      stack_.pop_back();
      break;
    case kCmdZCP:
      CurY = r.PrintField.Top;
      CurX = r.Paragraph.Left;
      break;
    case kCmdINT: FontInfo.Interval = Number(param) * FontInfo.ResX / kMmPerInch; break;
    // Does not move the pen; the new top counts from the next page start or ZCP.
    case kCmdTOP: r.PrintField.Top = Number(param) * FontInfo.ResY / kMmPerInch; break;
    case kCmdLND: Orientation(param); break;
    // The order is empty, name, number. The number is taken as 0x00BBGGRR too, so 255 is red. The
    // empty branch for a name is deliberate in effect: the lookup has already stored the colour.
    case kCmdCLR: {
      uint32_t color = kWindowTextColor;
      int32_t value = 0;
      if (param.empty()) {
        color = kWindowTextColor;
      } else if (MarkupColorByName(param, &color)) {
      } else if (TryInteger(param, &value)) {
        color = static_cast<uint32_t>(value);
      } else {
        RaiseParser(core::Format(kMsgBadColor, param.c_str()));
      }
      FontInfo.Color = color;
      break;
    }
    case kCmdSCL:
      ScaleX = 1;
      r.PageScale = Number(param);
      // Read after PageScale is set, so that later conversions use the resolution the renderer now
      // reports. The top margin goes back to one line spacing, and the pen moves up to it.
      r.GetResolution(&FontInfo.ResX, &FontInfo.ResY);
      r.PrintField.Top = r.GetInterLine(kInterLinePixels);
      CurY = r.PrintField.Top;
      break;
    case kCmdORN: {
      int32_t angle = 0;
      if (!param.empty() && !TryInteger(param, &angle))
        RaiseParser(core::Format(kMsgBadAngle, param.c_str()));
      FontInfo.Angle = angle;
      break;
    }
    default:  // the raw printers' commands
      break;
  }
  if (command == kCmdCNT || command == kCmdBIN || command == kCmdEND) swallow_lf_ = true;
  text = after;
  return page_goes_on;
}

// Accepts exactly "0" or "1". Asking for the orientation already in force changes nothing, whereas
// a real change reloads the format and resolution and puts the pen at the top.
void TPrintParser::Orientation(std::string_view parameter) {
  uint8_t wanted = 0;
  if (parameter == "1") {
    wanted = 1;
  } else if (parameter != "0") {
    RaiseParser(kMsgBadLnd);
  }
  if (render_->GetOrientation() == wanted) return;
  try {
    render_->SetOrientation(wanted);
  } catch (...) {
    // A failed switch may leave the renderer changed, so the parser's copies are read again before
    // the error goes on.
    ReadRenderer();
    throw;
  }
  ReadRenderer();
}

// Takes "width,height,file" or "width,height,angle,file", sizes in millimetres. The picture is
// fitted into a box whose corner is at the pen.
void TPrintParser::Image(std::string_view parameter) {
  const std::vector<std::string_view> words = Words(parameter);
  const long double w = Number(words[0]);
  const long double h = Number(words.size() > 1 ? words[1] : std::string_view());
  int32_t angle = 0;
  std::string file;
  if (words.size() < 4) {
    if (words.size() > 2) file = std::string(words[2]);
  } else {
    angle = Integer(words[2]);
    file = std::string(words[3]);
  }
  if (angle != 0 && angle != 180) core::Raise(core::EError(core::Format(kMsgBadImgAngle, angle)));
  if (file.size() >= kEmbeddedPrefix.size() &&
      core::UpperCase(file.substr(0, kEmbeddedPrefix.size())) == kEmbeddedPrefix) {
    // The prefix matches in any case, but the identifier after it must match the CNT one exactly.
    const std::string id = file.substr(kEmbeddedPrefix.size());
    const auto found = contents_.find(id);
    if (found == contents_.end()) RaiseParser(core::Format(kMsgNoContent, id.c_str()));
    if (!found->second->Closed()) RaiseParser(core::Format(kMsgContentOpen, id.c_str()));
    file = found->second->FileName();
  }
  const std::unique_ptr<tBitmap> picture = OpenGraphic(file);
  // Zero width means the picture's own width in pixels. Zero height scales the picture's own
  // height by ResY / ResX to keep its shape: 100 rows at 300 by 600 dots per inch become 200. The
  // max avoids dividing by zero.
  const int32_t box_w =
      w == 0 ? picture->Width : Round(w * FontInfo.ResX / kMmPerInch);
  const int32_t box_h = h == 0 ? Round(static_cast<long double>(picture->Height) * FontInfo.ResY /
                                       std::max(FontInfo.ResX, 1))
                               : Round(h * FontInfo.ResY / kMmPerInch);
  const core::TRect box = core::Rect(Round(CurX), Round(CurY), Round(CurX) + box_w,
                                     Round(CurY) + box_h);
  const core::TRect fit = MaxScaleRect(box, picture->Width, picture->Height, false);
  try {
    render_->StretchDraw(fit, *picture, angle);
  } catch (const std::bad_alloc& e) {
    std::string message = std::string(kMsgPictureTooLarge) + "Недостаточно памяти";
    if (message.back() != '.') message += '.';
    core::Raise(core::EError(std::move(message)));
  }
  // Advances by the box, not the fitted picture, so the following text does not depend on the
  // picture's proportions. CurY stays unchanged.
  CurX += box_w;
}

// Cuts the run wherever line-drawing characters meet ordinary ones, because the font is selected
// separately for the two kinds.
void TPrintParser::WriteString(std::string_view run) {
  size_t at = 0;
  while (at < run.size()) {
    const bool lines = IsPseudoGraphic(static_cast<unsigned char>(run[at]));
    size_t end = at;
    while (end < run.size() && IsPseudoGraphic(static_cast<unsigned char>(run[end])) == lines)
      ++end;
    WriteGroup(run.substr(at, end - at), lines);
    at = end;
  }
}

// The font must stay selected from the metrics call through TextWidth, so DeselectFont comes after
// the pen has moved.
void TPrintParser::WriteGroup(std::string_view group, bool pseudo_graphic) {
  tARender& r = *render_;
  r.SelectFont(FontInfo, pseudo_graphic);
  r.TextMetrics();
  long double x = CurX;
  // Centres the format on the printable area. With 4800 printable and 4000 format pixels at 600
  // dots per inch the shift is 400 + 60 = 460. It goes into x alone, so CurX does not collect it
  // from group to group.
  if (Align == 2) {
    int32_t printable_w = 0, printable_h = 0;
    r.GetPixSize(&printable_w, &printable_h);
    x += (printable_w - FormatWidth) / 2.0L;
    if (printable_w != FormatWidth) x += FontInfo.ResX * 0.1L;
  }
  // The scale applies to the output position; CurX itself stays unscaled, as the margins are.
  const int32_t out_x = Round(x * ScaleX);
  const int32_t out_y = Round(CurY);
  r.TextOut(out_x, out_y, ScaleX, group);
  if (FontInfo.Attrs & kAttrProportional)
    CurX += r.TextWidth(group);
  else
    CurX += FontInfo.GetFontSizeX() * static_cast<long double>(group.size());
  r.DeselectFont();
  r.Refresh();
}

int32_t LayoutMarkup(TPrintParser& parser, std::string_view text, const tPageCall& page_start,
                     const tPageCall& page_end) {
  int32_t page = 0;
  while (true) {
    ++page;
    if (page_start) page_start(page);
    const bool whole = parser.Print(text);
    if (page_end) page_end(page);
    // Print also returns false when the page end was the last thing in the text; the empty check
    // then stops the loop. Empty text still gives one page, with both calls made.
    if (whole || text.empty()) break;
  }
  return page;
}

}  // namespace print
