// The spreadsheet over OOXML workbook files: the package read and written with libzip, the
// parts with libxml2, the cells as a model.
#include "print/ooxml_sheet.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "platform/env.h"
#include "platform/whole_files.h"
#include "print/memory_sheet.h"
#include "print/result_files.h"
#include "print/template_libraries.h"

namespace print {

namespace {

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPackageRelNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kCellsMark = "@@vt-cells@@";
constexpr const char* kMergesMark = "@@vt-merges@@";
constexpr const char* kBreaksMark = "@@vt-breaks@@";
constexpr int64_t kMaxPartBytes = 256LL << 20;
constexpr int64_t kMaxPackageBytes = 512LL << 20;

// Elements that refer to other parts of the template's package: not carried into the report.
constexpr const char* kPartReferences[] = {"drawing", "legacyDrawing", "legacyDrawingHF",
                                           "picture", "oleObjects", "controls", "tableParts",
                                           "hyperlinks"};
// What must follow the merged cells, and the row breaks, in a worksheet part.
constexpr const char* kAfterMerges[] = {
    "phoneticPr", "conditionalFormatting", "dataValidations", "hyperlinks", "printOptions",
    "pageMargins", "pageSetup", "headerFooter", "rowBreaks", "colBreaks", "customProperties",
    "cellWatches", "ignoredErrors", "smartTags", "drawing", "legacyDrawing", "legacyDrawingHF",
    "picture", "oleObjects", "controls", "webPublishItems", "tableParts", "extLst"};
constexpr const char* kAfterBreaks[] = {
    "colBreaks", "customProperties", "cellWatches", "ignoredErrors", "smartTags", "drawing",
    "legacyDrawing", "legacyDrawingHF", "picture", "oleObjects", "controls", "webPublishItems",
    "tableParts", "extLst"};

[[noreturn]] void Unreadable(std::string_view file_name) {
  core::Raise(core::EError(core::Format(kMsgXlsxUnreadable, std::string(file_name).c_str())));
}

std::string XmlText(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      default: out += c;
    }
  }
  return out;
}

// A spreadsheet string writes a character XML cannot carry as "_xHHHH_", and the "_" of a
// text that would read as such an escape as "_x005F_".
bool IsXstringEscape(std::string_view text, size_t at) {
  if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_')
    return false;
  for (size_t i = at + 2; i < at + 6; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

std::string XstringText(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if ((u < 0x20 && u != '\t' && u != '\n') || IsXstringEscape(text, i)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "_x%04X_", unsigned(u));
      plain += escape;
    } else {
      plain += text[i];
    }
  }
  return XmlText(plain, false);
}

// The text a spreadsheet string stands for: its "_xHHHH_" escapes read.
std::string XstringPlain(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsXstringEscape(text, i)) {
      out += text[i];
      continue;
    }
    unsigned code = 0;
    std::from_chars(text.data() + i + 2, text.data() + i + 6, code, 16);
    if (code >= 0xD800 && code <= 0xDFFF) {
      out += text[i];  // half of a pair: not a character of its own
      continue;
    }
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
    i += 6;
  }
  return out;
}

std::string ColumnName(int32_t column) {
  std::string name;
  while (column > 0) {
    const int32_t rest = (column - 1) % 26;
    name.insert(name.begin(), char('A' + rest));
    column = (column - 1) / 26;
  }
  return name;
}

std::string CellName(int32_t row, int32_t column) {
  return ColumnName(column) + std::to_string(row);
}

// "B12" → 12, 2; false for anything else.
bool ParseCellName(std::string_view text, int32_t* row, int32_t* column) {
  size_t i = 0;
  int32_t c = 0, r = 0;
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])) && i < 3)
    c = c * 26 + (std::toupper(static_cast<unsigned char>(text[i++])) - 'A' + 1);
  const size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - digits < 7)
    r = r * 10 + (text[i++] - '0');
  if (c == 0 || i == digits || i != text.size() || r < 1) return false;
  *row = r;
  *column = c;
  return true;
}

bool Named(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

xmlNodePtr Child(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr n = parent != nullptr ? parent->children : nullptr; n != nullptr; n = n->next)
    if (Named(n, name)) return n;
  return nullptr;
}

std::string Prop(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(value));
  XmlFree(value);
  return out;
}

std::string Content(xmlNodePtr node) {
  xmlChar* value = xmlNodeGetContent(node);
  if (value == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(value));
  XmlFree(value);
  return out;
}

// The plain text of a rich or plain string: its "t" elements, phonetic runs left out.
std::string PlainText(xmlNodePtr node) {
  std::string out;
  for (xmlNodePtr n = node->children; n != nullptr; n = n->next) {
    if (Named(n, "t")) out += XstringPlain(Content(n));
    else if (Named(n, "r")) out += PlainText(n);
  }
  return out;
}

struct tXmlDoc {
  explicit tXmlDoc(std::string_view text)
      // No network, no outside entities, and libxml2's own limits against expanding ones.
      : doc((RequireTemplateLibraries(), xmlReadMemory(text.data(), int(text.size()), "part.xml", nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING))) {}
  ~tXmlDoc() {
    if (doc != nullptr) xmlFreeDoc(doc);
  }
  tXmlDoc(const tXmlDoc&) = delete;
  tXmlDoc& operator=(const tXmlDoc&) = delete;
  xmlNodePtr Root() const { return doc != nullptr ? xmlDocGetRootElement(doc) : nullptr; }
  std::string Dump() const {
    xmlChar* memory = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &memory, &size, "UTF-8");
    std::string out(reinterpret_cast<const char*>(memory), size_t(std::max(size, 0)));
    XmlFree(memory);
    return out;
  }
  xmlDocPtr doc;
};

void InsertBefore(xmlNodePtr root, xmlNodePtr node, const char* const* followers, size_t count) {
  for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    for (size_t i = 0; i < count; ++i) {
      if (Named(n, followers[i])) {
        xmlAddPrevSibling(n, node);
        return;
      }
    }
  }
  xmlAddChild(root, node);
}

void Replace(std::string& text, std::string_view mark, std::string_view with) {
  const size_t at = text.find(mark);
  if (at != std::string::npos) text.replace(at, mark.size(), with);
}

// The package's parts by name, read from zip bytes.
std::map<std::string, std::string> Unzip(std::string_view bytes, std::string_view file_name) {
  RequireTemplateLibraries();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) Unreadable(file_name);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    zip_error_fini(&error);
    Unreadable(file_name);
  }
  std::map<std::string, std::string> parts;
  int64_t total = 0;
  bool bad = false;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && !bad; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
        stat.name == nullptr) {
      bad = true;
      break;
    }
    total += int64_t(stat.size);
    if (int64_t(stat.size) > kMaxPartBytes || total > kMaxPackageBytes) {
      bad = true;
      break;
    }
    zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
    if (file == nullptr) {
      bad = true;
      break;
    }
    std::string data(size_t(stat.size), '\0');
    const zip_int64_t got = zip_fread(file, data.data(), data.size());
    zip_fclose(file);
    if (got != zip_int64_t(data.size())) bad = true;
    parts[stat.name] = std::move(data);
  }
  zip_discard(archive);
  zip_error_fini(&error);
  if (bad) Unreadable(file_name);
  return parts;
}

std::string Zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  RequireTemplateLibraries();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (sink == nullptr) return {};
  zip_source_keep(sink);
  zip_t* archive = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(sink);
    zip_error_fini(&error);
    return {};
  }
  const time_t now = time_t(core::WallMillis() / 1000);
  bool ok = true;
  for (const auto& [name, data] : parts) {
    zip_source_t* part = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index =
        part == nullptr ? -1 : zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      if (part != nullptr) zip_source_free(part);
      ok = false;
      break;
    }
    zip_file_set_mtime(archive, zip_uint64_t(index), now, 0);
  }
  if (!ok || zip_close(archive) != 0) {
    if (!ok) zip_discard(archive);
    zip_source_free(sink);
    zip_error_fini(&error);
    return {};
  }
  std::string out;
  if (zip_source_open(sink) == 0) {
    zip_source_seek(sink, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(sink);
    zip_source_seek(sink, 0, SEEK_SET);
    out.resize(size_t(std::max<zip_int64_t>(size, 0)));
    if (zip_source_read(sink, out.data(), out.size()) != zip_int64_t(out.size())) out.clear();
    zip_source_close(sink);
  }
  zip_source_free(sink);
  zip_error_fini(&error);
  return out;
}

const char* const kMinimalStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
    "borderId=\"0\" xfId=\"0\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" "
    "xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>";

}  // namespace

// What a workbook file holds besides its sheets: styles, theme and shared strings.
struct tOoxmlPackage {
  std::string styles;
  std::string theme;
  std::vector<std::string> shared_xml;   // each "<si>...</si>" as written
  std::vector<std::string> shared_text;  // its plain text
};

namespace {

// A template file opened again for another sheet is a package of its own with the same
// content: its style numbers and shared strings mean the same as the first one's.
bool SamePackage(const std::shared_ptr<const tOoxmlPackage>& a,
                 const std::shared_ptr<const tOoxmlPackage>& b) {
  return a == b || (a != nullptr && b != nullptr && a->styles == b->styles &&
                    a->theme == b->theme && a->shared_xml == b->shared_xml);
}

// The name of the nth copy of a sheet: "name (n)". Spreadsheet programs refuse a workbook
// with a sheet name longer than 31 characters (UTF-16 units), so the name gives way to the
// number.
std::string NumberedSheetName(const std::string& utf8, int n) {
  constexpr size_t kMostUnits = 31;
  const std::string number = " (" + std::to_string(n) + ")";
  const size_t room = kMostUnits - number.size();
  size_t end = 0, units = 0;
  while (end < utf8.size()) {
    size_t next = end + 1;
    while (next < utf8.size() && (uint8_t(utf8[next]) & 0xC0) == 0x80) ++next;
    const size_t width = uint8_t(utf8[end]) >= 0xF0 ? 2 : 1;  // beyond the BMP: a pair
    if (units + width > room) break;
    units += width;
    end = next;
  }
  return utf8.substr(0, end) + number;
}

}  // namespace

std::string MoveFormulaRows(std::string_view f,
                            const std::function<int32_t(int32_t, bool, int)>& map) {
  std::string out;
  size_t i = 0;
  auto ident = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '!' ||
           c == '$' || c == '\'';
  };
  // A reference "$A$1" at `at`: its end, row and whether the row is absolute.
  auto reference = [&](size_t at, size_t* end, int32_t* row, bool* absolute) {
    size_t j = at;
    if (j < f.size() && f[j] == '$') ++j;
    const size_t letters = j;
    while (j < f.size() && std::isalpha(static_cast<unsigned char>(f[j])) && j - letters < 3) ++j;
    if (j == letters) return false;
    *absolute = j < f.size() && f[j] == '$';
    if (*absolute) ++j;
    const size_t digits = j;
    int64_t r = 0;
    while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j])) && j - digits < 8)
      r = r * 10 + (f[j++] - '0');
    if (j == digits || r < 1) return false;
    if (j < f.size() && (std::isalnum(static_cast<unsigned char>(f[j])) || f[j] == '_' ||
                         f[j] == '(' || f[j] == '!'))
      return false;
    *end = j;
    *row = int32_t(r);
    return true;
  };
  // The reference with its row number replaced; its "$" signs stay.
  auto rewrite = [&](size_t at, size_t end, int32_t row) {
    std::string text(f.substr(at, end - at));
    const size_t digits = text.find_first_of("0123456789");
    return text.substr(0, digits) + std::to_string(row);
  };
  while (i < f.size()) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      // A text, or a quoted sheet name with the reference after it: left as it is.
      size_t j = i + 1;
      while (j < f.size() && !(f[j] == c && (j + 1 >= f.size() || f[j + 1] != c))) j += f[j] == c ? 2 : 1;
      j = std::min(j + 1, f.size());
      if (c == '\'' && j < f.size() && f[j] == '!') {
        ++j;
        while (j < f.size() && (std::isalnum(static_cast<unsigned char>(f[j])) || f[j] == '$' ||
                                f[j] == ':'))
          ++j;
      }
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    size_t end1 = 0;
    int32_t row1 = 0;
    bool abs1 = false;
    if ((i == 0 || !ident(f[i - 1])) && reference(i, &end1, &row1, &abs1)) {
      size_t end2 = 0;
      int32_t row2 = 0;
      bool abs2 = false;
      if (end1 < f.size() && f[end1] == ':' && reference(end1 + 1, &end2, &row2, &abs2)) {
        const int32_t top = map(row1, abs1, 1), bottom = map(row2, abs2, 2);
        if (top < 1 || bottom < 1 || top > bottom) out += "#REF!";
        else out += rewrite(i, end1, top) + ":" + rewrite(end1 + 1, end2, bottom);
        i = end2;
      } else {
        const int32_t row = map(row1, abs1, 0);
        out += row < 1 ? "#REF!" : rewrite(i, end1, row);
        i = end1;
      }
      continue;
    }
    // A name, a function or a sheet-qualified reference: copied whole.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < f.size() && (ident(f[j]) || f[j] == ':')) ++j;
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

tOoxmlSheet::tOoxmlSheet(std::string name, std::shared_ptr<const tOoxmlPackage> package,
                         std::string xml)
    : name_(std::move(name)), package_(std::move(package)), xml_(std::move(xml)) {
  Load();
}

tOoxmlSheet::~tOoxmlSheet() = default;
tOoxmlSheet::tOoxmlSheet(const tOoxmlSheet& other) = default;

void tOoxmlSheet::Load() {
  tXmlDoc doc(xml_);
  xmlNodePtr root = doc.Root();
  if (root == nullptr || !Named(root, "worksheet")) Unreadable("");
  xmlNodePtr data = Child(root, "sheetData");
  if (data == nullptr) {
    data = xmlNewChild(root, root->ns, reinterpret_cast<const xmlChar*>("sheetData"), nullptr);
  }
  int32_t row = 0;
  for (xmlNodePtr r = data->children; r != nullptr; r = r->next) {
    if (!Named(r, "row")) continue;
    const std::string number = Prop(r, "r");
    int32_t parsed = 0;
    row = !number.empty() && std::sscanf(number.c_str(), "%d", &parsed) == 1 && parsed > row &&
                  parsed <= kSheetMaxRows * 16
              ? parsed
              : row + 1;
    tOoxmlRow& model = rows_[row];
    for (xmlAttrPtr a = r->properties; a != nullptr; a = a->next) {
      const std::string key(reinterpret_cast<const char*>(a->name));
      if (key == "r" || key == "spans") continue;
      model.attributes.emplace_back(key, Prop(r, key.c_str()));
    }
    int32_t column = 0;
    for (xmlNodePtr c = r->children; c != nullptr; c = c->next) {
      if (!Named(c, "c")) continue;
      int32_t cell_row = 0, cell_column = 0;
      column = ParseCellName(Prop(c, "r"), &cell_row, &cell_column) && cell_column > column
                   ? cell_column
                   : column + 1;
      if (column > kSheetMaxColumns * 64) break;
      tOoxmlCell& cell = model.cells[column];
      cell.style = Prop(c, "s");
      cell.type = Prop(c, "t");
      if (xmlNodePtr f = Child(c, "f")) {
        cell.formula = true;
        cell.formula_text = Content(f);
        for (xmlAttrPtr a = f->properties; a != nullptr; a = a->next) {
          const std::string key(reinterpret_cast<const char*>(a->name));
          cell.formula_attributes.emplace_back(key, Prop(f, key.c_str()));
        }
        cell.type.clear();
        continue;
      }
      if (cell.type == "inlineStr") {
        cell.type = "s";
        if (xmlNodePtr is = Child(c, "is")) cell.value = PlainText(is);
        continue;
      }
      const std::string v = Content(Child(c, "v"));
      if (cell.type == "s") {
        int32_t index = -1;
        if (std::sscanf(v.c_str(), "%d", &index) == 1 && index >= 0 && package_ != nullptr &&
            size_t(index) < package_->shared_text.size()) {
          cell.shared = index;
          cell.value = package_->shared_text[size_t(index)];
        }
      } else if (cell.type == "str") {
        cell.type = "s";
        cell.value = v;
      } else {
        cell.value = v;
      }
    }
  }
  // The cells live in the model from here; so do merges and row breaks.
  xmlNodePtr next = nullptr;
  for (xmlNodePtr n = data->children; n != nullptr; n = next) {
    next = n->next;
    xmlUnlinkNode(n);
    xmlFreeNode(n);
  }
  if (xmlNodePtr merges = Child(root, "mergeCells")) {
    for (xmlNodePtr m = merges->children; m != nullptr; m = m->next) {
      if (!Named(m, "mergeCell")) continue;
      const std::string ref = Prop(m, "ref");
      const size_t colon = ref.find(':');
      tOoxmlMerge merge{};
      if (colon != std::string::npos &&
          ParseCellName(std::string_view(ref).substr(0, colon), &merge.row1, &merge.column1) &&
          ParseCellName(std::string_view(ref).substr(colon + 1), &merge.row2, &merge.column2) &&
          merge.row1 <= merge.row2 && merge.column1 <= merge.column2)
        merges_.push_back(merge);
    }
    xmlUnlinkNode(merges);
    xmlFreeNode(merges);
  }
  if (xmlNodePtr breaks = Child(root, "rowBreaks")) {
    for (xmlNodePtr b = breaks->children; b != nullptr; b = b->next) {
      int32_t id = 0;
      if (Named(b, "brk") && std::sscanf(Prop(b, "id").c_str(), "%d", &id) == 1 && id >= 0)
        breaks_.insert(id + 1);
    }
    xmlUnlinkNode(breaks);
    xmlFreeNode(breaks);
  }
  // The used area is the model's now; the part may do without it.
  if (xmlNodePtr dimension = Child(root, "dimension")) {
    xmlUnlinkNode(dimension);
    xmlFreeNode(dimension);
  }
  for (const char* name : kPartReferences) {
    while (xmlNodePtr n = Child(root, name)) {
      xmlUnlinkNode(n);
      xmlFreeNode(n);
    }
  }
  if (xmlNodePtr setup = Child(root, "pageSetup")) {
    for (xmlAttrPtr a = setup->properties; a != nullptr; a = a->next) {
      if (a->ns != nullptr && std::strcmp(reinterpret_cast<const char*>(a->name), "id") == 0) {
        xmlRemoveProp(a);
        break;
      }
    }
  }
  xml_ = doc.Dump();
}

std::string tOoxmlSheet::Name() const { return core::Utf8ToOem(name_); }

const tOoxmlCell* tOoxmlSheet::Cell(int32_t row, int32_t column) const {
  const auto r = rows_.find(row);
  if (r == rows_.end()) return nullptr;
  const auto c = r->second.cells.find(column);
  return c == r->second.cells.end() ? nullptr : &c->second;
}

std::string tOoxmlSheet::CellText(int32_t row, int32_t column) const {
  const tOoxmlCell* cell = Cell(row, column);
  return cell == nullptr || cell->formula ? std::string() : core::Utf8ToOem(cell->value);
}

void tOoxmlSheet::SetCellText(int32_t row, int32_t column, std::string_view text) {
  tOoxmlCell& cell = rows_[row].cells[column];
  cell.formula = false;
  cell.formula_text.clear();
  cell.formula_attributes.clear();
  cell.shared = -1;
  double number = 0;
  if (text.empty()) {
    cell.type.clear();
    cell.value.clear();
  } else if (SheetNumber(text, &number)) {
    cell.type.clear();
    cell.value = std::string(text);
    std::replace(cell.value.begin(), cell.value.end(), ',', '.');
  } else {
    cell.type = "s";
    cell.value = core::OemToUtf8(text);
  }
}

bool tOoxmlSheet::NextTextCell(int32_t* row, int32_t* column, int32_t last_row,
                               int32_t last_column) const {
  for (auto r = rows_.lower_bound(*row); r != rows_.end() && r->first <= last_row; ++r) {
    const int32_t from = r->first == *row ? *column : 1;
    for (auto c = r->second.cells.lower_bound(from);
         c != r->second.cells.end() && c->first <= last_column; ++c) {
      if (c->second.formula || c->second.value.empty()) continue;
      *row = r->first;
      *column = c->first;
      return true;
    }
  }
  return false;
}

int32_t tOoxmlSheet::MoveRow(int32_t row, int role, size_t epoch) const {
  for (size_t i = epoch; i < ops_.size() && row > 0; ++i) {
    const tOoxmlRowOp& op = ops_[i];
    if (op.insert) {
      if (row >= op.first) row += op.count;
    } else if (row > op.last) {
      row -= op.count;
    } else if (row >= op.first) {
      // A range keeps what is left of it; a single cell is gone.
      row = role == 1 ? op.first : role == 2 ? op.first - 1 : 0;
    }
  }
  return row;
}

std::string tOoxmlSheet::CurrentFormula(const tOoxmlCell& cell) const {
  if (cell.epoch >= ops_.size()) return cell.formula_text;
  return MoveFormulaRows(cell.formula_text, [&](int32_t row, bool, int role) {
    return MoveRow(row, role, cell.epoch);
  });
}

std::string tOoxmlSheet::Formula(int32_t row, int32_t column) const {
  const tOoxmlCell* cell = Cell(row, column);
  return cell != nullptr && cell->formula ? CurrentFormula(*cell) : std::string();
}

std::vector<tOoxmlMerge> tOoxmlSheet::Merges() const {
  std::vector<tOoxmlMerge> merges;
  for (const tOoxmlMerge& m : merges_) {
    tOoxmlMerge now = m;
    now.row1 = MoveRow(m.row1, 1, m.epoch);
    now.row2 = MoveRow(m.row2, 2, m.epoch);
    now.epoch = ops_.size();
    // Deleted whole, or down to a single cell: no merge any more.
    if (now.row1 < 1 || now.row2 < now.row1 || (now.row1 == now.row2 && m.column1 == m.column2))
      continue;
    merges.push_back(now);
  }
  return merges;
}

void tOoxmlSheet::InsertRows(int32_t at, int32_t count) {
  ShiftRowMap(rows_, at, count);
  std::set<int32_t> breaks;
  for (const int32_t b : breaks_) breaks.insert(b >= at ? b + count : b);
  breaks_ = std::move(breaks);
  ops_.push_back({true, at, at, count});
}

void tOoxmlSheet::DeleteRows(int32_t first, int32_t last) {
  RemoveRowMap(rows_, first, last);
  const int32_t count = last - first + 1;
  std::set<int32_t> breaks;
  for (const int32_t b : breaks_) {
    if (b <= first) breaks.insert(b);
    else if (b > last) breaks.insert(b - count);
  }
  breaks_ = std::move(breaks);
  ops_.push_back({false, first, last, count});
}

void tOoxmlSheet::CopyRows(const tSheet& from, int32_t first, int32_t last, int32_t at) {
  const auto& source = dynamic_cast<const tOoxmlSheet&>(from);
  const int32_t offset = at - first;
  const bool same_package = source.package_ == package_;
  const auto move = [&](int32_t row, bool absolute, int) { return absolute ? row : row + offset; };
  std::vector<std::pair<int32_t, tOoxmlRow>> copies;
  for (int32_t r = first; r <= last; ++r) {
    const auto it = source.rows_.find(r);
    if (it == source.rows_.end()) {
      copies.emplace_back(r + offset, tOoxmlRow());
      continue;
    }
    tOoxmlRow row = it->second;
    for (auto& [c, cell] : row.cells) {
      if (!same_package) cell.shared = -1;
      if (!cell.formula) continue;
      // A copy of a shared formula stands alone.
      std::erase_if(cell.formula_attributes, [](const auto& a) {
        return a.first == "t" || a.first == "ref" || a.first == "si";
      });
      cell.formula_text = MoveFormulaRows(source.CurrentFormula(cell), move);
      cell.epoch = ops_.size();
    }
    copies.emplace_back(r + offset, std::move(row));
  }
  for (auto& [r, row] : copies) {
    if (row.cells.empty() && row.attributes.empty()) rows_.erase(r);
    else rows_[r] = std::move(row);
  }
  for (const tOoxmlMerge& m : source.Merges()) {
    if (m.row1 >= first && m.row2 <= last)
      merges_.push_back({m.row1 + offset, m.column1, m.row2 + offset, m.column2, ops_.size()});
  }
}

std::string tOoxmlSheet::Xml(const std::function<int32_t(const tOoxmlCell&)>& share,
                             bool keep_styles, bool selected) const {
  tXmlDoc doc(xml_);
  xmlNodePtr root = doc.Root();
  if (!selected) {
    for (xmlNodePtr view = Child(Child(root, "sheetViews"), "sheetView"); view != nullptr;
         view = view->next)
      if (Named(view, "sheetView")) xmlUnsetProp(view, reinterpret_cast<const xmlChar*>("tabSelected"));
  }
  if (!keep_styles) {
    for (xmlNodePtr col = Child(Child(root, "cols"), "col"); col != nullptr; col = col->next)
      if (Named(col, "col")) xmlUnsetProp(col, reinterpret_cast<const xmlChar*>("style"));
  }
  xmlNodePtr data = Child(root, "sheetData");
  xmlNodeSetContent(data, reinterpret_cast<const xmlChar*>(kCellsMark));
  const std::vector<tOoxmlMerge> merged = Merges();
  if (!merged.empty()) {
    xmlNodePtr node = xmlNewDocNode(doc.doc, root->ns, reinterpret_cast<const xmlChar*>("mergeCells"),
                                    reinterpret_cast<const xmlChar*>(kMergesMark));
    xmlSetProp(node, reinterpret_cast<const xmlChar*>("count"),
               reinterpret_cast<const xmlChar*>(std::to_string(merged.size()).c_str()));
    InsertBefore(root, node, kAfterMerges, std::size(kAfterMerges));
  }
  if (!breaks_.empty()) {
    xmlNodePtr node = xmlNewDocNode(doc.doc, root->ns, reinterpret_cast<const xmlChar*>("rowBreaks"),
                                    reinterpret_cast<const xmlChar*>(kBreaksMark));
    const std::string count = std::to_string(breaks_.size());
    xmlSetProp(node, reinterpret_cast<const xmlChar*>("count"),
               reinterpret_cast<const xmlChar*>(count.c_str()));
    xmlSetProp(node, reinterpret_cast<const xmlChar*>("manualBreakCount"),
               reinterpret_cast<const xmlChar*>(count.c_str()));
    InsertBefore(root, node, kAfterBreaks, std::size(kAfterBreaks));
  }
  std::string text = doc.Dump();
  // Elements carry the prefix the part gives the spreadsheet namespace, if any.
  const std::string p = root->ns != nullptr && root->ns->prefix != nullptr
                            ? reinterpret_cast<const char*>(root->ns->prefix) + std::string(":")
                            : std::string();
  std::string cells;
  for (const auto& [r, row] : rows_) {
    cells += "<" + p + "row r=\"" + std::to_string(r) + "\"";
    for (const auto& [key, value] : row.attributes) {
      if (!keep_styles && (key == "s" || key == "customFormat")) continue;
      cells += " " + key + "=\"" + XmlText(value, true) + "\"";
    }
    cells += ">";
    for (const auto& [c, cell] : row.cells) {
      cells += "<" + p + "c r=\"" + CellName(r, c) + "\"";
      if (keep_styles && !cell.style.empty()) cells += " s=\"" + XmlText(cell.style, true) + "\"";
      if (cell.formula) {
        cells += "><" + p + "f";
        for (const auto& [key, value] : cell.formula_attributes)
          cells += " " + key + "=\"" + XmlText(value, true) + "\"";
        cells += ">" + XmlText(CurrentFormula(cell), false) + "</" + p + "f></" + p + "c>";
        continue;
      }
      if (cell.value.empty()) {
        cells += "/>";
        continue;
      }
      if (cell.type == "s") {
        cells += " t=\"s\"><" + p + "v>" + std::to_string(share(cell)) + "</" + p + "v></" + p + "c>";
      } else {
        if (!cell.type.empty() && cell.type != "n") cells += " t=\"" + XmlText(cell.type, true) + "\"";
        cells += "><" + p + "v>" + XmlText(cell.value, false) + "</" + p + "v></" + p + "c>";
      }
    }
    cells += "</" + p + "row>";
  }
  Replace(text, kCellsMark, cells);
  std::string merges;
  for (const tOoxmlMerge& m : merged)
    merges += "<" + p + "mergeCell ref=\"" + CellName(m.row1, m.column1) + ":" + CellName(m.row2, m.column2) + "\"/>";
  Replace(text, kMergesMark, merges);
  std::string breaks;
  for (const int32_t b : breaks_)
    breaks += "<" + p + "brk id=\"" + std::to_string(b - 1) + "\" max=\"16383\" man=\"1\"/>";
  Replace(text, kBreaksMark, breaks);
  return text;
}

tSheet& tOoxmlWorkbook::AddSheetCopy(const tSheet& source) {
  const auto& from = dynamic_cast<const tOoxmlSheet&>(source);
  if (base_ == nullptr && from.Package() != nullptr) base_ = from.Package();
  sheets_.push_back(std::make_unique<tOoxmlSheet>(from));
  return *sheets_.back();
}

void tOoxmlWorkbook::DeleteSheet(size_t index) {
  sheets_.erase(sheets_.begin() + std::ptrdiff_t(index));
}

std::string tOoxmlWorkbook::Bytes() const {
  // Shared strings: the base package's as they were, then the new ones.
  std::vector<std::string> shared = base_ != nullptr ? base_->shared_xml : std::vector<std::string>{};
  std::map<std::string, int32_t> added;
  const auto share_for = [&](const tOoxmlSheet& sheet) {
    return [&, same = base_ != nullptr && SamePackage(sheet.Package(), base_)](
               const tOoxmlCell& cell) {
      if (same && cell.shared >= 0) return cell.shared;
      const auto it = added.find(cell.value);
      if (it != added.end()) return it->second;
      const int32_t index = int32_t(shared.size());
      const bool keep_spaces = !cell.value.empty() &&
                               (cell.value.front() == ' ' || cell.value.back() == ' ' ||
                                cell.value.find('\n') != std::string::npos);
      shared.push_back(std::string("<si><t") + (keep_spaces ? " xml:space=\"preserve\"" : "") +
                       ">" + XstringText(cell.value) + "</t></si>");
      added.emplace(cell.value, index);
      return index;
    };
  };
  std::vector<std::pair<std::string, std::string>> parts;
  std::vector<std::string> sheet_parts;
  std::set<std::string> names;
  std::string sheets_xml, rels_xml, types_xml;
  for (size_t i = 0; i < sheets_.size(); ++i) {
    const tOoxmlSheet& sheet = *sheets_[i];
    sheet_parts.push_back(
        sheet.Xml(share_for(sheet), base_ == nullptr || SamePackage(sheet.Package(), base_), i == 0));
    // Sheet names are unique in a workbook.
    std::string name = sheet.Utf8Name();
    for (int n = 2; names.count(core::UpperCase(core::Utf8ToOem(name))) != 0; ++n)
      name = NumberedSheetName(sheet.Utf8Name(), n);
    names.insert(core::UpperCase(core::Utf8ToOem(name)));
    const std::string id = std::to_string(i + 1);
    sheets_xml += "<sheet name=\"" + XmlText(name, true) + "\" sheetId=\"" + id + "\" r:id=\"rId" +
                  id + "\"/>";
    rels_xml += "<Relationship Id=\"rId" + id + "\" Type=\"" + kRelNs +
                "/worksheet\" Target=\"worksheets/sheet" + id + ".xml\"/>";
    types_xml += "<Override PartName=\"/xl/worksheets/sheet" + id +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                 "spreadsheetml.worksheet+xml\"/>";
  }
  const size_t n = sheets_.size();
  rels_xml += "<Relationship Id=\"rId" + std::to_string(n + 1) + "\" Type=\"" + kRelNs +
              "/styles\" Target=\"styles.xml\"/>";
  rels_xml += "<Relationship Id=\"rId" + std::to_string(n + 2) + "\" Type=\"" + kRelNs +
              "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  const bool theme = base_ != nullptr && !base_->theme.empty();
  if (theme) {
    rels_xml += "<Relationship Id=\"rId" + std::to_string(n + 3) + "\" Type=\"" + kRelNs +
                "/theme\" Target=\"theme/theme1.xml\"/>";
  }
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  parts.emplace_back(
      "[Content_Types].xml",
      head + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
             "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd."
             "openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>" +
          types_xml +
          "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-"
          "officedocument.spreadsheetml.styles+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml."
          "sharedStrings+xml\"/>" +
          (theme ? "<Override PartName=\"/xl/theme/theme1.xml\" ContentType=\"application/vnd."
                   "openxmlformats-officedocument.theme+xml\"/>"
                 : "") +
          "</Types>");
  parts.emplace_back("_rels/.rels",
                     head + "<Relationships xmlns=\"" + kPackageRelNs +
                         "\"><Relationship Id=\"rId1\" Type=\"" + kRelNs +
                         "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  parts.emplace_back("xl/workbook.xml", head + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" +
                                            kRelNs + "\"><bookViews><workbookView/></bookViews>"
                                                     "<sheets>" +
                                            sheets_xml +
                                            "</sheets><calcPr fullCalcOnLoad=\"1\"/></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels",
                     head + "<Relationships xmlns=\"" + kPackageRelNs + "\">" + rels_xml +
                         "</Relationships>");
  parts.emplace_back("xl/styles.xml",
                     base_ != nullptr && !base_->styles.empty() ? base_->styles : kMinimalStyles);
  if (theme) parts.emplace_back("xl/theme/theme1.xml", base_->theme);
  std::string sst = head + "<sst xmlns=\"" + kMainNs + "\" count=\"" + std::to_string(shared.size()) +
                    "\" uniqueCount=\"" + std::to_string(shared.size()) + "\">";
  for (const std::string& si : shared) sst += si;
  parts.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
  for (size_t i = 0; i < sheet_parts.size(); ++i)
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheet_parts[i]);
  return Zip(parts);
}

void tOoxmlWorkbook::Save(std::string_view file_name) {
  const std::string bytes = Bytes();
  if (bytes.empty() ||
      WriteResultFile(platform::GetEnv(), core::OsFileName(file_name), bytes) != 0)
    core::Raise(core::EError(core::Format(kMsgXlsxWrite, std::string(file_name).c_str())));
}

std::unique_ptr<tWorkbook> tOoxmlSpreadsheet::NewWorkbook() {
  auto book = std::make_unique<tOoxmlWorkbook>();
  book->sheets_.push_back(std::make_unique<tOoxmlSheet>(
      core::OemToUtf8("Лист1"), nullptr,
      std::string("<worksheet xmlns=\"") + kMainNs + "\"><sheetData/></worksheet>"));
  return book;
}

std::unique_ptr<tWorkbook> tOoxmlSpreadsheet::OpenWorkbook(std::string_view file_name) {
  std::string bytes;
  const uint32_t rc =
      ReadInputFile(platform::GetEnv(), core::OsFileName(file_name), kMaxPackageBytes, &bytes);
  if (rc == 2 || rc == 3)
    core::Raise(core::EError(core::Format("Файл \"%s\" не найден.", std::string(file_name).c_str())));
  if (rc != 0) Unreadable(file_name);
  return ReadWorkbook(bytes, file_name);
}

std::unique_ptr<tOoxmlWorkbook> tOoxmlSpreadsheet::ReadWorkbook(std::string_view bytes,
                                                                std::string_view file_name) {
  std::map<std::string, std::string> parts = Unzip(bytes, file_name);
  auto package = std::make_shared<tOoxmlPackage>();
  auto part = [&](const std::string& name) -> const std::string* {
    const auto it = parts.find(name);
    return it == parts.end() ? nullptr : &it->second;
  };
  const std::string* workbook = part("xl/workbook.xml");
  const std::string* rels = part("xl/_rels/workbook.xml.rels");
  if (workbook == nullptr || rels == nullptr) Unreadable(file_name);
  // Relationships of the workbook: id → part name.
  std::map<std::string, std::string> targets;
  {
    tXmlDoc doc(*rels);
    if (doc.Root() == nullptr) Unreadable(file_name);
    for (xmlNodePtr r = doc.Root()->children; r != nullptr; r = r->next) {
      if (!Named(r, "Relationship")) continue;
      std::string target = Prop(r, "Target");
      target = target.starts_with("/") ? target.substr(1) : "xl/" + target;
      const std::string type = Prop(r, "Type");
      targets[Prop(r, "Id")] = target;
      const std::string* bytes_of = part(target);
      if (bytes_of == nullptr) continue;
      if (type.ends_with("/styles")) package->styles = *bytes_of;
      else if (type.ends_with("/theme")) package->theme = *bytes_of;
      else if (type.ends_with("/sharedStrings")) {
        tXmlDoc sst(*bytes_of);
        for (xmlNodePtr si = sst.Root() != nullptr ? sst.Root()->children : nullptr; si != nullptr;
             si = si->next) {
          if (!Named(si, "si")) continue;
          xmlBufferPtr buffer = xmlBufferCreate();
          xmlNodeDump(buffer, sst.doc, si, 0, 0);
          package->shared_xml.emplace_back(reinterpret_cast<const char*>(xmlBufferContent(buffer)));
          xmlBufferFree(buffer);
          package->shared_text.push_back(PlainText(si));
        }
      }
    }
  }
  auto book = std::make_unique<tOoxmlWorkbook>();
  tXmlDoc doc(*workbook);
  xmlNodePtr sheets = Child(doc.Root(), "sheets");
  if (sheets == nullptr) Unreadable(file_name);
  for (xmlNodePtr s = sheets->children; s != nullptr; s = s->next) {
    if (!Named(s, "sheet")) continue;
    std::string id;
    for (xmlAttrPtr a = s->properties; a != nullptr; a = a->next) {
      if (a->ns != nullptr && std::strcmp(reinterpret_cast<const char*>(a->name), "id") == 0)
        id = Content(reinterpret_cast<xmlNodePtr>(a));
    }
    const auto target = targets.find(id);
    const std::string* xml = target == targets.end() ? nullptr : part(target->second);
    // Chart sheets and the like have no cells: not templates.
    if (xml == nullptr || (xml->find("<worksheet") == std::string::npos &&
                           xml->find(":worksheet") == std::string::npos))
      continue;
    try {
      book->sheets_.push_back(std::make_unique<tOoxmlSheet>(Prop(s, "name"), package, *xml));
    } catch (const core::EError&) {
      Unreadable(file_name);
    }
  }
  book->base_ = package;
  return book;
}

}  // namespace print
