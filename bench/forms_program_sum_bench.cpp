// A report program summing a field over a table of 1,000,000 records (each record read into
// the table's buffer with routine 59 and its field into a variable with routine 56, the sum
// kept in the data segment), against the same sum through the database layer's own loop (each
// record read with ItemGet and its field with GetField). The program opens the database and
// the table itself on every run, as a report does, and frees them at its end; the runner and
// the loaded program stay, as a host keeps them. Goal: ratio <= 1.5; samples alternate.
#include <cstdio>
#include <string>

#include "bench/bench_util.h"
#include "bench/dblayer_bench_util.h"
#include "forms/forms.h"
#include "tools/formtool/assembler.h"

namespace {

using namespace dblayer;

// The sum of V into the data segment at 116.
std::string Listing(const std::string& db_file) {
  return "start main\n  end\nmain:\n"
         "  pushs \"" + db_file + "\"\n  call 50\n  store 100 4\n"
         "  load 100 4\n  pushs \"T\"\n  call 53\n  store 104 4\n"
         "  load 104 4\n  call 60\n  store 108 4\n"
         "  pushl 0\n  store 112 4\n  pushl 0\n  store 116 4\n"
         "loop:\n  incl 112\n"
         "  load 104 4\n  load 112 4\n  call 59\n"
         "  load 104 4\n  pushb 17\n  pushw 2\n  pushb 0\n  pushw 120\n  pushb 5\n  call 56\n"
         "  load 116 4\n  load 120 4\n  op 6 5\n  store 116 4\n"
         "  load 112 4\n  load 108 4\n  cmp 16 5\n  jt loop\n"
         "  pushw 104\n  pushb 17\n  call 12\n  pushw 100\n  pushb 13\n  call 51\n  end\n";
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options options(argc, argv);
  const uint32_t size = options.quick ? 100000 : 1000000;
  bench::PrintEnvironment("forms_program_sum_bench");
  bench::DbLayerRun run("forms_program_sum_bench");
  forms::InitForms();
  TSubd* db = bench::GroupedTable::OpenFilled(run.Dir(), 0, size);

  const std::string program = run.Dir() + "/SUM.KLM";
  {
    const formtool::tAsmResult r = formtool::Assemble(Listing(run.Dir() + "/BENCH.ZST"), false, false);
    if (!r.ok) {
      std::fprintf(stderr, "listing: %s\n", r.error.c_str());
      return 1;
    }
    core::tDosStream s(program, core::kStreamCreateMode);
    s.WriteRaw(r.file.data(), r.file.size());
  }
  forms::TAppProc runner;
  runner.LoadProgram(program);

  bench::Pair pair;
  uint32_t ours_sum = 0, theirs_sum = 1;
  for (int s = 0; s < options.samples; ++s) {
    double ours = 0, theirs = 0;
    for (int k = 0; k < 2; ++k) {
      const double start = bench::Micros();
      if ((k == 0) == (s % 2 == 0)) {
        runner.ExecProgram(0);
        ours_sum = core::GetU32(runner.DataAt(116, 4));
        ours = bench::Micros() - start;
      } else {
        core::Owned<tTable> t(db->GetSubNotVirtTable("T"));
        const int32_t n = t->tItemNum();
        uint32_t sum = 0;
        for (int32_t i = 1; i <= n; ++i) {
          t->ItemGet(i);
          int32_t v = 0;
          t->Rec()->GetField(2, &v);
          sum += static_cast<uint32_t>(v);
        }
        theirs_sum = sum;
        theirs = bench::Micros() - start;
      }
    }
    if (ours_sum != theirs_sum) {
      std::fprintf(stderr, "the sums differ: %u against %u\n", ours_sum, theirs_sum);
      return 1;
    }
    pair.Add(ours, theirs);
  }
  std::printf("%u records: program %s us, the layer's loop %s us (sum %u)\n", size, pair.ours.Text("%.0f").c_str(),
              pair.theirs.Text("%.0f").c_str(), ours_sum);
  bench::Goals goals("Report programs");
  goals.Add("sum over " + std::to_string(size) + " records / the layer's loop", pair.ratio, 1.5);
  goals.Print();
  tASubd* d = db;
  core::DisposeObject(d);
  forms::DoneForms();
  return 0;
}
