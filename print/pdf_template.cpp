// The PDF template fill: the XFDF file, the filler's binding and the filler that hands the
// form to the module over libqpdf, loaded with the first form filled.
#include "print/pdf_template.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "core/core.h"
#include "platform/env.h"
#include "platform/system_library.h"
#include "platform/whole_files.h"
#include "print/pdf_fill_module.h"
#include "print/result_files.h"
#include "print/template_libraries.h"

namespace print {

namespace {

// 256 times 2^20 is 268,435,456 bytes; a text of that length still fits the int that xmlReadMemory
// takes.
constexpr int64_t kMaxInputBytes = 256LL << 20;

// A static inside a function is made at its first use, so the mutex is ready even for a caller
// that runs during static initialisation.
std::mutex& FillerMutex() {
  static std::mutex mutex;
  return mutex;
}
// The installed filler and the one taken for a run are kept apart: xfdf_merge calls g_taken, and
// installing another filler clears it so that the next run takes the new one.
tPdfFiller g_filler = &QpdfXfdfFill;  // guarded by FillerMutex
tPdfFiller g_taken = nullptr;         // the filler of the run, once taken

// One pass over the source characters, so the ampersands it writes are not escaped again. The
// apostrophe matters because MakeXfdf puts the name between single quotes. Bytes of UTF-8 letters
// pass unchanged.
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
  // Both the check in CreatePDFByTemplate and the reading in QpdfXfdfFill come through here, so
  // the requirement is met before either makes its first libxml2 call.
  RequireTemplateLibraries();
  // Recovery is not asked for, so malformed text gives null instead of a partial tree. The caller
  // frees the document.
  return xmlReadMemory(text.data(), int(text.size()), "xfdf.xml", "UTF-8",
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// Compares the local name only; the element's namespace is not looked at.
bool IsElement(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// A missing attribute and an empty one both give an empty string. xmlGetProp returns a copy, which
// has to be freed here.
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
    // The prefix already ends in a dot: a field "name" inside a field "person" is stored as
    // "person.name".
    const std::string name = prefix + Attribute(node, "name");
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      // The first value of a name wins, whether the second stands in the same field or in a later
      // field of that name.
      if (IsElement(child, "value") && values->count(name) == 0) {
        xmlChar* content = xmlNodeGetContent(child);
        (*values)[name] = content != nullptr ? reinterpret_cast<const char*>(content) : "";
        XmlFree(content);
      }
    }
    // A field can have a value and nested fields at once, so the descent does not depend on a
    // value being found. libxml2's own limit on nesting bounds the recursion.
    CollectFields(node, name + ".", values);
  }
}

// The fill module, bound with the first form filled and kept for the process; it is bound
// again only when asked for at another path (tests point the program's folder elsewhere).
std::mutex& ModuleMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string g_module_path;                 // guarded by ModuleMutex
const tPdfFillModule* g_module = nullptr;  // guarded by ModuleMutex; bound from g_module_path
thread_local std::string t_module_error;   // why this thread's last fill found no module

// The module; null with the reason in t_module_error when it cannot be loaded or bound.
const tPdfFillModule* FillModule() {
  std::string path, error;
  void* library = platform::ProgramLibrary(kPdfFillModuleFile, &path, &error);
  std::lock_guard<std::mutex> lock(ModuleMutex());
  // The cached table is used only when the library was found again at the same path; any other
  // outcome goes through the checks below.
  if (library != nullptr && g_module != nullptr && path == g_module_path) return g_module;
  const tPdfFillModule* module = nullptr;
  if (library != nullptr) {
    // The symbol is the address of a table, not of a function. Its version is compared before the
    // fill entry is looked at, since the rest of the table has a known meaning only for the
    // matching version.
    module = static_cast<const tPdfFillModule*>(
        platform::SystemLibrarySymbol(library, kPdfFillModuleSymbol));
    if (module == nullptr) {
      error = core::Format("нет входа %s", kPdfFillModuleSymbol);
    } else if (module->version != kPdfFillModuleVersion) {
      error = core::Format("версия модуля %d, программе нужна %d", module->version,
                           kPdfFillModuleVersion);
      module = nullptr;
    } else if (module->fill == nullptr) {
      error = core::Format("нет входа %s", kPdfFillModuleSymbol);
      module = nullptr;
    }
  } else {
    // The loader's words name the file first; the message names it already.
    error = core::Utf8ToOem(error.rfind(path + ": ", 0) == 0 ? error.substr(path.size() + 2)
                                                              : error);
  }
  if (module == nullptr) {
    // The reason is kept for the calling thread, so fills that fail on different threads do not
    // overwrite each other's message.
    t_module_error = core::Format(kMsgPdfFillModule, core::Utf8ToOem(path).c_str(), error.c_str());
    return nullptr;
  }
  // Only a successful binding is remembered. A failed one leaves the earlier path and table as
  // they were, and the next call tries afresh.
  g_module_path = path;
  g_module = module;
  return module;
}

// The module calls this to deliver its output. Running out of memory becomes the answer 1, so that
// this exception does not travel through the module's frames.
int AppendOutput(void* output, const char* data, size_t size) {
  try {
    static_cast<std::string*>(output)->append(data, size);
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

// Deletes a file when it goes out of scope.
class tDeleteOnExit {
 public:
  explicit tDeleteOnExit(std::string name) : name_(std::move(name)) {}
  ~tDeleteOnExit() {
    // An empty name means there is nothing to delete. The result of the deletion is ignored, as a
    // destructor has nobody to report it to.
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
  // Cleared before the first return, so that PdfFillModuleError never shows the reason of an
  // earlier fill.
  t_module_error.clear();
  platform::Env& env = platform::GetEnv();
  std::string xfdf;
  if (ReadInputFile(env, xfdf_file, kMaxInputBytes, &xfdf) != 0) return kPdfFillNoInput;
  std::map<std::string, std::string> values;
  xmlDocPtr doc = ParseXfdf(xfdf);
  if (doc == nullptr) return kPdfFillBadXfdf;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  // Only "fields" elements directly under the root count. Without a root the loop does not run,
  // and the form goes to the module with no values.
  for (xmlNodePtr node = root != nullptr ? root->children : nullptr; node != nullptr;
       node = node->next) {
    if (IsElement(node, "fields")) CollectFields(node, "", &values);
  }
  // The map holds copies of names and values, so the tree is no longer needed.
  xmlFreeDoc(doc);
  std::string source;
  if (ReadInputFile(env, template_file, kMaxInputBytes, &source) != 0) return kPdfFillNoInput;
  // The module is asked for after both inputs were read, so an unreadable file is answered with
  // kPdfFillNoInput even where the module is missing too.
  const tPdfFillModule* module = FillModule();
  if (module == nullptr) return kPdfFillNoModule;
  // The drawn text is in Windows letters; the module knows no code pages.
  std::vector<std::string> drawn;
  // This list is filled completely before the next loop takes views of it: a growing vector moves
  // its strings, and the characters of a short string move with it.
  for (const auto& entry : values)
    drawn.push_back(core::sOemToAnsi(core::Utf8ToOem(entry.second)));
  std::vector<tPdfFillField> fields;
  size_t at = 0;
  // Runs over the map in the same order as the loop above, which is what pairs drawn[at] with its
  // field.
  for (const auto& [name, value] : values) {
    const std::string& text = drawn[at++];
    fields.push_back({{name.data(), name.size()},
                      {value.data(), value.size()},
                      {text.data(), text.size()}});
  }
  std::string output;
  // The request holds only views and pointers, so source, values, drawn, fields and output must
  // all live until fill returns.
  const tPdfFillRequest request{template_file.c_str(), {source.data(), source.size()},
                                fields.data(),         fields.size(),
                                &output,               &AppendOutput};
  // The output is collected in memory first, so a refused form leaves the result file untouched.
  if (module->fill(&request) != kPdfModuleFilled) return kPdfFillBadForm;
  return WriteResultFile(env, output_file, output) == 0 ? kPdfFillOk : kPdfFillNoOutput;
}

// The text belongs to the calling thread, so ask on the thread that ran the fill.
std::string PdfFillModuleError() { return t_module_error; }

// Nested objects must end in reverse order, since each puts back the filler it found.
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
  // A filler already taken is kept until DestroyiTextToolsInterface, so xfdf_merge can call this
  // again without harm.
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
  // The lock was free between taking and copying, and another run may have ended meanwhile and
  // cleared g_taken.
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
  // A last line without a line end is still written, and a closing line end adds no empty line:
  // "a\nb" and "a\nb\n" both give two lines.
  while (at < data_lines.size()) {
    size_t end = data_lines.find('\n', at);
    if (end == std::string_view::npos) end = data_lines.size();
    std::string_view line = data_lines.substr(at, end - at);
    // The CR of a CR LF pair is dropped because CR LF is added below; otherwise it would be
    // doubled.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The lines are themselves XML elements and go in unescaped, so a bare ampersand in the data
    // makes the XFDF malformed; CreatePDFByTemplate checks for that.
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
  // Handed out before the check, so the caller has the text even when it turns out malformed.
  if (xfdf_text != nullptr) *xfdf_text = xfdf;
  // This parse serves only the check: here the error's line and words are at hand, while the
  // filler would answer just kPdfFillBadXfdf.
  if (xmlDocPtr doc = ParseXfdf(xfdf); doc != nullptr) {
    xmlFreeDoc(doc);
  } else {
    const xmlError* error = xmlGetLastError();
    std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    // libxml2 ends its messages with a line feed, which would break the message built below.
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
    // Declared before the file is written, so a partly written file is deleted too.
    tDeleteOnExit remove(core::OsFileName(temporary));
    if (uint32_t rc = platform::WriteWholeFile(env, core::OsFileName(temporary), xfdf))
      core::RaiseFileStreamError(temporary, -5, int(rc));
    // Destroyed before `remove`, being declared after it: the filler is let go first, then the
    // file is deleted, also when an exception passes.
    struct tRelease {
      ~tRelease() { DestroyiTextToolsInterface(); }
    } release;
    answer = xfdf_merge(template_file, result_file, temporary, flag);
  }
  // A filler other than QpdfXfdfFill may give the same answer with no reason recorded; that case
  // falls through to the general message.
  if (answer == kPdfFillNoModule && !PdfFillModuleError().empty())
    core::RaiseLogged(PdfFillModuleError());
  platform::FileInfo info;
  // An answer of 0 is not enough: the result must also be found on disk.
  if (answer != 0 || env.GetFileInfo(core::OsFileName(result_file), &info) != 0)
    core::RaiseLogged(core::Format(kMsgPdfNoResult, std::string(result_file).c_str()));
}

}  // namespace print
