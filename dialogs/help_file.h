// Help files: a stream of help topics behind a 12-byte header, with an index from topic
// numbers to stream offsets. A topic is a list of CP866 paragraphs, folded or not to a width,
// and cross references (ranges of the text leading to other topics) that folding never splits.
//
// Layout (little-endian):
//   +0  4  "FBHF"
//   +4  4  file size - 8
//   +8  4  offset of the index object
//   +12 …  topics, each written with Put; the index object after them
// Topic data (stream type 200): paragraph count (2); per paragraph size (2), fold byte (1),
// text; cross-reference count (2); per reference topic (2), offset (2, counted from 1 over the
// whole text), length (1). Index data (stream type 201): count (2), count offsets (4 each);
// an offset of 0 or less means that topic is missing.
//
// Everything read is checked against the stream and the texts: a damaged topic reads as the
// invalid topic, a damaged index as an empty one. A file without the signature is written
// back on Close only when it was empty; a read-only stream is never written.
#ifndef DIALOGS_HELP_FILE_H_
#define DIALOGS_HELP_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_stream.h"
#include "core/rectangles.h"
#include "core/sobject.h"

namespace dialogs {

inline constexpr const char* kNoHelpTopicText = "Нет подходящей подсказки.";

// Writes a reference's target topic in a writer's own way; null writes it raw.
using tCrossRefHandler = void (*)(core::tStream& s, uint16_t topic);
tCrossRefHandler& CrossRefHandler();

class THelpTopic : public core::tSObject {
  VT_CLASS(THelpTopic)
 public:
  struct Paragraph {
    bool Wrap = false;
    uint16_t EndOffset = 0;  // sum of the sizes of this and every earlier paragraph
    std::string Text;
  };
  struct CrossRef {
    uint16_t Ref = 0;     // target topic
    uint16_t Offset = 0;  // first character, counted from 1 over the whole text
    uint8_t Length = 0;
  };
  // Where a reference stands for the current width.
  struct ScreenRef {
    int16_t X = 0;  // column, from 0
    int16_t Y = 0;  // line, from 1
    uint8_t Length = 0;
    uint16_t Ref = 0;
  };

  THelpTopic();
  int16_t StoreID() const override { return 200; }
  void Store(core::tStream& s) override;
  // Raises EStreamException (status -3) on a count, size or reference the data cannot hold.
  void Load(core::tStream& s) override;

  void AddParagraph(std::string text, bool wrap);
  void AddCrossRef(uint16_t topic, uint16_t offset, uint8_t length);
  // Refolds and recomputes the screen table when the width changes.
  void SetWidth(int16_t width);
  int16_t Width() const { return width_; }
  int NumLines();
  // Line n counted from 1; a single blank beyond the end.
  std::string GetLine(int n);
  int GetNumCrossRefs() const { return int(refs_.size()); }
  // i from 1.
  void GetCrossRef(int i, core::tPoint& loc, uint16_t& topic, uint8_t& length) const;
  void MakeKeyRefAtrArray();
  const std::vector<Paragraph>& Paragraphs() const { return paragraphs_; }
  const std::vector<CrossRef>& CrossRefs() const { return refs_; }

  // One line of a paragraph from `pos` (moved past it); `start` is the paragraph's first
  // offset in the whole text, counted from 0.
  std::string WrapText(const Paragraph& p, int start, int& pos) const;

 private:
  void ResetCache();
  // The next line from the cache; false at the end of the text. `line_start` is the line's
  // offset in the whole text, from 0, and `line_end` one past it.
  bool NextLine(std::string& line, int& line_start, int& line_end);

  std::vector<ScreenRef> screen_;
  std::vector<Paragraph> paragraphs_;
  std::vector<CrossRef> refs_;
  int16_t width_ = 0;
  // Sequential reading: the paragraph and the position inside it, the last line produced.
  size_t cache_para_ = 0;
  int cache_pos_ = 0;
  int cache_line_ = 32767;
};

// The topic shown for a number without an entry and for a damaged topic.
THelpTopic* InvalidTopic();

class tHelpIndex : public core::tSObject {
  VT_CLASS(tHelpIndex)
 public:
  int16_t StoreID() const override { return 201; }
  void Store(core::tStream& s) override;
  void Load(core::tStream& s) override;
  // The offset of topic n, -1 when n is not below the count.
  int32_t Position(int n) const;
  void Add(uint16_t n, int32_t position);
  size_t Count() const { return index_.size(); }

 private:
  std::vector<int32_t> index_;
};

class THelpFile : public core::tSObject {
  VT_CLASS(THelpFile)
 public:
  THelpFile();
  // Takes the stream over; a null stream raises the logged EError.
  explicit THelpFile(core::tStream* stream);
  // Over a stream the caller keeps.
  explicit THelpFile(core::tStream& stream);
  // Closes quietly; call Close to see a failure.
  ~THelpFile() override;
  // Writes the index and the header back when the file was built or was new; may raise.
  void Close();

  // Topic n (the caller owns it): the invalid topic when the index has no offset for it or
  // its data are damaged. A stream failure other than a short read is passed on.
  THelpTopic* GetTopic(int n);
  // Appends a topic under number n (for building a help file).
  void PutTopic(THelpTopic& topic, uint16_t n);
  const tHelpIndex& Index() const { return *index_; }
  bool Modified() const { return modified_; }

 private:
  void Open();

  std::unique_ptr<core::tStream> owned_;
  core::tStream* stream_ = nullptr;
  bool modified_ = false;
  std::unique_ptr<tHelpIndex> index_;
  int32_t index_pos_ = 12;
};

// Builds a help file from its source text (UTF-8) into the stream, which must be empty:
//   .topic N         starts topic N (0..65535, each once); lines before the first are an error
//   ; text           a comment line
//   a text line      joined with the next ones into one folded paragraph up to an empty line
//    an indented one kept as it is (a paragraph of its own lines, not folded)
//   an empty line    ends a paragraph and stands as an empty line
//   {text:N}         inside text: a reference to topic N shown as text
// Raises EError "строка %d: …" on a malformed line.
void CompileHelpSource(std::string_view source, core::tStream& out);

// The unit's start: registers THelpTopic and tHelpIndex as stream types.
void InitHelpFile();

}  // namespace dialogs

#endif  // DIALOGS_HELP_FILE_H_
