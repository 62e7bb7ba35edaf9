// A report form whose one formula calls a common function counting to 20 million in a tight
// Python loop (the case the watch for the user's break must not slow down), against python3
// itself counting the same way in a child process timed from inside by its own clock. Both
// sides time the loop's whole evaluation; samples alternate sides. Goal: ours / python3 <= 1.1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "bench/reportwriter_bench_util.h"
#include "reportwriter/reportwriter.h"

namespace {

using namespace reportwriter;

constexpr long kCount = 20000000;
constexpr const char* kCommon = "def count(n):\r\n    i = 0\r\n    while i < n:\r\n        i += 1\r\n    return i\r\n";

core::Owned<tFSCol> Form() {
  core::Owned<tFSCol> form(new tFSCol(nullptr));
  form->CommonFuncs = kCommon;
  auto* line = new tFFStr();
  form->Insert(line);
  auto* calc = new tRFCalc();
  calc->Width = 10;
  calc->SetManNode(form->Nodes()->Node(0));
  calc->Text = "count(" + std::to_string(kCount) + ")";
  line->AddField(calc);
  return form;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  bench::PrintEnvironment("reportwriter_loop_bench");
  bench::DbLayerRun run("reportwriter_loop_bench");
  InitReportWriter();
  ScopedPythonFormulas python;
  core::Owned<tFSCol> form = Form();
  const std::string script = "import time\n"
                             "def count(n):\n    i = 0\n    while i < n:\n        i += 1\n    return i\n"
                             "t = time.perf_counter(); count(" + std::to_string(kCount) + "); "
                             "print((time.perf_counter() - t) * 1e6)\n";
  const std::string python3 = bench::FindProgram("python3");
  if (python3.empty()) {
    std::fprintf(stderr, "python3 not found\n");
    return 1;
  }
  bench::Pair pair;
  for (int s = 0; s < options.samples; ++s) {
    double ours = 0, theirs = 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (s % 2 == 0)) {
        core::Owned<tMemoryDataProvider> provider(new tMemoryDataProvider(ParseJsonRows("{}")));
        core::Owned<tRWFExec> exec(CreateRWFExec());
        provider->Attach(exec.get());
        const double start = bench::Micros();
        bench::RunFormOnce(*exec, form.get());
        exec.reset();
        ours = bench::Micros() - start;
      } else {
        const bench::ProgramRun py = bench::RunProgram({python3, "-c", script});
        if (!py.ok) {
          std::fprintf(stderr, "python3 failed: %s\n", py.output.c_str());
          return 1;
        }
        theirs = std::strtod(py.output.c_str(), nullptr);
      }
    }
    pair.Add(ours / 1000, theirs / 1000);
  }
  std::printf("a loop of %ld rounds: formula %s ms, python3 %s ms\n", kCount, pair.ours.Text("%.1f").c_str(),
              pair.theirs.Text("%.1f").c_str());
  bench::Goals goals("Python formula loop");
  goals.Add("a formula's tight loop / python3's", pair.ratio, 1.1);
  goals.Print();
  return 0;
}
