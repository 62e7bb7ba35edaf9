/*
 * Fills a PDF form from a data file and reads the result back with qpdf. The fixture puts the form
 * into a memory file system; Fill writes the data file, runs CreatePDFByTemplate and returns the
 * error's message or an empty string, and the XFDF it produced stays in xfdf_. Tests put the text
 * "old" at the result's path beforehand, so a success has to replace it and a failure has to leave
 * it as it was.
 */
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <map>
#include <string>
#include <vector>

#include "platform/system_library.h"
#include "platform/testing/memory_env.h"
#include "platform/whole_files.h"
#include "print/print.h"
#include "tests/print/acroform_fixture.h"

namespace print {
namespace {

// Field values and the drawn appearance of each text field of a PDF.
struct Filled {
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> drawn;
};

// Both maps are keyed by the fully qualified name, in which a nested field carries its parents:
// city inside addr is "addr.city". A field without a drawn appearance has no entry in drawn, so
// at() on it throws and fails the test.
Filled ReadForm(const std::string& bytes) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);  // fields left empty have no appearance to look at
  pdf.processMemoryFile("result", bytes.data(), bytes.size());
  QPDFAcroFormDocumentHelper form(pdf);
  Filled filled;
  for (QPDFFormFieldObjectHelper field : form.getFormFields()) {
    const std::string name = field.getFullyQualifiedName();
    // A button's value is a PDF name, not a string, so it is unparsed and keeps its slash: "/Yes".
    filled.values[name] = field.getFieldType() == "/Btn" ? field.getValue().unparse()
                                                         : field.getValueAsString();
    for (QPDFAnnotationObjectHelper w : form.getAnnotationsForField(field)) {
      QPDFObjectHandle n = w.getAppearanceDictionary().getKey("/N");
      // /N is a stream for a text field, but for a check box it is usually a dictionary with one
      // stream per state. If a field has several widgets, the last one's appearance is kept.
      if (n.isStream() && field.getFieldType() != "/Btn") {
        auto data = n.getStreamData();
        filled.drawn[name] = std::string(reinterpret_cast<const char*>(data->getBuffer()),
                                         data->getSize());
      }
    }
  }
  return filled;
}

class PdfTemplateTest : public ::testing::Test {
 protected:
  PdfTemplateTest() : scoped_(&env_) {
    env_.MakeDirectories("/w");
    EXPECT_EQ(platform::WriteWholeFile(env_, "/w/FORM.PDF", MakeForm()), 0u);
  }

  // Lists the temporary folder of the memory environment, where a fill may put its working files;
  // the tests expect it to be empty afterwards, on success and on failure alike.
  std::vector<std::string> TempFiles() {
    std::vector<platform::DirEntry> entries;
    env_.ListDirectory(core::OsFileName(core::GetTempDir()), &entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }

  std::string Result() {
    std::string bytes;
    platform::ReadWholeFile(env_, "/w/R.PDF", &bytes);
    return bytes;
  }

  // Writes the data file and fills; the error's message, or empty.
  std::string Fill(const std::string& data, const std::string& form = "/w/FORM.PDF") {
    EXPECT_EQ(platform::WriteWholeFile(env_, "/w/D.TXT", data), 0u);
    try {
      CreatePDFByTemplate("/w/D.TXT", form, "/w/R.PDF", 1, &xfdf_);
    } catch (const core::EError& e) {
      return e.Message();
    }
    return {};
  }

  platform::MemoryEnv env_;
  platform::ScopedEnv scoped_;
  std::string xfdf_;
};

TEST_F(PdfTemplateTest, FieldsGetTheDataFilesValuesAndADrawnAppearance) {
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/R.PDF", "old"), 0u);
  EXPECT_EQ(Fill("<field name='NAME'><value>Иван &amp; Co</value></field>\r\n"
                 "<field name='addr'><field name='city'><value>Москва|EOL</value></field>"
                 "</field>\r\n"
                 "<field name='ok'><value>Yes</value></field>\r\n"
                 "<field name='none'><value>x</value></field>"),
            "");
  EXPECT_EQ(xfdf_,
            "<?xml version='1.0' encoding='utf-8'?>\r\n"
            "<xfdf xmlns='http://ns.adobe.com/xfdf/' xml:space='preserve'>\r\n"
            "<fields>\r\n"
            "<field name='NAME'><value>\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD &amp; Co</value></field>\r\n"
            "<field name='addr'><field name='city'><value>\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2"
            "\xD0\xB0|EOL</value></field></field>\r\n"
            "<field name='ok'><value>Yes</value></field>\r\n"
            "<field name='none'><value>x</value></field>\r\n"
            "</fields>\r\n"
            "<f href='/w/FORM.PDF'/>\r\n"
            "</xfdf>\r\n");
  const Filled filled = ReadForm(Result());
  EXPECT_EQ(filled.values.at("NAME"), "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD & Co");
  EXPECT_EQ(filled.values.at("addr.city"),
            "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0|EOL");
  EXPECT_EQ(filled.values.at("ok"), "/Yes");
  // The field's value is Unicode, but the drawn text uses one byte per letter in the font VtCyr:
  // the four octal escapes are the four letters of the name, followed by the plain " & Co".
  EXPECT_NE(filled.drawn.at("NAME").find("/VtCyr 12.00 Tf"), std::string::npos);
  EXPECT_NE(filled.drawn.at("NAME").find("(\\310\\342\\340\\355 & Co) Tj"), std::string::npos)
      << filled.drawn.at("NAME");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PdfTemplateTest, FailuresKeepTheOldResultAndLeaveNoXfdf) {
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/R.PDF", "old"), 0u);
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/BAD.PDF", "not a PDF"), 0u);
  const std::string ok_line = "<field name='NAME'><value>v</value></field>";
  {
    // Takes the filler away for this block only; the braces end its scope before the fills below,
    // which need the filler back.
    tScopedPdfFiller none(nullptr);
    EXPECT_EQ(Fill(ok_line), "Ошибка инициализации библиотеки itext_tools.dll!");
  }
  EXPECT_EQ(Fill("<field name='NAME'><value>a & b</value></field>"),
            "Ошибка в данных формы (XFDF), строка 4: xmlParseEntityRef: no name");
  // The old file at the result's path must not be taken for the output: the fill reports a missing
  // result although R.PDF exists.
  EXPECT_EQ(Fill(ok_line, "/w/BAD.PDF"),
            "Не найден результат выполнения отчёта - \"/w/R.PDF\"");
  EXPECT_EQ(Result(), "old");
  EXPECT_TRUE(TempFiles().empty());
  // The template's name is escaped in the XFDF.
  EXPECT_NE(MakeXfdf("", "/w/a'b&c.pdf").find("<f href='/w/a&apos;b&amp;c.pdf'/>"),
            std::string::npos);
}

// Without the fill module of this build the fill says why and where it looked, writes
// nothing, and the next fill with the module there works.
TEST_F(PdfTemplateTest, AMissingOrForeignFillModuleIsToldAndWritesNothing) {
  ASSERT_EQ(platform::WriteWholeFile(env_, "/w/R.PDF", "old"), 0u);
  const std::string ok_line = "<field name='NAME'><value>v</value></field>";
  const std::string dir = VT_PDFFILL_TEST_DIR;
  // Each folder fails one step later than the one before: no library file, a library without the
  // entry, and an entry whose version is 0 where 1 is needed.
  const struct {
    std::string folder;
    std::string message;
  } cases[] = {
      {dir + "/none", "Не найден модуль заполнения форм PDF: " + dir +
                          "/none/libvt_pdffill.so (cannot open shared object file: No such "
                          "file or directory)"},
      {dir + "/no_entry", "Не найден модуль заполнения форм PDF: " + dir +
                              "/no_entry/libvt_pdffill.so (нет входа vt_pdffill_module)"},
      {dir + "/other_version", "Не найден модуль заполнения форм PDF: " + dir +
                                   "/other_version/libvt_pdffill.so (версия модуля 0, "
                                   "программе нужна 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    platform::ScopedProgramLibraryFolder folder(c.folder);
    EXPECT_EQ(Fill(ok_line), c.message);
    EXPECT_EQ(Result(), "old");
    EXPECT_TRUE(TempFiles().empty());
    // The filler itself answers its own code for it.
    ASSERT_EQ(platform::WriteWholeFile(env_, "/w/X.XFDF", MakeXfdf(ok_line, "/w/FORM.PDF")), 0u);
    // Called directly, past CreatePDFByTemplate, the filler answers a code instead of throwing;
    // the text for it comes from PdfFillModuleError.
    EXPECT_EQ(xfdf_merge("/w/FORM.PDF", "/w/R.PDF", "/w/X.XFDF", 1), kPdfFillNoModule);
    EXPECT_EQ(PdfFillModuleError(), c.message);
    EXPECT_EQ(Result(), "old");
    DestroyiTextToolsInterface();
  }
  // Runs after the loop's folder scopes have ended, so the module is looked up in its usual place.
  // An earlier failure must not stick, and a successful fill leaves the error text empty.
  EXPECT_EQ(Fill(ok_line), "");
  EXPECT_EQ(ReadForm(Result()).values.at("NAME"), "v");
  EXPECT_EQ(PdfFillModuleError(), "");
}

}  // namespace
}  // namespace print
