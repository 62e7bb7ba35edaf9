// The PDF template fill: the XFDF file, the filler's binding and the filler over libqpdf.
#include "print/pdf_template.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <vector>

#include "core/core.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "print/result_files.h"
#include "print/template_libraries.h"

namespace print {

namespace {

constexpr int64_t kMaxInputBytes = 256LL << 20;

std::mutex& FillerMutex() {
  static std::mutex mutex;
  return mutex;
}
tPdfFiller g_filler = &QpdfXfdfFill;  // guarded by FillerMutex
tPdfFiller g_taken = nullptr;         // the filler of the run, once taken

std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Parses XFDF text: no network, no entities from outside, no messages on the terminal.
xmlDocPtr ParseXfdf(std::string_view text) {
  RequireTemplateLibraries();
  return xmlReadMemory(text.data(), int(text.size()), "xfdf.xml", "UTF-8",
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

bool IsElement(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

std::string Attribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(value));
  XmlFree(value);
  return out;
}

// The values of the fields, by fully qualified name ("parent.child").
void CollectFields(xmlNodePtr parent, const std::string& prefix,
                   std::map<std::string, std::string>* values) {
  for (xmlNodePtr node = parent->children; node != nullptr; node = node->next) {
    if (!IsElement(node, "field")) continue;
    const std::string name = prefix + Attribute(node, "name");
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      if (IsElement(child, "value") && values->count(name) == 0) {
        xmlChar* content = xmlNodeGetContent(child);
        (*values)[name] = content != nullptr ? reinterpret_cast<const char*>(content) : "";
        XmlFree(content);
      }
    }
    CollectFields(node, name + ".", values);
  }
}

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
  std::string differences = "168 /afii10023 184 /afii10071 192";
  for (int i = 0; i < 32; ++i) {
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
               QPDFFormFieldObjectHelper& field, const std::string& utf8_value) {
  const QPDFObjectHandle::Rectangle rect = widget.getRect();
  const double width = std::max(0.0, rect.urx - rect.llx);
  const double height = std::max(0.0, rect.ury - rect.lly);
  std::vector<std::string> lines;
  const std::string bytes = core::sOemToAnsi(core::Utf8ToOem(utf8_value));
  size_t at = 0;
  while (true) {
    const size_t lf = bytes.find('\n', at);
    lines.push_back(bytes.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  double size = FontSizeOf(field.getDefaultAppearance());
  if (size <= 0) size = std::clamp((height - 4) / (double(lines.size()) * 1.15), 4.0, 12.0);
  const double leading = size * 1.15;
  const double first =
      lines.size() == 1 ? (height - size) / 2 + size * 0.22 : height - 2 - size;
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
  dict.replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/VtCyr", font);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/Font", fonts);
  dict.replaceKey("/Resources", resources);
  QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
  appearance.replaceKey("/N", stream);
  widget.getObjectHandle().replaceKey("/AP", appearance);
}

// Deletes a file when it goes out of scope.
class tDeleteOnExit {
 public:
  explicit tDeleteOnExit(std::string name) : name_(std::move(name)) {}
  ~tDeleteOnExit() {
    if (!name_.empty()) platform::GetEnv().DeleteFile(name_);
  }
  tDeleteOnExit(const tDeleteOnExit&) = delete;
  tDeleteOnExit& operator=(const tDeleteOnExit&) = delete;

 private:
  std::string name_;
};

}  // namespace

int32_t QpdfXfdfFill(const std::string& template_file, const std::string& output_file,
                     const std::string& xfdf_file, uint8_t flag) {
  (void)flag;  // the system always passes 1; there is no other kind of fill
  platform::Env& env = platform::GetEnv();
  std::string xfdf;
  if (ReadInputFile(env, xfdf_file, kMaxInputBytes, &xfdf) != 0) return 2;
  std::map<std::string, std::string> values;
  xmlDocPtr doc = ParseXfdf(xfdf);
  if (doc == nullptr) return 4;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  for (xmlNodePtr node = root != nullptr ? root->children : nullptr; node != nullptr;
       node = node->next) {
    if (IsElement(node, "fields")) CollectFields(node, "", &values);
  }
  xmlFreeDoc(doc);
  std::string source;
  if (ReadInputFile(env, template_file, kMaxInputBytes, &source) != 0) return 2;
  std::string output;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile(template_file.c_str(), source.data(), source.size());
    QPDFAcroFormDocumentHelper form(pdf);
    QPDFObjectHandle font;
    for (QPDFFormFieldObjectHelper field : form.getFormFields()) {
      const auto it = values.find(field.getFullyQualifiedName());
      if (it == values.end()) continue;
      if (field.getFieldType() == "/Btn") {
        // A button's value is the name of its state.
        field.setV(QPDFObjectHandle::newName("/" + it->second), false);
        continue;
      }
      field.setV(it->second, false);
      if (font.isInitialized() == false || font.isNull()) font = CyrillicFont(pdf);
      for (QPDFAnnotationObjectHelper widget : form.getAnnotationsForField(field))
        DrawValue(pdf, font, widget, field, it->second);
    }
    form.setNeedAppearances(false);
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    output.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception&) {
    return 3;
  }
  return WriteResultFile(env, output_file, output) == 0 ? 0 : 5;
}

tScopedPdfFiller::tScopedPdfFiller(tPdfFiller filler) {
  std::lock_guard<std::mutex> lock(FillerMutex());
  previous_ = g_filler;
  g_filler = filler;
  g_taken = nullptr;
}

tScopedPdfFiller::~tScopedPdfFiller() {
  std::lock_guard<std::mutex> lock(FillerMutex());
  g_filler = previous_;
  g_taken = nullptr;
}

void InitiTextInterface() {
  std::lock_guard<std::mutex> lock(FillerMutex());
  if (g_taken != nullptr) return;
  if (g_filler == nullptr) core::Raise(core::EError(kMsgPdfFillerInit));
  g_taken = g_filler;
}

void DestroyiTextToolsInterface() {
  std::lock_guard<std::mutex> lock(FillerMutex());
  g_taken = nullptr;
}

int32_t xfdf_merge(std::string_view template_file, std::string_view output_file,
                   std::string_view xfdf_file, uint8_t flag) {
  InitiTextInterface();
  tPdfFiller filler = nullptr;
  {
    std::lock_guard<std::mutex> lock(FillerMutex());
    filler = g_taken;
  }
  if (filler == nullptr) core::Raise(core::EError(kMsgPdfFillerInit));
  // The call itself runs outside the lock.
  return filler(core::OsFileName(template_file), core::OsFileName(output_file),
                core::OsFileName(xfdf_file), flag);
}

std::string MakeXfdf(std::string_view data_lines, std::string_view template_file) {
  std::string out = "<?xml version='1.0' encoding='utf-8'?>\r\n";
  out += std::string("<xfdf xmlns='") + kXfdfNamespace + "' xml:space='preserve'>\r\n";
  out += "<fields>\r\n";
  size_t at = 0;
  while (at < data_lines.size()) {
    size_t end = data_lines.find('\n', at);
    if (end == std::string_view::npos) end = data_lines.size();
    std::string_view line = data_lines.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += core::OemToUtf8(line) + "\r\n";
    at = end + 1;
  }
  out += "</fields>\r\n";
  out += "<f href='" + XmlEscaped(core::OemToUtf8(template_file)) + "'/>\r\n";
  out += "</xfdf>\r\n";
  return out;
}

void CreatePDFByTemplate(std::string_view data_file, std::string_view template_file,
                         std::string_view result_file, uint8_t flag, std::string* xfdf_text) {
  platform::Env& env = platform::GetEnv();
  std::string data;
  if (ReadInputFile(env, core::OsFileName(data_file), kMaxInputBytes, &data) != 0) {
    core::Raise(core::EError(
        core::Format("Файл %s \"%s\" не найден.", "данных", std::string(data_file).c_str())));
  }
  const std::string xfdf = MakeXfdf(data, template_file);
  if (xfdf_text != nullptr) *xfdf_text = xfdf;
  if (xmlDocPtr doc = ParseXfdf(xfdf); doc != nullptr) {
    xmlFreeDoc(doc);
  } else {
    const xmlError* error = xmlGetLastError();
    std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    core::Raise(core::EError(core::Format(kMsgPdfBadXfdf, error != nullptr ? error->line : 0,
                                          core::Utf8ToOem(message).c_str())));
  }
  const std::string folder = core::GetTempDir();
  const std::string temporary = core::GetTempFileName(folder, "xfd");
  if (temporary.empty()) core::RaiseFileStreamError(folder, -2, 3);
  int32_t answer = 0;
  {
    tDeleteOnExit remove(core::OsFileName(temporary));
    if (uint32_t rc = platform::WriteWholeFile(env, core::OsFileName(temporary), xfdf))
      core::RaiseFileStreamError(temporary, -5, int(rc));
    struct tRelease {
      ~tRelease() { DestroyiTextToolsInterface(); }
    } release;
    answer = xfdf_merge(template_file, result_file, temporary, flag);
  }
  platform::FileInfo info;
  if (answer != 0 || env.GetFileInfo(core::OsFileName(result_file), &info) != 0)
    core::RaiseLogged(core::Format(kMsgPdfNoResult, std::string(result_file).c_str()));
}

}  // namespace print
