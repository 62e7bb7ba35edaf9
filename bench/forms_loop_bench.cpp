// Report programs: a loop of 10 million instructions (load, add, store, compare, jump) run by
// the machine against python3 running the same loop. Both sides time the loop alone, from
// inside (the machine's run in this process; python's loop with its own clock), samples
// alternating; the goal is a ratio (ours / python) under 1.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/coding.h"
#include "core/runtime_init.h"
#include "forms/forms.h"
#include "tools/formtool/assembler.h"

namespace {

constexpr int kPerIteration = 8;  // instructions of one round of the loop
constexpr int kInstructions = 10000000;
constexpr int kIterations = kInstructions / kPerIteration;

std::string Listing() {
  return "start main\n"
         "main:\n"
         "top:\n"
         "  load 0 4\n"
         "  pushl 1\n"
         "  op 6 5\n"
         "  store 0 4\n"
         "  load 0 4\n"
         "  pushl " + std::to_string(kIterations) + "\n"
         "  cmp 16 5\n"
         "  jt top\n"
         "  end\n";
}

// Python's default: the loop at module level (its variables are dictionary entries).
const char* kPython =
    "import time\n"
    "n = %d\n"
    "t = time.perf_counter()\n"
    "i = 0\n"
    "while i < n:\n"
    "    i = i + 1\n"
    "print((time.perf_counter() - t) * 1e6)\n";
// Its best: the same loop in a function (local variables).
const char* kPythonLocal =
    "import time\n"
    "def loop(n):\n"
    "    i = 0\n"
    "    while i < n:\n"
    "        i = i + 1\n"
    "    return i\n"
    "t = time.perf_counter()\n"
    "loop(%d)\n"
    "print((time.perf_counter() - t) * 1e6)\n";

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  bench::PrintEnvironment("forms_loop_bench");
  core::InitRuntime();
  const formtool::tAsmResult program = formtool::Assemble(Listing(), false, false);
  if (!program.ok) {
    std::fprintf(stderr, "%s\n", program.error.c_str());
    return 1;
  }
  // The code words of the file: after the signature (46 bytes) and the four header words.
  const size_t code_at = 1 + 45 + 8;
  const std::vector<uint8_t> code(program.file.begin() + code_at, program.file.end());
  const std::string python = bench::FindProgram("python3");
  if (python.empty()) {
    std::fprintf(stderr, "python3 not found\n");
    return 1;
  }
  char script[512], local[512];
  std::snprintf(script, sizeof script, kPython, kIterations);
  std::snprintf(local, sizeof local, kPythonLocal, kIterations);

  bench::Pair pair, pair_local;
  for (int s = 0; s < options.samples; ++s) {
    forms::TProcLang machine(64, 1024);
    machine.SetCode(code);
    const double start = bench::Micros();
    machine.Run(0);
    const double ours = bench::Micros() - start;
    const bench::ProgramRun py = bench::RunProgram({python, "-c", script});
    const bench::ProgramRun py_local = bench::RunProgram({python, "-c", local});
    if (!py.ok || !py_local.ok || core::GetU32(machine.DataAt(0, 4)) != static_cast<uint32_t>(kIterations)) {
      std::fprintf(stderr, "a side failed: %s %s\n", py.output.c_str(), py_local.output.c_str());
      return 1;
    }
    pair.Add(ours, std::strtod(py.output.c_str(), nullptr));
    pair_local.Add(ours, std::strtod(py_local.output.c_str(), nullptr));
  }
  std::printf("10M instructions: forms %s us, python3 %s us, python3 in a function %s us\n",
              pair.ours.Text("%.0f").c_str(), pair.theirs.Text("%.0f").c_str(),
              pair_local.theirs.Text("%.0f").c_str());
  bench::Goals goals("Report-program machine");
  goals.Add("10M-instruction loop, forms / python3 (module level)", pair.ratio, 1.0);
  goals.Add("10M-instruction loop, forms / python3 (in a function)", pair_local.ratio, 1.0);
  goals.Info("forms, ns per instruction", [&] {
    bench::Samples ns;
    for (double us : pair.ours.values) ns.Add(us * 1000.0 / kInstructions);
    return ns;
  }());
  goals.Print();
  return 0;
}
