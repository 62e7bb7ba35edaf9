// Terminal bytes to the platform's key and mouse records.
#include <cctype>
#include <cstring>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/clipboard.h"
#include "core/clock.h"
#include "core/code_pages.h"
#include "platform/utf8.h"

namespace cellui {

namespace {

// Turns a terminal's byte stream into key, mouse and focus records in the Windows manner. Feed
// collects bytes in a buffer and has DecodeOne take items off its front; the decoders for UTF-8,
// escape and CSI sequences report how many bytes they used, 0 meaning that more are needed. Flush
// is for the moment when no more bytes follow, since a lone Esc or a cut sequence stays undecided
// until then. A bracketed paste switches Feed to collecting text until the end marker. Held
// buttons and the last press are remembered between mouse reports.
constexpr uint32_t kDoubleClickMillis = 500;

struct KeyOfChar {
  uint32_t vk;
  bool shift;
};

// The key that types an ASCII character on a US keyboard; vk 0 when none.
KeyOfChar AsciiKey(unsigned char c) {
  // Letter keys have the upper-case code as their virtual key, hence c - 32: 'a' (97) gives 65.
  if (c >= 'a' && c <= 'z') return {static_cast<uint32_t>(c - 32), false};
  if (c >= 'A' && c <= 'Z') return {c, true};
  if (c >= '0' && c <= '9') return {c, false};
  static constexpr char kShiftedDigits[] = ")!@#$%^&*(";
  // The position is the digit: '%' is at 5, so it is key '5' with Shift. strchr also finds the
  // closing zero, which the c != 0 test keeps out.
  if (const char* p = std::strchr(kShiftedDigits, c); p != nullptr && c != 0) {
    return {static_cast<uint32_t>('0' + (p - kShiftedDigits)), true};
  }
  static constexpr struct {
    char plain;
    char shifted;
    uint32_t vk;
  } kOem[] = {{';', ':', 0xBA}, {'=', '+', 0xBB}, {',', '<', 0xBC}, {'-', '_', 0xBD},
              {'.', '>', 0xBE}, {'/', '?', 0xBF}, {'`', '~', 0xC0}, {'[', '{', 0xDB},
              {'\\', '|', 0xDC}, {']', '}', 0xDD}, {'\'', '"', 0xDE}};
  for (const auto& k : kOem) {
    if (c == static_cast<unsigned char>(k.plain)) return {k.vk, false};
    if (c == static_cast<unsigned char>(k.shifted)) return {k.vk, true};
  }
  if (c == ' ') return {32, false};
  return {0, false};
}

// The key of a CP866 character: ASCII directly, Cyrillic through the key it shares with Latin.
KeyOfChar Cp866Key(unsigned char c) {
  if (c < 0x80) return AsciiKey(c);
  unsigned char up = core::UpCase(c);
  unsigned char latin = static_cast<unsigned char>(L_Rus(static_cast<char>(up)));
  // A character that L_Rus leaves unchanged has no Latin key and gets vk 0; Typed then sends the
  // character without a key down.
  if (latin == up) return {0, false};
  KeyOfChar k = AsciiKey(latin);
  // AsciiKey is given an upper-case Latin letter here and reports Shift for it, so Shift is taken
  // again from the case of c itself.
  if (latin >= 'A' && latin <= 'Z') k.shift = up == c;
  return k;
}

void Push(std::vector<tMsgRecord>& out, uint32_t msg, uint32_t vk, uint32_t shift,
          uint8_t scan = 0) {
  out.push_back(KeyRecord(msg, vk, scan != 0 ? scan : ScanCodeOf(vk), shift));
}

// A typed character: its key down, then the character, as the platform sends them.
void Typed(std::vector<tMsgRecord>& out, unsigned char c, uint32_t extra_shift) {
  KeyOfChar k = Cp866Key(c);
  uint32_t shift = extra_shift | (k.shift ? kKeyShift : 0);
  uint8_t scan = ScanCodeOf(k.vk);
  if (k.vk != 0) Push(out, WM_KEYDOWN, k.vk, shift, scan);
  tMsgRecord r = KeyRecord(WM_CHAR, c, scan, shift);
  out.push_back(r);
}

// A special key with the xterm modifier parameter (1 + shift 1, alt 2, ctrl 4).
void Special(std::vector<tMsgRecord>& out, uint32_t vk, int modifier) {
  // Parameter 6 is 1 + 5, so Shift and Ctrl; 3 is 1 + 2, so Alt, which makes it a system key. Both
  // 0 and 1 mean no modifiers.
  int m = modifier > 1 ? modifier - 1 : 0;
  uint32_t shift = ((m & 1) ? kKeyShift : 0) | ((m & 2) ? kKeyAlt : 0) | ((m & 4) ? kKeyCtrl : 0);
  // F10 and every Alt combination come as system keys.
  bool system = (shift & kKeyAlt) != 0 || vk == 121;
  Push(out, system ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, shift);
}

// An Alt combination typed with a character (Esc then the character).
void AltChar(std::vector<tMsgRecord>& out, unsigned char c) {
  // These control codes stand for Enter, Tab and Backspace, which AsciiKey does not know; other
  // characters without a key are dropped. Only the key down is sent, with no character record.
  switch (c) {
    case 0x0D: Push(out, WM_SYSKEYDOWN, 13, kKeyAlt); return;
    case 0x09: Push(out, WM_SYSKEYDOWN, 9, kKeyAlt); return;
    case 0x7F:
    case 0x08: Push(out, WM_SYSKEYDOWN, 8, kKeyAlt); return;
    default: break;
  }
  KeyOfChar k = Cp866Key(c);
  if (k.vk == 0) return;
  Push(out, WM_SYSKEYDOWN, k.vk, kKeyAlt | (k.shift ? kKeyShift : 0));
}

void TypedByte(std::vector<tMsgRecord>& out, unsigned char c) {
  // Bytes with a key of their own are taken before the Ctrl+letter rule, so 0x08, 0x09, 0x0A and
  // 0x0D do not come out as Ctrl+H, I, J or M.
  switch (c) {
    case 0x0D:  // Enter
      Push(out, WM_KEYDOWN, 13, 0);
      out.push_back(KeyRecord(WM_CHAR, 0x0D, 0x1C, 0));
      return;
    case 0x0A:  // Ctrl+Enter
      Push(out, WM_KEYDOWN, 13, kKeyCtrl);
      out.push_back(KeyRecord(WM_CHAR, 0x0A, 0x1C, kKeyCtrl));
      return;
    case 0x09:
      Push(out, WM_KEYDOWN, 9, 0);
      out.push_back(KeyRecord(WM_CHAR, 9, 0x0F, 0));
      return;
    case 0x7F:  // Backspace
      Push(out, WM_KEYDOWN, 8, 0);
      out.push_back(KeyRecord(WM_CHAR, 8, 0x0E, 0));
      return;
    case 0x08:  // Ctrl+Backspace
      Push(out, WM_KEYDOWN, 8, kKeyCtrl);
      out.push_back(KeyRecord(WM_CHAR, 0x7F, 0x0E, kKeyCtrl));
      return;
    case 0x00:  // Ctrl+Space
      Push(out, WM_KEYDOWN, 32, kKeyCtrl);
      out.push_back(KeyRecord(WM_CHAR, ' ', 0x39, kKeyCtrl));
      return;
    case 0x1B:
      Push(out, WM_KEYDOWN, 27, 0);
      out.push_back(KeyRecord(WM_CHAR, 27, 0x01, 0));
      return;
    case 0x1C:  // Ctrl+\ stands for Ctrl+Break
      Push(out, WM_KEYDOWN, 3, kKeyCtrl);
      return;
    case 0x1D:
      Push(out, WM_KEYDOWN, 0xDD, kKeyCtrl);
      out.push_back(KeyRecord(WM_CHAR, 0x1D, 0x1B, kKeyCtrl));
      return;
    case 0x1E:
      Push(out, WM_KEYDOWN, '6', kKeyCtrl);
      return;
    case 0x1F:
      Push(out, WM_KEYDOWN, 0xBD, kKeyCtrl);
      return;
    default:
      break;
  }
  if (c < 0x20) {  // Ctrl+letter
    // Control codes count from A = 1: 0x11 gives 'A' + 17 - 1 = 'Q'.
    uint32_t vk = 'A' + c - 1;
    Push(out, WM_KEYDOWN, vk, kKeyCtrl);
    out.push_back(KeyRecord(WM_CHAR, c, ScanCodeOf(vk), kKeyCtrl));
    return;
  }
  Typed(out, c, 0);
}

}  // namespace

void tInputDecoder::Feed(std::string_view bytes, std::vector<tMsgRecord>& out) {
  buffer_.append(bytes);
  for (;;) {
    // Looked at on each pass, since DecodeOne may have just met the start marker, and what follows
    // in the buffer is then pasted text.
    if (in_paste_) {
      size_t end = buffer_.find("\x1b[201~");
      size_t take = end == std::string::npos ? buffer_.size() : end;
      // Keep a tail that may be the start of the end marker.
      if (end == std::string::npos) {
        size_t esc = buffer_.rfind('\x1b');
        // The end marker is 6 bytes long, so an Esc among the last 5 bytes may begin it. If the
        // buffer ends in ESC [ 2 0, those 4 bytes wait for the next call.
        if (esc != std::string::npos && buffer_.size() - esc < 6) take = esc;
      }
      if (paste_.size() < kPasteLimit) {
        // Text beyond kPasteLimit is not stored but is still taken off the buffer, so the end
        // marker is found however long the paste is.
        paste_.append(buffer_, 0, std::min(take, kPasteLimit - paste_.size()));
      }
      buffer_.erase(0, end == std::string::npos ? take : end + 6);
      if (end == std::string::npos) return;
      EndPaste(out);
      continue;
    }
    if (buffer_.empty()) return;
    size_t used = DecodeOne(false, out);
    if (used == 0) return;
    buffer_.erase(0, used);
  }
}

void tInputDecoder::Flush(std::vector<tMsgRecord>& out) {
  // An open paste is left alone, as its end marker may still arrive.
  while (!buffer_.empty() && !in_paste_) {
    size_t used = DecodeOne(true, out);
    // At least one byte goes on each pass, otherwise the loop would not end.
    if (used == 0) used = 1;
    buffer_.erase(0, used);
  }
}

void tInputDecoder::EndPaste(std::vector<tMsgRecord>& out) {
  in_paste_ = false;
  // A paste is data: it goes to the clipboard and comes in as one Ctrl+V; line ends and tabs
  // stay, other control bytes go.
  std::string text = core::Utf8ToOem(paste_);
  paste_.clear();
  std::string clean;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // CR LF, CR and LF each become one CR LF; the LF after a CR is skipped so that it does not
    // count as a second line end.
    if (c == '\r') {
      clean += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      clean += "\r\n";
    } else if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
      clean += static_cast<char>(c);
    }
  }
  // The text came from the terminal: it is not sent back to it.
  core::SetClipboardFromDevice(core::OemToUtf8(clean));
  // The key follows the clipboard write, so the text is already there when Ctrl+V is handled. The
  // character 0x16 is 'V' & 0x1F.
  Push(out, WM_KEYDOWN, 'V', kKeyCtrl);
  out.push_back(KeyRecord(WM_CHAR, 0x16, 0x2F, kKeyCtrl));
}

size_t tInputDecoder::DecodeOne(bool final, std::vector<tMsgRecord>& out) {
  unsigned char c = static_cast<unsigned char>(buffer_[0]);
  if (c == 0x1B) return DecodeEscape(final, out);
  if (c < 0x80) {
    TypedByte(out, c);
    return 1;
  }
  // The letter U+044F arrives as D1 8F. With D1 alone the result is 0 and the byte waits; with
  // both, CP866 0xEF is typed and 2 is returned. A character without an OEM form is used up
  // silently.
  const platform::Utf8Char u = platform::DecodeUtf8(buffer_);
  if (u.incomplete) return final ? buffer_.size() : 0;
  if (u.length == 0) return 1;  // a malformed byte is dropped alone
  char b = core::OemCharFromUnicode(u.code, 0);
  if (b != 0) Typed(out, static_cast<unsigned char>(b), 0);
  return u.length;
}

size_t tInputDecoder::DecodeEscape(bool final, std::vector<tMsgRecord>& out) {
  if (buffer_.size() == 1) {
    // Esc alone may be the key or the start of a sequence; without further bytes only Flush, which
    // passes final, decides for the key.
    if (!final) return 0;
    TypedByte(out, 0x1B);  // a lone Esc
    return 1;
  }
  unsigned char c = static_cast<unsigned char>(buffer_[1]);
  if (c == '[') return DecodeCsi(final, out);
  if (c == 'O') {
    if (buffer_.size() < 3) {
      if (!final) return 0;
      AltChar(out, 'O');
      return 2;
    }
    size_t i = 2;
    int modifier = 1;
    while (i < buffer_.size() && buffer_[i] >= '0' && buffer_[i] <= '9') {
      // Just the last digit is kept: ESC O 5 P has modifier 5 and comes out as Ctrl+F1.
      modifier = buffer_[i] - '0';
      ++i;
    }
    if (i >= buffer_.size()) return final ? buffer_.size() : 0;
    switch (buffer_[i]) {
      case 'A': Special(out, 38, modifier); break;
      case 'B': Special(out, 40, modifier); break;
      case 'C': Special(out, 39, modifier); break;
      case 'D': Special(out, 37, modifier); break;
      case 'H': Special(out, 36, modifier); break;
      case 'F': Special(out, 35, modifier); break;
      case 'P': Special(out, 112, modifier); break;
      case 'Q': Special(out, 113, modifier); break;
      case 'R': Special(out, 114, modifier); break;
      case 'S': Special(out, 115, modifier); break;
      case 'M': TypedByte(out, 0x0D); break;
      case 'n': out.push_back(KeyRecord(WM_KEYDOWN, 110, 0x53, 0)); break;
      default:
        // Not a key of ours: it was Alt+Shift+O, and what follows is typed on its own.
        AltChar(out, 'O');
        return 2;
    }
    return i + 1;
  }
  if (c == 0x1B) {
    TypedByte(out, 0x1B);  // Esc Esc: the first one alone
    // Returning 1 leaves the second Esc in the buffer, free to start a sequence: ESC ESC [ A is
    // Esc, then Up.
    return 1;
  }
  // Alt with a character, which may be UTF-8.
  if (c < 0x80) {
    AltChar(out, c);
    return 2;
  }
  const platform::Utf8Char u = platform::DecodeUtf8(std::string_view(buffer_).substr(1));
  if (u.incomplete) return final ? buffer_.size() : 0;
  if (u.length == 0) return 2;
  char b = core::OemCharFromUnicode(u.code, 0);
  if (b != 0) AltChar(out, static_cast<unsigned char>(b));
  return 1 + u.length;
}

size_t tInputDecoder::DecodeCsi(bool final, std::vector<tMsgRecord>& out) {
  // ESC [ [ A..E: F1-F5 of the Linux console.
  if (buffer_.size() >= 3 && buffer_[2] == '[') {
    if (buffer_.size() < 4) return final ? buffer_.size() : 0;
    char k = buffer_[3];
    if (k >= 'A' && k <= 'E') Special(out, 112 + (k - 'A'), 1);
    return 4;
  }
  bool mouse = buffer_.size() >= 3 && buffer_[2] == '<';
  size_t i = mouse ? 3 : 2;
  int params[8] = {0};
  int count = 0;
  bool any = false;
  for (; i < buffer_.size(); ++i) {
    char ch = buffer_[i];
    if (ch >= '0' && ch <= '9') {
      // The index stays inside the 8 slots, and a value takes no more digits once it reaches
      // 100000, so a long run of digits cannot overflow int.
      if (count < 8 && params[count] < 100000) params[count] = params[count] * 10 + (ch - '0');
      any = true;
    } else if (ch == ';') {
      if (count < 8) ++count;
    } else {
      break;
    }
  }
  if (i >= buffer_.size()) {
    // An unfinished sequence waits until it exceeds 64 bytes. When final, ESC [ alone is Alt+[ and
    // anything longer is dropped.
    if (!final) return buffer_.size() > 64 ? buffer_.size() : 0;  // garbage is not kept
    if (buffer_.size() == 2) AltChar(out, '[');
    return buffer_.size();
  }
  // The loop counted separators, and parameters are one more: ESC [ 1 ; 5 A ends with count 2 and
  // params 1 and 5, which gives Ctrl+Up.
  if (any || count > 0) ++count;
  char fin = buffer_[i];
  size_t used = i + 1;
  if (static_cast<unsigned char>(fin) < 0x40 || static_cast<unsigned char>(fin) > 0x7E) {
    return used;  // not a sequence we know; its bytes are dropped
  }
  if (mouse) {
    if ((fin == 'M' || fin == 'm') && count >= 3) {
      Mouse(params[0], params[1], params[2], fin == 'm', out);
    }
    return used;
  }
  int modifier = count >= 2 ? params[1] : 1;
  switch (fin) {
    case 'A': Special(out, 38, modifier); break;
    case 'B': Special(out, 40, modifier); break;
    case 'C': Special(out, 39, modifier); break;
    case 'D': Special(out, 37, modifier); break;
    case 'H': Special(out, 36, modifier); break;
    case 'F': Special(out, 35, modifier); break;
    case 'E': break;  // keypad 5
    case 'P': Special(out, 112, modifier); break;
    case 'Q': Special(out, 113, modifier); break;
    case 'R': Special(out, 114, modifier); break;
    case 'S': Special(out, 115, modifier); break;
    case 'Z':
      Push(out, WM_KEYDOWN, 9, kKeyShift);
      out.push_back(KeyRecord(WM_CHAR, 9, 0x0F, kKeyShift));
      break;
    case 'I': out.push_back(tMsgRecord{WM_SETFOCUS, 0, 0, 0}); break;
    case 'u': {
      // CSI code;modifier u: a terminal that tells Ctrl+letter from Tab, Enter and the like.
      const int code = count >= 1 ? params[0] : 0;
      const bool ctrl = modifier >= 1 && ((modifier - 1) & 4) != 0;
      if (ctrl && code == '\\') {
        // The plain byte of Ctrl+\ is taken for Ctrl+Break; told apart here it is the key.
        Push(out, WM_KEYDOWN, 220, kKeyCtrl);
        out.push_back(KeyRecord(WM_CHAR, 0x1C, 0x2B, kKeyCtrl));
        break;
      }
      // The range test stands before isalpha, which is defined only for unsigned char values and
      // EOF. ESC [ 105 ; 5 u is Ctrl+I: vk 'I' with character 9, told from Tab by its vk.
      if (!ctrl || code <= 0 || code >= 0x80 || !std::isalpha(code)) break;
      const uint32_t vk = uint32_t(std::toupper(code));
      Push(out, WM_KEYDOWN, vk, kKeyCtrl);
      out.push_back(KeyRecord(WM_CHAR, vk & 0x1F, ScanCodeOf(vk), kKeyCtrl));
      break;
    }
    case 'O': out.push_back(tMsgRecord{WM_KILLFOCUS, 0, 0, 0}); break;
    case '~': {
      int key = count >= 1 ? params[0] : 0;
      if (key == 200) {
        // Only the mode is set here; Feed acts on it in its next pass, after removing the start
        // marker from the buffer.
        in_paste_ = true;
        paste_.clear();
        break;
      }
      static constexpr struct {
        int code;
        uint32_t vk;
      } kTilde[] = {{1, 36},   {2, 45},   {3, 46},   {4, 35},   {5, 33},   {6, 34},
                    {7, 36},   {8, 35},   {11, 112}, {12, 113}, {13, 114}, {14, 115},
                    {15, 116}, {17, 117}, {18, 118}, {19, 119}, {20, 120}, {21, 121},
                    {23, 122}, {24, 123}};
      for (const auto& t : kTilde) {
        // ESC [ 3 ; 5 ~ finds vk 46 with modifier 5, which is Ctrl+Delete; an unlisted code gives
        // nothing.
        if (t.code == key) Special(out, t.vk, modifier);
      }
      break;
    }
    default:
      break;
  }
  return used;
}

void tInputDecoder::Mouse(int b, int x, int y, bool release, std::vector<tMsgRecord>& out) {
  if (b >= 64) return;  // the wheel gives nothing
  // The terminal counts cells from 1 and the records from 0, so a report of 10;5 becomes column 9,
  // row 4.
  uint16_t column = static_cast<uint16_t>(x > 0 ? x - 1 : 0);
  uint16_t row = static_cast<uint16_t>(y > 0 ? y - 1 : 0);
  uint32_t keys = ((b & 4) ? MK_SHIFT : 0) | ((b & 16) ? MK_CONTROL : 0);
  int button = b & 3;
  static constexpr uint32_t kFlag[3] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};
  static constexpr uint32_t kDown[3] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
  uint32_t pos = column | (static_cast<uint32_t>(row) << 16);
  if (b & 32) {
    // A move report names the button itself, 3 for none, so held_ is set anew and a release that
    // was missed is put right.
    held_ = button == 3 ? 0 : kFlag[button];
    out.push_back(MouseRecord(WM_MOUSEMOVE, held_ | keys, column, row));
    return;
  }
  // Value 3 names no button and has to leave here, as the tables below have three slots.
  if (button == 3) return;
  if (release) {
    held_ &= ~kFlag[button];
    // The messages of a button are consecutive: down, up (+1) and double click (+2).
    out.push_back(MouseRecord(kDown[button] + 1, held_ | keys, column, row));
    return;
  }
  held_ |= kFlag[button];
  uint32_t now = core::GetTickCount();
  uint32_t msg = kDown[button];
  // A double click needs the same button in the same cell, at most 500 ms after the first press. A
  // press that fails one of these becomes the new first press.
  if (have_down_ && last_down_msg_ == kDown[button] && last_down_pos_ == pos &&
      now - last_down_tick_ <= kDoubleClickMillis) {
    msg = kDown[button] + 2;
    have_down_ = false;  // a third click starts again
  } else {
    have_down_ = true;
    last_down_msg_ = kDown[button];
    last_down_pos_ = pos;
    last_down_tick_ = now;
  }
  out.push_back(MouseRecord(msg, held_ | keys, column, row));
}

}  // namespace cellui
