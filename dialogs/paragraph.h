// The paragraph writer (text broken into lines of a width, indented and aligned), the block of
// lines it fills, and long messages composed from such blocks and shown in a dialog with a
// scrolling text viewer and the buttons asked for. Included by dialogs/dialogs.h; use that
// header.
#ifndef DIALOGS_PARAGRAPH_H_
#define DIALOGS_PARAGRAPH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/memory_stream.h"
#include "dialogs/templates.h"
#include "dialogs/text_viewer.h"

namespace dialogs {

// Alignment of output lines.
enum : uint8_t { paLeft = 0, paRight = 1, paCentre = 2, paJustify = 3 };
// Indent modes: 2 the first-line indent on each paragraph's first line, 3 on every other line.
enum : uint8_t { imFirstLine = 2, imHanging = 3 };

class tParagraph : public core::tSObject {
  VT_CLASS(tParagraph)
 public:
  // Receives each finished line with its line end.
  using tOutput = std::function<void(const std::string& line)>;
  explicit tParagraph(tOutput output = nullptr);

  // A zero-terminated text (the view ends at a zero byte).
  virtual void WriteBuf(std::string_view text);
  virtual void WriteStr(std::string_view text) { WriteBuf(text); }
  // Ends the paragraph.
  virtual void Flush();
  void WriteLine(std::string_view line, bool line_end_seen);

  int GetCPos() const { return int(Buffer.size()); }
  int CurrIndent() const;
  int GetWidth() const { return RightEdge - CurrIndent(); }
  std::string GetLineEnd() const { return LineEnd ? *LineEnd : std::string("\r\n"); }
  // CR LF puts the default back.
  void SetLineEnd(std::string_view text);

  uint8_t LeftIndent = 0;
  uint8_t RightEdge = 0;
  uint8_t FirstIndent = 0;
  bool ParaStart = true;
  bool Flushing = false;
  bool Collapse = false;
  bool LineEndSeen = false;
  tOutput Output;
  uint8_t IndentMode = 0;
  uint8_t Align = paLeft;
  std::optional<std::string> LineEnd;
  std::string Buffer;

 private:
  // Consumes one word from `pos`; the position after what was taken.
  size_t WriteWord(std::string_view line, size_t pos, bool line_end);
  void WriteOut();
};

// Justifies a line to `width`: inner runs of blanks collapsed, the free room spread over the
// gaps, the first gaps one blank more.
std::string JustifyStr(std::string_view line, int width);
// Breaks a text that does not fit `width`: the head up to the break, the tail after the blanks
// that follow it.
void WordWrap(std::string_view text, int width, std::string& head, std::string& tail);

// The lines of a paragraph kept in a memory stream, each ended by a zero byte.
class tBlock : public core::tSObject {
  VT_CLASS(tBlock)
 public:
  // Takes the paragraph over and becomes its output.
  explicit tBlock(tParagraph* paragraph);
  ~tBlock() override;
  // Flushes the paragraph and reads from the start.
  virtual void Reset();
  virtual void Clear();
  // The next line; false at the end (the line is then the right edge's blanks).
  virtual bool GetStr(std::string& line);
  void SetParagraph(tParagraph* paragraph);
  tParagraph* Paragraph() const { return paragraph_; }
  core::tRamStream& Stream() { return *stream_; }

  uint32_t LineCount = 0;
  uint8_t PadLines = 0;

 private:
  void WriteContents(const std::string& line);
  std::unique_ptr<core::tRamStream> stream_;
  tParagraph* paragraph_ = nullptr;
};

class tMessageBlock : public tBlock {
  VT_CLASS(tMessageBlock)
 public:
  using tBlock::tBlock;
  // Appends the other block's lines, right-trimmed.
  void Attach(tBlock& other);
};

// A long message: text broken into lines of at most 64 columns.
class tMessageText : public core::tSObject {
  VT_CLASS(tMessageText)
 public:
  tMessageText();
  tParagraph* GetParagraph() const { return block_->Paragraph(); }
  int32_t GetBlockLength() { return block_->Stream().GetSize(); }
  void AddTextStr(std::string_view text);
  void AddDelimiter();
  void Attach(tMessageText& other, bool with_delimiter);
  // Shows the message with the buttons of the message-box flags; the closing command.
  uint16_t MessageDlg(uint16_t flags);
  tMessageBlock& Block() { return *block_; }

 private:
  std::unique_ptr<tMessageBlock> block_;
};

// Writes the message's lines, right-trimmed, each with CR LF; the longest line's length in the
// low 16 bits and the line count in the high 16 bits.
uint32_t Write2Stream(tMessageText& message, core::tStream& stream);

// A text viewer in a dialog that does not own the stream it reads.
class tDlgTextViewer : public TTextBrowser {
  VT_CLASS(tDlgTextViewer)
 public:
  tDlgTextViewer(const cellui::tRect& bounds, cellui::tScrollBar* h_bar, cellui::tScrollBar* v_bar,
                 core::tStream* stream);
  core::PString GetPalette() const override;
};

// A scroll bar in a template dialog: leaves the page keys to the dialog unless the dialog has
// a single page (broadcast 1008).
class tSScrollBar : public cellui::tScrollBar {
  VT_CLASS(tSScrollBar)
 public:
  // Unless framed the bar moves inside the element: a vertical one a column left, else a row
  // up. Starts hidden.
  tSScrollBar(const cellui::tRect& bounds, bool framed);
  void HandleEvent(cellui::TEvent& e) override;

  uint8_t PageKeys = 0;
};

// A template element showing a stream (not owned) in a text viewer.
class tvtTextViewer : public tVTemplate {
  VT_CLASS(tvtTextViewer)
 public:
  tvtTextViewer(core::tStream* stream, bool tall, bool wide);
  void Defaults() override;
  void MakeViews() override;

  core::tStream* Stream = nullptr;
  bool Tall = false;
  bool Wide = false;
};

// Replaces a schema's buttons by those of message-box flags; frees itself with the schema.
class tfhMessageDlg : public core::tSObject {
  VT_CLASS(tfhMessageDlg)
 public:
  tfhMessageDlg(tVTSchema* schema, uint16_t flags);
  void hnd_FormButtons(core::tEventCall& call);

  uint16_t Flags = 0;
};

}  // namespace dialogs

#endif  // DIALOGS_PARAGRAPH_H_
