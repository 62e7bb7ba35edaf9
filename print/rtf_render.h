// RTF output: `tRTFRender` turns the markup parser's drawing into a Rich Text Format
// document (lines become paragraphs with exact spacing and tab stops, text that cannot sit in
// the running paragraph a positioned text box, pictures picture shapes, pages sections);
// `tRTFExport` (export type 14) feeds markup through a parser into one. Included by
// print/print.h.
#ifndef PRINT_RTF_RENDER_H_
#define PRINT_RTF_RENDER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "core/core.h"
#include "print/markup.h"
#include "print/renderers.h"

namespace print {

inline constexpr uint8_t kExportTypeRtf = 14;
inline constexpr const char* kKindRtfName = "RTF";

// The identifiers of pictures: 16 bytes each. Tests and the tool give a seeded source.
using tGuidSource = std::function<std::array<uint8_t, 16>()>;
// Version-4 identifiers from a generator started at `seed`.
tGuidSource SeededGuids(uint64_t seed);
// The tag of a picture's identifier: CRC-32 (reflected 0xEDB88320) from 0, not inverted.
int32_t BlipTag(const std::array<uint8_t, 16>& guid);
// A picture as a Windows metafile: one stretched 24-bit device-independent bitmap.
std::string PictureMetafile(const tBitmap& picture);

class tRTFRender : public tAStreamRender {
 public:
  tRTFRender();
  ~tRTFRender() override;

  // The page the owner prints on: pixels per inch, the printable size in pixels and the four
  // unprintable margins in pixels, portrait.
  void SetGeometry(int32_t res_x, int32_t res_y, int32_t width, int32_t height, int32_t left,
                   int32_t top, int32_t right, int32_t bottom);
  void SetGuidSource(tGuidSource source) { guids_ = std::move(source); }

  uint8_t GetOrientation() override { return orientation_; }
  // A change starts a new page, in a section of the new orientation.
  void SetOrientation(uint8_t orientation) override;
  void GetResolution(int32_t* x, int32_t* y) override;
  void GetPixSize(int32_t* width, int32_t* height) override;
  void GetSize(int32_t* width, int32_t* height) override;
  // Always the text rules; every face counts as installed.
  void SelectFont(const tFontInfo& font, bool pseudo_graphic) override;
  bool IsValidFontName() override { return true; }
  void StretchDraw(const core::TRect& rect, const tBitmap& picture, int32_t angle) override;
  void TextOut(int32_t x, int32_t y, long double scale, std::string_view text) override;
  int32_t TextWidth(std::string_view text) override;

  std::string GetHeader() override;
  std::string GetFooter() override { return "}"; }
  void FlushRender() override { FlushLastPara(); }
  void NewPage();

  // Text in the document's form: reserved characters escaped, CP866 turned into CP1251.
  static std::string ConvertText(std::string_view text);

 private:
  void FlushLastPara();
  void StartParagraph(int32_t y, long double scale);
  int32_t ColorIndex(uint32_t color);
  int32_t FontIndex(const std::string& face);
  std::string Attributes(long double scale);
  long double FontHeight() const;
  long double AverageCharWidth() const;
  int32_t Twips(long double pixels, bool vertical) const;
  void PaperTwips(uint8_t orientation, int32_t* width, int32_t* height) const;
  std::string Picture(const tBitmap& picture, const core::TRect& rect, bool metafile_only);
  void MarkUsed();

  uint8_t orientation_ = 0;
  uint8_t first_orientation_ = 0;
  bool anything_drawn_ = false;
  std::vector<uint32_t> colors_;
  std::vector<std::string> fonts_;
  long double last_x_ = 0;
  long double last_y_ = 0;
  long double top_ref_ = 0;
  long double para_spacing_ = 0;
  std::string para_header_;
  std::string para_text_;
  bool new_para_ = true;
  bool page_used_ = false;
  bool section_pending_ = false;
  int32_t shape_z_ = 0;
  int32_t shape_id_ = 1024;
  int32_t res_x_ = 300, res_y_ = 300;
  int32_t width_ = 2480, height_ = 3508;
  int32_t margin_left_ = 0, margin_top_ = 0, margin_right_ = 0, margin_bottom_ = 0;
  tGuidSource guids_;
};

// The RTF export target: markup through its own parser into its renderer.
class tRTFExport : public cellui::tExport {
  VT_CLASS(tRTFExport)
 public:
  // A renderer of the default page when none is given.
  explicit tRTFExport(std::unique_ptr<tRTFRender> renderer = nullptr);
  ~tRTFExport() override;
  bool DoPrepareForImport(core::tSObject* source, void* arg) override;
  // The whole text through the parser; each full page starts the renderer's next page.
  bool ImportChar(std::string_view text) override;
  void CloseImport(intptr_t a, intptr_t b) override;
  std::string GetInName() override { return "в RTF"; }
  std::string Name() override { return kKindRtfName; }
  tRTFRender& Render() { return *renderer_; }

 private:
  tRTFRender* renderer_;  // the parser's
  std::unique_ptr<TPrintParser> parser_;
};

}  // namespace print

#endif  // PRINT_RTF_RENDER_H_
