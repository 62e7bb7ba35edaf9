// Programs from listings, assembled and run by a runner over the in-memory Env: what they write
// to files and to their own lines is read back from there.
#ifndef TESTS_FORMS_PROGRAM_FIXTURE_H_
#define TESTS_FORMS_PROGRAM_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/coding.h"
#include "core/exceptions.h"
#include "core/file_streams.h"
#include "dblayer/field_text.h"
#include "forms/forms.h"
#include "platform/testing/memory_env.h"
#include "tools/formtool/assembler.h"

namespace forms::testing_support {

// Writes each line of the program: routine 1 with one string.
class tLinesRunner : public TAppProc {
 public:
  void WriteString(std::string_view text) override { written += text; }
  std::string written;
};

// Assembles the listing into the file `name` and runs it; answers the composed message of a
// failure, "" for none.
inline std::string RunListing(TAppProc& p, const std::string& name, const std::string& listing) {
  const formtool::tAsmResult r = formtool::Assemble(listing, false, false);
  if (!r.ok) return "listing: " + r.error;
  {
    core::tDosStream s(name, core::kStreamCreateMode);
    s.WriteRaw(r.file.data(), r.file.size());
  }
  p.LoadProgram(name);
  try {
    p.ExecProgram(0);
  } catch (const core::EError& e) {
    return e.Message();
  }
  return {};
}

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() : scoped_(&env_) { dblayer::InitConverters(); }

  void Put(const std::string& name, const std::string& bytes) {
    core::tDosStream s(name, core::kStreamCreateMode);
    if (!bytes.empty()) s.WriteRaw(bytes.data(), bytes.size());
  }
  void PutProgram(const std::string& name, const std::string& listing, bool debug = false) {
    const formtool::tAsmResult r = formtool::Assemble(listing, false, debug);
    ASSERT_TRUE(r.ok) << r.error;
    Put(name, std::string(r.file.begin(), r.file.end()));
  }
  std::string File(const std::string& name) {
    const std::vector<uint8_t>* data = env_.FileData(name);
    return data == nullptr ? std::string("<none>") : std::string(data->begin(), data->end());
  }
  // Assembles and runs the listing; answers the composed message of a failure, "" for none.
  std::string Run(tLinesRunner& p, const std::string& listing) { return RunListing(p, "P.KLM", listing); }

  platform::MemoryEnv env_;
  platform::ScopedEnv scoped_;
};

}  // namespace forms::testing_support

#endif  // TESTS_FORMS_PROGRAM_FIXTURE_H_
