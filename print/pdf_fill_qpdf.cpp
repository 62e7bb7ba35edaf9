// The PDF form fill module over libqpdf: the template's fields get their values, text fields a
// drawn appearance that shows Cyrillic text, and the whole document goes to the caller. Built
// apart from the print library, on libqpdf and the standard library only (pdf_fill_module.h).
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "print/pdf_fill_module.h"

namespace {

// `to_chars` ignores the locale, so the separator is a point whatever the program has set, and
// fixed notation avoids exponents, which PDF numbers cannot have: 12.5 gives "12.50".
std::string Number(double value) {
  char out[32];
  const auto result = std::to_chars(out, out + sizeof out, value, std::chars_format::fixed, 2);
  return std::string(out, result.ptr);
}

// A text of Windows bytes as a PDF literal string.
std::string PdfString(std::string_view bytes) {
  std::string out = "(";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 32 || u >= 128) {
      // Three octal digits are written even for small codes, so that a digit following in the text
      // is not read as part of the escape: byte 0xC0 becomes \300, a tab \011.
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", unsigned(u));
      out += octal;
    } else {
      out += c;
    }
  }
  return out + ")";
}

// The font of drawn values: Helvetica with the Cyrillic letters of code page 1251 named, so
// that viewers and text extraction see the letters.
QPDFObjectHandle CyrillicFont(QPDF& pdf) {
  // In a /Differences array a number sets the code and the names after it take successive codes. Ё
  // and ё stand apart at 168 and 184; from 192 on the two loops must give exactly 64 names in
  // order, А to я.
  std::string differences = "168 /afii10023 184 /afii10071 192";
  for (int i = 0; i < 32; ++i) {
    // With i = 5 this is 10022 (Е), with i = 6 it is 10024 (Ж), stepping over Ё, which already has
    // its own code above.
    const int upper = 10017 + i + (i >= 6 ? 1 : 0);  // Ё (10023) sits after Е
    differences += " /afii" + std::to_string(upper);
  }
  for (int i = 0; i < 32; ++i) {
    const int lower = 10065 + i + (i >= 6 ? 1 : 0);  // ё (10071) sits after е
    differences += " /afii" + std::to_string(lower);
  }
  return pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
      "/BaseEncoding /WinAnsiEncoding /Differences [" +
      differences + "] >> >>"));
}

// For "/Helv 12 Tf 0 g" the text between the last space before " Tf" and the operator is "12".
// Returns 0 when there is no operator or no number, the same 0 by which a form asks for automatic
// size.
double FontSizeOf(const std::string& appearance) {
  // "... /Name size Tf ...": the size before the operator.
  const size_t tf = appearance.find(" Tf");
  if (tf == std::string::npos) return 0;
  size_t start = appearance.rfind(' ', tf - 1);
  start = start == std::string::npos ? 0 : start + 1;
  double size = 0;
  std::from_chars(appearance.data() + start, appearance.data() + tf, size);
  return size;
}

void DrawValue(QPDF& pdf, QPDFObjectHandle font, QPDFAnnotationObjectHelper& widget,
               QPDFFormFieldObjectHelper& field, std::string_view bytes) {
  const QPDFObjectHandle::Rectangle rect = widget.getRect();
  const double width = std::max(0.0, rect.urx - rect.llx);
  const double height = std::max(0.0, rect.ury - rect.lly);
  // Empty text still yields one empty line, so `lines.size()` below is never zero.
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (true) {
    const size_t lf = bytes.find('\n', at);
    lines.push_back(bytes.substr(at, lf == std::string_view::npos ? lf : lf - at));
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  double size = FontSizeOf(field.getDefaultAppearance());
  // Automatic size fits all lines into the height, within 4 to 12 points: one line in a height of
  // 20 gives 13.9, cut to 12; three lines in 40 give 10.4.
  if (size <= 0) size = std::clamp((height - 4) / (double(lines.size()) * 1.15), 4.0, 12.0);
  const double leading = size * 1.15;
  // Baseline of the first line, measured from the bottom of the field. A single line is centred:
  // height 20 and size 12 give 4 + 2.64 = 6.64. Several lines start at the top, and T* moves each
  // next one down by the leading.
  const double first =
      lines.size() == 1 ? (height - size) / 2 + size * 0.22 : height - 2 - size;
  // The clip set between q and Q keeps long text inside the field, one point from its edges.
  std::string content = "/Tx BMC\nq\n1 1 " + Number(std::max(0.0, width - 2)) + " " +
                        Number(std::max(0.0, height - 2)) + " re W n\nBT\n/VtCyr " +
                        Number(size) + " Tf\n" + Number(leading) + " TL\n2 " + Number(first) +
                        " Td\n";
  for (size_t i = 0; i < lines.size(); ++i)
    content += (i == 0 ? "" : "T* ") + PdfString(lines[i]) + " Tj\n";
  content += "ET\nQ\nEMC\n";
  QPDFObjectHandle stream = pdf.newStream(content);
  QPDFObjectHandle dict = stream.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  // The box starts at 0,0, as the content above uses coordinates relative to the widget's corner,
  // not the page.
  dict.replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/VtCyr", font);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/Font", fonts);
  dict.replaceKey("/Resources", resources);
  QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
  appearance.replaceKey("/N", stream);
  // The whole /AP is replaced, so any old rollover or pressed-down appearances, which would show
  // the former value, go with it.
  widget.getObjectHandle().replaceKey("/AP", appearance);
}

std::string_view View(const tPdfFillText& text) {
  return text.size == 0 ? std::string_view() : std::string_view(text.data, text.size);
}

int Fill(const tPdfFillRequest& request) {
  // The keys are views into the request's own memory, so nothing is copied and the caller's fields
  // must stay in place until the fill returns.
  std::map<std::string_view, const tPdfFillField*> fields;
  for (size_t i = 0; i < request.field_count; ++i)
    fields.emplace(View(request.fields[i].name), &request.fields[i]);  // the first one stays
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  // QPDF reads from this buffer without copying it, and may do so as late as the write below, so
  // the template bytes must outlive `pdf`.
  pdf.processMemoryFile(request.template_name != nullptr ? request.template_name : "",
                        request.template_bytes.data, request.template_bytes.size);
  QPDFAcroFormDocumentHelper form(pdf);
  QPDFObjectHandle font;
  for (QPDFFormFieldObjectHelper field : form.getFormFields()) {
    const auto it = fields.find(field.getFullyQualifiedName());
    // Fields the request does not name keep the template's value and appearance.
    if (it == fields.end()) continue;
    const std::string value(View(it->second->value));
    if (field.getFieldType() == "/Btn") {
      // A button's value is the name of its state.
      field.setV(QPDFObjectHandle::newName("/" + value), false);
      continue;
    }
    // `false` keeps `setV` from asking viewers to rebuild the appearances, since they are drawn
    // here.
    field.setV(value, false);
    // Made at the first text field that gets a value and then shared by all of them, so a form
    // without such fields gains no font.
    if (font.isInitialized() == false || font.isNull()) font = CyrillicFont(pdf);
    for (QPDFAnnotationObjectHelper widget : form.getAnnotationsForField(field))
      DrawValue(pdf, font, widget, field, View(it->second->drawn));
  }
  // With the flag left on, a viewer could replace the drawn streams with its own rendering.
  form.setNeedAppearances(false);
  QPDFWriter writer(pdf);
  // The document is finished in memory before `append` is called, once, with all of it: a failure
  // while reading, filling or writing hands the caller no partial output. The buffer lives only
  // until this function returns, so `append` must take its bytes during the call.
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return request.append(request.output, reinterpret_cast<const char*>(buffer->getBuffer()),
                        buffer->getSize()) == 0
             ? kPdfModuleFilled
             : kPdfModuleOutputRefused;
}

// Nothing may leave the module but an answer.
int FillEntry(const tPdfFillRequest* request) {
  // Null pointers are accepted only with a zero size or count; a request without fields just
  // writes the template out again.
  if (request == nullptr || request->append == nullptr ||
      (request->template_bytes.data == nullptr && request->template_bytes.size != 0) ||
      (request->fields == nullptr && request->field_count != 0))
    return kPdfModuleBadTemplate;
  try {
    return Fill(*request);
  } catch (...) {
    return kPdfModuleBadTemplate;
  }
}

}  // namespace

// The name must equal `kPdfFillModuleSymbol`, by which the module is looked up. `extern "C"` keeps
// it unmangled and gives the constant external linkage, which a namespace-scope const lacks by
// default.
extern "C" __attribute__((visibility("default"))) const tPdfFillModule vt_pdffill_module = {
    kPdfFillModuleVersion, &FillEntry};
