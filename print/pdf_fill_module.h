// The PDF form fill module's one entry, shared by the programs that load the module and the
// module itself. Only plain data crosses between them: the module is built on libqpdf and the
// C++ standard library alone, so that a program maps libqpdf (and gnutls and the rest it
// brings) only when it fills a form.
#ifndef PRINT_PDF_FILL_MODULE_H_
#define PRINT_PDF_FILL_MODULE_H_

#include <cstddef>

extern "C" {

// Raised with every change below; a module of another version is refused, never called.
inline constexpr int kPdfFillModuleVersion = 1;
// The module's file, in the folder of the program, and the name it exports `tPdfFillModule` by.
inline constexpr const char* kPdfFillModuleFile = "libvt_pdffill.so";
inline constexpr const char* kPdfFillModuleSymbol = "vt_pdffill_module";

// Bytes that need not end with a zero.
struct tPdfFillText {
  const char* data;
  size_t size;
};

// One field's value. Whether the field is a button (whose value names its state) is the
// template's to say: the module looks.
struct tPdfFillField {
  tPdfFillText name;   // fully qualified ("parent.child"), UTF-8
  tPdfFillText value;  // UTF-8: the field's value, a button's state name
  tPdfFillText drawn;  // the value as Windows-1251 bytes, drawn as a text field's appearance
};

// Takes bytes of the output; 0 when it took them, else the fill stops.
using tPdfFillAppend = int (*)(void* output, const char* data, size_t size);

struct tPdfFillRequest {
  const char* template_name;  // zero-terminated, for the library's own messages
  tPdfFillText template_bytes;
  const tPdfFillField* fields;
  size_t field_count;  // a name given twice: its first value counts
  void* output;        // handed to `append` as it is
  tPdfFillAppend append;
};

// Answers of `fill`.
inline constexpr int kPdfModuleFilled = 0;         // the whole output went to `append`
inline constexpr int kPdfModuleBadTemplate = 1;    // the template could not be read or filled
inline constexpr int kPdfModuleOutputRefused = 2;  // `append` refused the output

// What the module exports. `version` comes first in every version, so that it can always be
// read; `fill` never lets an exception out.
struct tPdfFillModule {
  int version;
  int (*fill)(const tPdfFillRequest* request);
};

}  // extern "C"

#endif  // PRINT_PDF_FILL_MODULE_H_
