// What the report-form benchmarks share: the form run through the executor, and the direct
// program's document writing its lines straight into memory.
#ifndef BENCH_REPORTWRITER_BENCH_UTIL_H_
#define BENCH_REPORTWRITER_BENCH_UTIL_H_

#include <string>
#include <string_view>

#include "core/memory_stream.h"
#include "core/object_base.h"
#include "print/print.h"
#include "reportwriter/reportwriter.h"

namespace bench {

// Runs the form once into memory; the bytes of the report.
inline size_t RunFormOnce(reportwriter::tRWFExec& exec, reportwriter::tFSCol* form) {
  exec.SetForm(form, false);
  core::tRamStream out(1, 0x4000);
  exec.SetResult(&out);
  exec.ExecuteOnce();
  return static_cast<size_t>(out.GetSize());
}

// A document whose owner writes every piece into a memory stream, active while it lives.
class DirectDocument : public core::TObject {
 public:
  DirectDocument()
      : out_(1, 0x4000),
        doc_(print::grTAbsDoc::tPageEvent(), print::grTAbsDoc::tWriteString::Of<&DirectDocument::Write>(this)) {
    doc_.Activate();
  }
  void Line(const std::string& text) { doc_.SetStrToCluster(text); }
  // Ends the document; the bytes written.
  size_t Finish() {
    doc_.Deactivate();
    return static_cast<size_t>(out_.GetSize());
  }

 private:
  void Write(std::string_view text) { out_.WriteString(text); }
  core::tRamStream out_;
  print::grTAbsDoc doc_;
};

}  // namespace bench

#endif  // BENCH_REPORTWRITER_BENCH_UTIL_H_
