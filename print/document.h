// The paginated document: text lines cut into pages of a fixed number of lines, blocks of
// lines kept on one page, page header and footer asked of the owner, the page separator
// between pages. Every piece of text goes straight to the owner's write method. Included by
// print/print.h; use that header.
#ifndef PRINT_DOCUMENT_H_
#define PRINT_DOCUMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/core.h"

namespace print {

// Document states; the two page events carry the same numbers.
enum : uint16_t {
  kDocInactive = 49100,
  kDocPageHeader = 49101,
  kDocPageFooter = 49102,
  kDocBody = 49103,
};
// The command Valid checks the document's parts for.
inline constexpr uint16_t kDocValidCommand = 49000;

// Status codes; report programs see them as their error numbers.
enum : uint16_t {
  kDocBadCluster = 206,
  kDocNoWriter = 207,     // also set by owners whose write failed
  kDocNotInactive = 209,
  kDocNoPage = 210,
  kDocFooterPastEnd = 211,
  kDocHeaderNoRoom = 215,
  kDocNoFooterLine = 216,
  kDocBlockTooLong = 217,
  kDocBadFeedMode = 218,  // report programs' page routine
};

// Option bits of grTAbsDoc::Options.
enum : uint16_t {
  kOptFirstHeader = 1,
  kOptFirstFooter = 2,
  kOptLastFooter = 4,
  kOptNextHeaders = 8,
  kOptNextFooters = 16,
  kOptMoveToTop = 32,
  kOptMoveToUser = 64,
  kOptMoveToBottom = 128,
  kOptSeparatorLineEnd = 256,
};
inline constexpr uint16_t kDocDefaultOptions = 31;

// Page feed modes.
enum : uint8_t { kFeedNone = 0, kFeedAtStart = 1, kFeedAtEnd = 2 };
// A page of this many lines is a roll: never full by itself.
inline constexpr uint8_t kRollPage = 255;
inline constexpr const char* kPageSeparator = "#FFD#";

// The program-wide page settings a new page starts from (the page set-up panel edits them).
struct tPrintSettings {
  uint8_t PageLength = 66;
  uint8_t PageFeed = kFeedAtEnd;
};
tPrintSettings& PrintSettings();

class grTObject : public core::tSObject {
  VT_CLASS(grTObject)
 public:
  // 0: no error; once set, every operation does nothing.
  uint16_t Status = 0;
};

// A block of lines printed as a whole.
class grTCluster : public grTObject {
  VT_CLASS(grTCluster)
 public:
  void AddStr(std::string_view line);
  // Continues the last line without a break.
  void AppLastStr(std::string_view piece);
  void ClearCluster();
  int32_t GetCardReal() const { return Status != 0 ? 0 : Count; }
  // Nothing when in error.
  std::unique_ptr<grTCluster> CopyCluster() const;

  int32_t Count = 0;
  std::string Text;  // lines joined by CR LF, none after the last
};

// The page layout; line numbers are 1-based.
class grTPage : public grTObject {
  VT_CLASS(grTPage)
 public:
  // From the program-wide settings.
  grTPage();

  uint8_t SizePage = 66;
  uint8_t BeginTop = 0;
  uint8_t BeginUser = 1;
  uint8_t BeginBottom = 0;  // 0: no footer line
  uint8_t FormFeed = kFeedAtEnd;
  std::string EmptyStr;     // written for each line MoveTo skips
};

class grTAbsDoc : public grTObject {
  VT_CLASS(grTAbsDoc)
 public:
  // Both signal failure by setting the document's Status.
  using tWriteString = core::Method<void(std::string_view)>;
  using tPageEvent = core::Method<void(uint16_t)>;

  grTAbsDoc() : grTAbsDoc(tPageEvent(), tWriteString()) {}
  // Without a write method the document has Status 207 and no page.
  grTAbsDoc(tPageEvent page_event, tWriteString write_string);
  ~grTAbsDoc() override;

  // True for any command but 49000; for it, checks the parts and answers Status == 0.
  bool Valid(uint16_t command);
  void Activate();
  void Deactivate();
  void SetStrToCluster(std::string_view text);
  void SetContinuity(bool on);
  void SetAppendMode(bool on) { AppendMode = on; }
  void HackersPrint();
  // Ends the page early; the break happens when the next block is placed.
  void NewPage();
  void ReInit();
  void SetCluster(grTCluster& block);
  bool DrawCluster(grTCluster& block);
  bool MoveTo(int32_t line);

  std::unique_ptr<grTCluster> Cluster;
  bool Continuity = false;
  bool AppendMode = false;
  uint16_t State = kDocInactive;
  int32_t CurLine = 1;
  int32_t CurPage = 1;
  tWriteString WriteString;
  tPageEvent PageEvent;
  std::unique_ptr<grTPage> Page;
  uint16_t Options = kDocDefaultOptions;
  // Set while Deactivate fires the last page's footer and writes the closing separator.
  bool Closing = false;

 private:
  bool NeedNewPage(int32_t lines) const;
  void Write(std::string_view text);
  void Fire(uint16_t event);
  void BreakPage(grTCluster& block, int32_t lines);
};

}  // namespace print

#endif  // PRINT_DOCUMENT_H_
