// Browser printouts cut into pages by the paginated document: the browsers' document seam
// answered with a `grTAbsDoc` of the print settings. Included by print/print.h.
#ifndef PRINT_BROWSER_DOC_H_
#define PRINT_BROWSER_DOC_H_

#include <memory>
#include <string_view>

#include "browsers/browsers.h"
#include "print/document.h"

namespace print {

// Lines of a browser export laid into pages: the browser's head and foot parts answer the
// page events, blocks stay on one page, "#FFD#" separates the pages, and every piece of text
// goes to the target as it is. Its error is the document's status (207 a refused write).
class tBrowserPagedDoc : public browsers::grTAbsDoc, public core::TObject {
 public:
  tBrowserPagedDoc(tPartWriter parts, browsers::grTPlainDoc::tLineOutput lines,
                   cellui::tExport* target);
  void Activate() override;
  void Deactivate() override;
  void PutLine(std::string_view line) override;
  void BeginUnbreakable() override;
  void EndUnbreakable() override;
  print::grTAbsDoc& Document() { return doc_; }

 private:
  void OnPage(uint16_t event);
  void OnWrite(std::string_view text);
  void Sync() { ErrorCode = doc_.Status; }

  tPartWriter parts_;
  browsers::grTPlainDoc::tLineOutput lines_;
  cellui::tExport* target_;
  print::grTAbsDoc doc_;
};

std::unique_ptr<browsers::grTAbsDoc> MakeBrowserPagedDoc(
    browsers::grTAbsDoc::tPartWriter parts, browsers::grTPlainDoc::tLineOutput lines,
    cellui::tExport* target);

// Browsers print through the paginated document while it lives.
class tScopedBrowserDocs {
 public:
  tScopedBrowserDocs() : previous_(browsers::SetPagedDocFactory(&MakeBrowserPagedDoc)) {}
  ~tScopedBrowserDocs() { browsers::SetPagedDocFactory(previous_); }
  tScopedBrowserDocs(const tScopedBrowserDocs&) = delete;
  tScopedBrowserDocs& operator=(const tScopedBrowserDocs&) = delete;

 private:
  browsers::tPagedDocFactory previous_;
};

}  // namespace print

#endif  // PRINT_BROWSER_DOC_H_
