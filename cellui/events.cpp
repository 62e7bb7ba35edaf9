// The event record: input records become events in the PC BIOS key codes, a held mouse button
// repeats, and the Latin and Cyrillic layouts meet for hot keys.
#include <algorithm>
#include <cstring>

#include "cellui/cellui.h"
#include "core/case_tables.h"
#include "core/clock.h"

namespace cellui {

namespace {

// The Cyrillic capitals on the keys of the Latin letters A..Z, in that order (CP866).
constexpr char kCyrOfLatin[] = "ФИСВУАПРШОЛДЬТЩЗЙКЫЕГМЦЧНЯ";
// The Cyrillic capitals 0x80..0x9F in order and the Latin-layout character of their keys.
constexpr char kLatinOfCyr[] = "F,DULT;PBQRKVYJGHCNEA[WXIO]SM\".Z";

// Rows of the Alt letters by scan code.
constexpr char kRowQ[] = "QWERTYUIOP";  // 16..25
// A letter's index plus 30 is its scan code: D is at index 2, so 32.
constexpr char kRowA[] = "ASDFGHJKL";   // 30..38
constexpr char kRowZ[] = "ZXCVBNM";     // 44..50
// These are the codes of Alt with the digit row, not plain scan codes: '0' is at index 9, so 129,
// the 0x81 range that follows Alt+9 at 0x80.
constexpr char kAltDigits[] = "1234567890-=";  // 120..131

// Timing of the repeated press, in units of core::GetTickCount: 440 before the first repeat, 55
// between later ones.
struct RepeatState {
  TEvent last;
  uint32_t since = 0;
  uint32_t delay = 440;
};
// MouseEvent writes this and RepeatDue reads it; a single state serves the whole process.
RepeatState g_repeat;
uint16_t g_video_mode = 0;

// Zero means that the key-down gives no event and the key is left to its WM_CHAR record, as with
// Ctrl+A.
uint16_t CtrlTable(uint32_t vk, uint8_t scan, bool shift) {
  switch (vk) {
    case 3: return 0x3921;
    case 8: return shift ? 0x0E7F : 0;
    case 13: return shift ? kbCtrlEnter : 0;
    case 32: return shift ? kbSpace : 0;
    case 33: return kbCtrlPgUp;
    case 34: return kbCtrlPgDn;
    case 35: return kbCtrlEnd;
    case 36: return kbCtrlHome;
    case 37: return kbCtrlLeft;
    case 38: return 0x8D00;
    case 39: return kbCtrlRight;
    case 40: return 0x9100;
    case 45: return kbCtrlIns;
    case 46: return kbCtrlDel;
    case 50: return 0x0300;
    case 54: return shift ? 0 : 0x071E;
    // Ctrl+C, Ctrl+P and Ctrl+Q must be answered here, because Message2Event drops their
    // characters 3, 16 and 17.
    case 67: return kbCtrlC;
    case 80: return 0x1910;
    case 81: return kbCtrlQ;
    case 122: return 0x8900;
    case 123: return 0x8A00;
    case 189: return shift ? 0 : 0x0C1F;
    case 219: return shift ? 0x1A1B : 0;
    case 220: return shift ? 0x2B1C : 0;
    case 221: return shift ? 0x1B1D : 0;
    default: break;
  }
  // F1 to F10: F1 has scan code 59, and 59 + 35 = 94 gives 0x5E00.
  if (vk >= 112 && vk <= 121) return static_cast<uint16_t>((scan + 35) << 8);
  return 0;
}

// Letters and digits fall through to zero here and come from WM_CHAR instead.
uint16_t PlainTable(uint32_t vk, uint8_t scan, bool shift) {
  switch (vk) {
    case 27: return kbEsc;
    // The keypad point gives '.' whatever the layout; Message2Event drops the ',' or '.' character
    // that comes with scan code 0x53.
    case 110: return shift ? 0 : 0x002E;
    case 122: return shift ? 0x8700 : 0x8500;
    case 123: return shift ? 0x8800 : 0x8600;
    default: break;
  }
  // The order must follow virtual keys 33 to 40, since the index is vk - 33: End is 35, so entry
  // 2.
  static constexpr uint16_t kShifted[] = {kbPgUp, kbPgDn, kbEnd, kbHome, kbLeft,
                                          kbUp, kbRight, kbDown};
  if (vk >= 33 && vk <= 40) return shift ? kShifted[vk - 33] : static_cast<uint16_t>(scan << 8);
  if (vk == 45) return shift ? kbShiftIns : static_cast<uint16_t>(scan << 8);
  if (vk == 46) return shift ? kbShiftDel : static_cast<uint16_t>(scan << 8);
  if (vk >= 112 && vk <= 121) {
    // Shift+F1 is 59 + 25 = 84, so 0x5400; without Shift the code is 0x3B00.
    return static_cast<uint16_t>((shift ? scan + 25 : scan) << 8);
  }
  return 0;
}

// Works from the virtual key alone, so it needs no scan code from the record. ScanCodeOf takes the
// high byte of the letter codes, so a change in kLetters changes both.
uint16_t AltTable(uint32_t vk) {
  static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (vk >= 'A' && vk <= 'Z') return static_cast<uint16_t>(kLetters[vk - 'A'] << 8);
  // Alt+1 gives 0x7800 and Alt+9 gives 0x8000.
  if (vk >= '1' && vk <= '9') return static_cast<uint16_t>((0x78 + vk - '1') << 8);
  if (vk == '0') return kbAlt0;
  if (vk >= 112 && vk <= 121) return static_cast<uint16_t>((0x68 + vk - 112) << 8);
  switch (vk) {
    case 122: return 0x8B00;
    case 123: return 0x8C00;
    case 8: return 0x0800;
    case 9: return 0xA500;
    case 13: return kbEnter;
    case 27: return kbEsc;
    case 32: return 0x0200;
    case 33: return 0x9900;
    case 34: return 0xA100;
    case 35: return 0x9F00;
    case 36: return 0x9700;
    case 37: return 0x9B00;
    case 38: return 0x9800;
    case 39: return 0x9D00;
    case 40: return 0xA000;
    case 45: return 0xA200;
    case 46: return 0xA300;
    case 106: return 0x372A;
    case 107: return 0x4E2B;
    case 109: return 0x4A2D;
    case 111: return 0x352F;
    case 0xBA: return 0x2700;
    case 0xBB: return 0x8300;
    case 0xBC: return 0x3300;
    case 0xBD: return 0x8200;
    case 0xBE: return 0x3400;
    case 0xBF: return 0x3500;
    case 0xC0: return 0x2900;
    case 0xDB: return 0x1A00;
    case 0xDC: return 0x2B00;
    case 0xDD: return 0x1B00;
    case 0xDE: return 0x2800;
    default: return 0;
  }
}

uint16_t KeyShift(uint32_t shift) {
  uint16_t s = 0;
  if (shift & kKeyShift) s |= kbShift;
  if (shift & kKeyCtrl) s |= kbCtrl;
  if (shift & kKeyAlt) s |= kbAlt;
  return s;
}

void SetKey(TEvent& event, uint16_t code, uint16_t shift) {
  // A zero from the key tables leaves the event as evNothing, which Message2Event has set
  // beforehand.
  if (code == 0) return;
  event.What = evKeyDown;
  event.KeyCode = code;
  event.ShiftState = shift;
}

void SystemKey(uint32_t vk, uint16_t shift, TEvent& event) {
  uint16_t code;
  // Windows reports F10 as a system key even without Alt, so the shift state decides here. Shift
  // wins over Alt, and Alt over Ctrl.
  if (vk == 121) {
    code = (shift & kbShift) ? kbShiftF10
           : (shift & kbAlt) ? kbAltF10
           : (shift & kbCtrl) ? kbCtrlF10
                              : kbF10;
  } else {
    code = AltTable(vk);
  }
  SetKey(event, code, shift);
}

// Wrap-safe on the tick count.
bool RepeatDue(TEvent& event) {
  const TEvent& last = g_repeat.last;
  // The last event is stored for moves too, so a drag keeps repeating at its newest position, and
  // a release ends the repeat.
  bool held = last.What == evMouseDown || (last.What == evMouseMove && last.Buttons != 0);
  uint32_t now = core::GetTickCount();
  // Unsigned subtraction survives the counter's wrap: since 0xFFFFFFF6 and now 10 give 20.
  if (!held || now - g_repeat.since < g_repeat.delay) return false;
  event = last;
  // Only the copy becomes evMouseAuto; the stored event stays a press or move, or the next check
  // would find no button held.
  event.What = evMouseAuto;
  g_repeat.delay = 55;
  // Counting restarts from now, so a late poll gives one repeat and not a burst of missed ones.
  g_repeat.since = now;
  return true;
}

// Expects a cleared event from Message2Event, and sets Double only for presses and releases.
void MouseEvent(const tMsgRecord& r, TEvent& event) {
  event.Buttons = static_cast<uint8_t>((r.WParam & MK_LBUTTON ? 1 : 0) | (r.WParam & MK_RBUTTON ? 2 : 0) |
                                       (r.WParam & MK_MBUTTON ? 4 : 0));
  event.X = static_cast<uint16_t>(r.LParam & 0xFFFF);
  event.Y = static_cast<uint16_t>(r.LParam >> 16);
  switch (r.Msg) {
    case WM_MOUSEMOVE:
      event.What = evMouseMove;
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      event.What = evMouseDown;
      event.Double = (r.Msg == WM_LBUTTONDBLCLK || r.Msg == WM_RBUTTONDBLCLK ||
                      r.Msg == WM_MBUTTONDBLCLK) ? 1 : 0;
      // Only a press restarts the long delay. Moves with the button held replace the stored event
      // but leave the timing alone.
      g_repeat.delay = 440;
      g_repeat.since = core::GetTickCount();
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      event.What = evMouseUp;
      // Taken from the last stored mouse event, which is the press itself when no move came
      // between.
      event.Double = g_repeat.last.Double;
      break;
    default:
      // Returning here also skips the store below, so the wheel does not disturb a running repeat.
      return;  // the wheel gives nothing
  }
  g_repeat.last = event;
}

}  // namespace

// Packs a key as Message2Event unpacks it: the scan code in bits 16 to 23 of LParam above a repeat
// count of 1, and the shift state in Result. Scan code 0x1E gives LParam 0x001E0001.
tMsgRecord KeyRecord(uint32_t message, uint32_t virtual_key, uint8_t scan, uint32_t shift) {
  tMsgRecord r;
  r.Msg = message;
  r.WParam = virtual_key;
  r.LParam = 1u | (static_cast<uint32_t>(scan) << 16);
  r.Result = shift;
  return r;
}

tMsgRecord MouseRecord(uint32_t message, uint32_t flags, uint16_t column, uint16_t row) {
  tMsgRecord r;
  r.Msg = message;
  r.WParam = flags;
  // Column 12 and row 3 give 0x0003000C, which MouseEvent splits again.
  r.LParam = column | (static_cast<uint32_t>(row) << 16);
  return r;
}

// Letters reuse the high byte of their Alt code: 'A' is 0x1E00 there, so 0x1E. The digits count up
// from 2 for '1' to 10 for '9', with '0' after them as 11. An unknown key gives 0.
uint8_t ScanCodeOf(uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<uint8_t>(AltTable(vk) >> 8);
  if (vk >= '1' && vk <= '9') return static_cast<uint8_t>(2 + vk - '1');
  if (vk == '0') return 11;
  if (vk >= 112 && vk <= 121) return static_cast<uint8_t>(0x3B + vk - 112);
  switch (vk) {
    case 3: return 0x46;
    case 8: return 0x0E;
    case 9: return 0x0F;
    case 13: return 0x1C;
    case 27: return 0x01;
    case 32: return 0x39;
    case 33: return 0x49;
    case 34: return 0x51;
    case 35: return 0x4F;
    case 36: return 0x47;
    case 37: return 0x4B;
    case 38: return 0x48;
    case 39: return 0x4D;
    case 40: return 0x50;
    case 45: return 0x52;
    case 46: return 0x53;
    // The keypad point shares its scan code with Del; Message2Event relies on this value to
    // recognize its character.
    case 110: return 0x53;
    case 122: return 0x57;
    case 123: return 0x58;
    case 0xBA: return 0x27;
    case 0xBB: return 0x0D;
    case 0xBC: return 0x33;
    case 0xBD: return 0x0C;
    case 0xBE: return 0x34;
    case 0xBF: return 0x35;
    case 0xC0: return 0x29;
    case 0xDB: return 0x1A;
    case 0xDC: return 0x2B;
    case 0xDD: return 0x1B;
    case 0xDE: return 0x28;
    default: return 0;
  }
}

void Message2Event(const tMsgRecord& r, TEvent& event) {
  // Cleared first, so each early return below means that the record gives no event.
  event = TEvent{};
  uint32_t vk = r.WParam;
  uint8_t scan = static_cast<uint8_t>((r.LParam >> 16) & 0xFF);
  // Records that would give an event twice, or none.
  if (r.Msg == WM_KEYDOWN && (vk == 16 || vk == 17)) return;
  if (r.Msg == WM_SYSKEYDOWN && vk == 18) return;
  if (r.Msg == WM_CHAR) {
    uint8_t c = static_cast<uint8_t>(r.WParam);
    // These characters belong to keys that the key tables have already answered on the key-down:
    // Ctrl+P, Ctrl+Q, Esc and Ctrl+C.
    if (c == 16 || c == 17 || c == 27 || c == 3) return;
    if ((c == ',' || c == '.') && scan == 0x53) return;
  }
  uint16_t shift = KeyShift(r.Result);
  switch (r.Msg) {
    case WM_KEYDOWN:
      // Alt is tested before Ctrl, so a key pressed with both is looked up in AltTable.
      if (shift & kbAlt) {
        SystemKey(vk, shift, event);
      } else if (shift & kbCtrl) {
        SetKey(event, CtrlTable(vk, scan, (shift & kbShift) != 0), shift);
      } else {
        SetKey(event, PlainTable(vk, scan, (shift & kbShift) != 0), shift);
      }
      return;
    case WM_CHAR: {
      // The character goes low and the scan code high: 'a' with scan code 0x1E becomes 0x1E61.
      uint16_t code = static_cast<uint16_t>((r.WParam & 0xFF) | (scan << 8));
      // Tab gives character 9 with and without Shift, so only the shift state tells the two apart.
      if (scan == 15 && (r.WParam & 0xFF) == 9 && (shift & kbShift)) code = kbShiftTab;
      SetKey(event, code, shift);
      return;
    }
    case WM_SYSKEYDOWN:
      SystemKey(vk, shift, event);
      return;
    case 0:
      RepeatDue(event);
      return;
    case WM_CLOSE:
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
      event.What = evCommand;
      event.Command = cmQuit;
      // The session messages put their own number in Info, so a handler of cmQuit can tell them
      // from a plain close, which has 0.
      event.Info = r.Msg == WM_CLOSE ? 0 : r.Msg;
      return;
    case WM_TIMER:
      // A due mouse repeat takes the timer tick; only otherwise does the tick count as idle time.
      if (!RepeatDue(event)) event.What = evIdle;
      return;
    case kMsgWakeUp:
      event.What = evCommand;
      event.Command = cmWakeUp;
      return;
    case kMsgCommand:
      event.What = evCommand;
      event.Command = static_cast<uint16_t>(r.WParam);
      event.Info = r.LParam;
      return;
    default:
      if (r.Msg >= WM_MOUSEMOVE && r.Msg <= WM_MOUSEWHEEL) MouseEvent(r, event);
      return;
  }
}

// Skips records that give no event and returns at the first that does. Without a console, or when
// the console hands back message 0, the result is evNothing.
void GetWindowsEvent(TEvent& event, bool wait) {
  event = TEvent{};
  tDriversConsole* console = Console();
  if (console == nullptr) return;
  for (;;) {
    tMsgRecord r;
    console->GetEvent(wait, r);
    if (r.Msg == 0) {
      event.What = evNothing;
      return;
    }
    Message2Event(r, event);
    // Translation is tried even when the key-down has already given an event, so a character for
    // the same key may follow. This is why Message2Event filters some characters.
    if ((r.Msg == WM_KEYDOWN || r.Msg == WM_CHAR || r.Msg == WM_SYSKEYDOWN || r.Msg == WM_SYSCHAR) &&
        console->STranslateMessage(r)) {
      console->SetAppPending(r);
    }
    if (event.What != evNothing) return;
  }
}

// Does not wait, and discards whatever events precede the key, mouse and commands alike. The
// result is evNothing when no key turns up.
void GetKeyEvent(TEvent& event) {
  event = TEvent{};
  do {
    GetWindowsEvent(event, false);
  } while (event.What != evNothing && event.What != evKeyDown);
}

// Maps a Latin capital to the Cyrillic one on the same key, 'Q' to 'Й'. Small letters and
// everything else pass unchanged.
char C_Lat(char c) {
  if (c >= 'A' && c <= 'Z') return kCyrOfLatin[c - 'A'];
  return c;
}

// The reverse of C_Lat for bytes 0x80 to 0x9F only, so callers raise the case first.
char L_Rus(char c) {
  uint8_t b = static_cast<uint8_t>(c);
  if (b >= 0x80 && b <= 0x9F) return kLatinOfCyr[b - 0x80];
  return c;
}

// A nonzero low byte means a character key, not an Alt code. Letters come back as Cyrillic
// capitals: 0x1000 is scan code 16, 'Q', and so 'Й'.
char GetAltChar(uint16_t key_code) {
  if ((key_code & 0xFF) != 0) return 0;
  int scan = key_code >> 8;
  // AltTable gives 0x0200 for Alt+Space; character 240 stands for it here and in GetAltCode.
  if (scan == 2) return static_cast<char>(240);
  if (scan >= 16 && scan <= 25) return C_Lat(kRowQ[scan - 16]);
  if (scan >= 30 && scan <= 38) return C_Lat(kRowA[scan - 30]);
  if (scan >= 44 && scan <= 50) return C_Lat(kRowZ[scan - 44]);
  if (scan >= 120 && scan <= 131) return kAltDigits[scan - 120];
  return 0;
}

// Both layouts lead to the same code: 'q' and 'й' each become 'Q' and give 0x1000.
uint16_t GetAltCode(char c) {
  c = L_Rus(core::UpCase(c));
  // strchr also finds the terminating zero, so without this test a zero would match at the end of
  // kRowQ and give 0x1A00.
  if (c == 0) return 0;
  if (static_cast<uint8_t>(c) == 240) return 0x0200;
  if (const char* p = std::strchr(kRowQ, c)) return static_cast<uint16_t>((16 + (p - kRowQ)) << 8);
  if (const char* p = std::strchr(kRowA, c)) return static_cast<uint16_t>((30 + (p - kRowA)) << 8);
  if (const char* p = std::strchr(kRowZ, c)) return static_cast<uint16_t>((44 + (p - kRowZ)) << 8);
  if (const char* p = std::strchr(kAltDigits, c)) {
    return static_cast<uint16_t>((120 + (p - kAltDigits)) << 8);
  }
  return 0;
}

char GetCtrlChar(uint16_t key_code) {
  uint8_t low = key_code & 0xFF;
  if (low >= 1 && low <= 26) return static_cast<char>(low + 64);
  return 0;
}

uint16_t GetCtrlCode(char c) {
  c = L_Rus(core::UpCase(c));
  // 'A' combines 0x1E00 with 65 - 64 = 1 into 0x1E01.
  return static_cast<uint16_t>(GetAltCode(c) | static_cast<uint8_t>(static_cast<uint8_t>(c) - 64));
}

// Gives the capital after the first tilde, 'O' for "~Ok~", and 0 when there is no tilde or nothing
// follows it.
char HotKey(std::string_view text) {
  size_t p = text.find('~');
  if (p == std::string_view::npos || p + 1 >= text.size()) return 0;
  return core::UpCase(text[p + 1]);
}

void SetVideoMode(uint16_t mode) { g_video_mode = mode; }
uint16_t GetVideoMode() { return g_video_mode; }

void MoveBuf(uint16_t* dest, const char* chars, uint8_t attr, int count) {
  count = std::clamp(count, 0, kMaxCells);
  for (int i = 0; i < count; ++i) {
    // Attribute 0 keeps the color already in the cell, so the buffer must hold valid cells then.
    uint16_t hi = attr != 0 ? static_cast<uint16_t>(attr << 8) : (dest[i] & 0xFF00);
    dest[i] = static_cast<uint16_t>(hi | static_cast<uint8_t>(chars[i]));
  }
}

void MoveBufAttr(uint16_t* dest, const uint16_t* source, uint8_t attr, int count) {
  count = std::clamp(count, 0, kMaxCells);
  // Unlike in MoveBuf, attribute 0 is written as it is.
  for (int i = 0; i < count; ++i) dest[i] = static_cast<uint16_t>((attr << 8) | (source[i] & 0xFF));
}

void MoveChar(uint16_t* dest, char c, uint8_t attr, int count) {
  count = std::clamp(count, 0, kMaxCells);
  for (int i = 0; i < count; ++i) {
    uint16_t cell = dest[i];
    if (c != 0) cell = static_cast<uint16_t>((cell & 0xFF00) | static_cast<uint8_t>(c));
    // A zero attribute keeps the color and a zero character keeps the character, but with both
    // zero the attribute is cleared.
    if (attr != 0 || c == 0) cell = static_cast<uint16_t>((cell & 0x00FF) | (attr << 8));
    dest[i] = cell;
  }
}

void MoveStr(uint16_t* dest, std::string_view text, uint8_t attr) {
  MoveBuf(dest, text.data(), attr, static_cast<int>(text.size()));
}

// The low byte of `attrs` colors normal text and the high byte marked text; each tilde swaps them
// and takes no cell. With 0x0F07, "~O~k" gives 0x0F4F and 0x076B.
void MoveCStr(uint16_t* dest, std::string_view text, uint16_t attrs) {
  uint8_t normal = attrs & 0xFF;
  uint8_t high = attrs >> 8;
  int n = 0;
  for (char c : text) {
    if (c == '~') {
      std::swap(normal, high);
      continue;
    }
    if (n >= kMaxCells) break;
    dest[n++] = static_cast<uint16_t>((normal << 8) | static_cast<uint8_t>(c));
  }
}

// Equals the number of cells MoveCStr fills, as long as the text stays within kMaxCells.
int CStrLen(std::string_view text) {
  return static_cast<int>(text.size() - std::count(text.begin(), text.end(), '~'));
}

std::string ConvertCStr(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (c != '~') plain += c;
  }
  return plain;
}

}  // namespace cellui
