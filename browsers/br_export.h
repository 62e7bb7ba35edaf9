// Exports of browser lines: the paged document the lines go through (page head and foot,
// blocks of lines that stay on one page, the error of a refused line) with its plain
// implementation, and the context of one export from a browser to a target. Included by
// browsers/browsers.h; use that header.
#ifndef BROWSERS_BR_EXPORT_H_
#define BROWSERS_BR_EXPORT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"

namespace browsers {

// The parts a document asks its writer for.
enum : uint16_t { kDocPageHead = 49101, kDocPageFoot = 49102, kDocBody = 49103 };
// The error of a line the output refused.
inline constexpr int kDocLineRefused = 207;
inline constexpr const char* kMsgExportError = "Ошибка экспорта";

class grTAbsDoc {
 public:
  // Writes a part into the document; false when it could not.
  using tPartWriter = std::function<bool(uint16_t part, grTAbsDoc& doc)>;
  virtual ~grTAbsDoc() = default;
  virtual void Activate() = 0;
  // Ends the last page.
  virtual void Deactivate() = 0;
  virtual void PutLine(std::string_view line) = 0;
  // The lines between the two stay on one page when they fit on one.
  virtual void BeginUnbreakable() = 0;
  virtual void EndUnbreakable() = 0;

  int32_t PageLength = 0;  // 0: one endless page
  int ErrorCode = 0;
};

// Lines handed to an output one by one; pages of PageLength body lines between the head and
// the foot that the part writer gives.
class grTPlainDoc : public grTAbsDoc {
 public:
  using tLineOutput = std::function<bool(std::string_view line)>;
  grTPlainDoc(tPartWriter parts, tLineOutput output);
  void Activate() override;
  void Deactivate() override;
  void PutLine(std::string_view line) override;
  void BeginUnbreakable() override;
  void EndUnbreakable() override;

 private:
  void Emit(std::string_view line);
  void Part(uint16_t part);
  void BreakPage();

  tPartWriter parts_;
  tLineOutput output_;
  bool active_ = false;
  bool in_part_ = false;
  bool in_block_ = false;
  int32_t on_page_ = 0;
  std::vector<std::string> held_;
};

// The document an export of browser lines goes through: the plain one unless a layer above
// installs its own (print output cuts them into the pages of its print settings). The lines
// reach the target through `lines`; a document of its own may write to `target` directly.
using tPagedDocFactory = std::unique_ptr<grTAbsDoc> (*)(grTAbsDoc::tPartWriter parts,
                                                        grTPlainDoc::tLineOutput lines,
                                                        cellui::tExport* target);
// Answers the factory installed before.
tPagedDocFactory SetPagedDocFactory(tPagedDocFactory factory);
std::unique_ptr<grTAbsDoc> MakePagedDoc(grTAbsDoc::tPartWriter parts,
                                        grTPlainDoc::tLineOutput lines, cellui::tExport* target);

class tBrowser;

// One export of a browser's lines.
class tBrwExpCtx {
 public:
  tBrwExpCtx(tBrowser* browser, std::string target_name);
  ~tBrwExpCtx();
  // Finds the target (by name, or the one the user picks), asks the export log and the
  // target to go ahead; false when the export is not to run.
  bool Setup();
  void DoExport();
  // Closes the target and the log's entry; raises "Ошибка экспорта" for a failed document
  // other than a refused line.
  void FinishExport();

  tBrowser* Browser = nullptr;
  cellui::tExport* Target = nullptr;
  cellui::tAbsExportProtocoler* Protocol = nullptr;
  std::unique_ptr<grTAbsDoc> Doc;
  uint8_t Success = 0;
  std::string TargetName;
};

}  // namespace browsers

#endif  // BROWSERS_BR_EXPORT_H_
