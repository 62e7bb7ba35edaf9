// A small AcroForm made with libqpdf, for the tests of the PDF template fill.
#ifndef TESTS_PRINT_ACROFORM_FIXTURE_H_
#define TESTS_PRINT_ACROFORM_FIXTURE_H_

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>

namespace print {

// A one-page AcroForm: the text fields "NAME" and "addr.city" and the check box "ok".
inline std::string MakeForm() {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 300 200] /Resources << >> >>"));
  page.replaceKey("/Contents", pdf.newStream(std::string()));
  QPDFPageDocumentHelper(pdf).addPage(page, false);
  // The page is fetched again from the page tree, so that /P and /Annots below are set with the
  // object the document really holds, whichever handle addPage put there.
  page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  // Each widget is an indirect object, because the page's /Annots and the field tree must both
  // refer to the same one.
  auto widget = [&](const std::string& body) {
    QPDFObjectHandle w = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /F 4 " + body + " >>"));
    w.replaceKey("/P", page);
    return w;
  };
  QPDFObjectHandle name = widget("/FT /Tx /T (NAME) /Rect [10 150 290 180] /DA (/Helv 12 Tf 0 g)");
  // This field has no widget of its own. It gives its kid the type /Tx and the first part of the
  // name: partial names are joined with a dot, hence "addr.city".
  QPDFObjectHandle addr =
      pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /T (addr) /FT /Tx /Kids [] >>"));
  QPDFObjectHandle city = widget("/T (city) /Rect [10 100 290 130] /DA (/Helv 0 Tf 0 g)");
  city.replaceKey("/Parent", addr);
  addr.replaceKey("/Kids", QPDFObjectHandle::newArray({city}));
  QPDFObjectHandle ok = widget(
      "/FT /Btn /T (ok) /Rect [10 50 30 70] /V /Off /AS /Off /AP << /N << >> >>");
  QPDFObjectHandle on = pdf.newStream(std::string("0 0 m 20 20 l S"));
  QPDFObjectHandle off = pdf.newStream(std::string());
  // Streams cannot be written inside a parsed dictionary, so /N starts empty and gets its two
  // appearances here. Their keys are the states that /V and /AS choose from.
  ok.getKey("/AP").getKey("/N").replaceKey("/Yes", on);
  ok.getKey("/AP").getKey("/N").replaceKey("/Off", off);
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({name, city, ok}));
  pdf.getRoot().replaceKey(
      "/AcroForm",
      QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv << /Type /Font "
                              "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"));
  // Only the roots of the field tree belong here: city is reached through the /Kids of addr, while
  // /Annots lists city and not addr.
  pdf.getRoot().getKey("/AcroForm").replaceKey("/Fields", QPDFObjectHandle::newArray({name, addr, ok}));
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace print

#endif  // TESTS_PRINT_ACROFORM_FIXTURE_H_
