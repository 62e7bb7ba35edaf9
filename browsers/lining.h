// The incremental-search input line: a small group shown over a browser that hosts one input
// line and announces every keystroke it takes with the text before and after it, and the
// owner object that makes the line on demand and passes its events on to its own event list.
// Included by browsers/browsers.h; use that header.
#ifndef BROWSERS_LINING_H_
#define BROWSERS_LINING_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "cellui/cellui.h"
#include "core/named_events.h"
#include "core/sobject.h"

namespace browsers {

// The text of the line changed (also sent when a key left it as it was); data:
// tEvent_LiningTextChanged.
inline constexpr const char* kEvLiningTextChanged = "G3ZV1AVNM";
// The line's view hook as the builder's event list hears it.
inline constexpr const char* kEvLiningHandleEvent = "FR8GV4DDU";

struct tEvent_LiningTextChanged {
  std::string OldText;
  std::string NewText;
};

enum : uint16_t {
  // Broadcast to the hosted line when Enter accepts the text.
  cmLiningAccept = 522,
  // The value check of typed inputs; a line that failed it once stays not valid for it.
  cmLiningCheckValue = 43909,
};

class tLining : public cellui::tGroup {
  VT_CLASS(tLining)
 public:
  explicit tLining(const cellui::tRect& bounds);

  bool Valid(uint16_t command) override;
  core::PString GetPalette() const override;
  void HandleEvent(cellui::TEvent& e) override;

  // The hosted line's text; empty when there is none or it does not answer.
  std::string GetTextFromCurrent();
  void SetText(const std::string& text);
  void SendTextChanged(const std::string& old_text, const std::string& new_text);
  // Hides the line and frees what it hosts.
  void ClearAll();

  uint8_t Invalid = 0;
};

class tLiningBuilder : public core::tSObject {
  VT_CLASS(tLiningBuilder)
 public:
  tLiningBuilder() = default;
  ~tLiningBuilder() override;

  // The line, made on the first call, moved to `bounds` on the later ones.
  tLining* BuildView(const cellui::tRect& bounds);
  // `input` becomes the only view of the line; a hidden line stays hidden.
  void SetInput(cellui::tView* input);
  void SetText(const std::string& text);
  void ChangeBounds(const cellui::tRect& bounds);
  // Puts `aux` (a pick button) at the right end of the line, the input narrowed by its width;
  // after SetInput. Null: the line has none.
  void SetAux(cellui::tView* aux);

  // Cleared when the line is freed by someone else.
  tLining* Lining = nullptr;

 private:
  void hnd_LiningTerminate(core::tEventCall& call);
};

}  // namespace browsers

#endif  // BROWSERS_LINING_H_
