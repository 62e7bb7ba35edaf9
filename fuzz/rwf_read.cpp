// Report-form files over damaged bytes: the bytes read as a whole ".RWF" file and as the object
// stream of a form body, against the description of MORVINA (PCMDS, PERS, DEPT) opened as the
// main database without table files. Whatever reads is repaired, counted, checked, written
// and read again; the answer to bad bytes is the stream's error or the system's message.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "fuzz/core_support.h"
#include "fuzz/rwf_support.h"
#include "platform/testing/memory_env.h"
#include "reportwriter/reportwriter.h"

namespace {

// What the editor and the executor ask of a form read.
void Use(reportwriter::tFSCol& form) {
  using namespace reportwriter;
  form.RelinkFields();
  form.SetNFlags();
  for (int i = 0; i < form.Nodes()->Count(); ++i) (void)form.Nodes()->Node(i)->GetVName();
  for (int i = 0; i < form.Count(); ++i)
    for (int j = 0; j < form.Line(i)->Count(); ++j)
      if (tARField* f = form.Line(i)->Field(j)) (void)f->GetAsStr();
  CheckGroupTotalFields(form);
  const std::string image = FormFileImage(form);
  core::Owned<core::tResourceFile> again(new core::tResourceFile(fuzz::StreamOf(reinterpret_cast<const uint8_t*>(image.data()), image.size()).release()));
  tReadResult result;
  core::Owned<tFSCol> back = ReadRForm(*again, result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartReportForms();
  if (size > (1 << 16)) return 0;
  platform::MemoryEnv env;
  platform::ScopedEnv scoped(&env);
  try {
    core::Owned<reportwriter::tFSCol> form = fuzz::ReadFormBytes(data, size);
    if (form != nullptr) Use(*form);
  } catch (const std::exception&) {
    // The stream's error or the system's message: the answer to damaged bytes.
  }
  try {
    auto stream = fuzz::StreamOf(data, size);
    core::Owned<core::tSObject> object(stream->Get());
    if (auto* form = dynamic_cast<reportwriter::tFSCol*>(object.get()); form != nullptr && !form->Nodes()->Damaged)
      Use(*form);
  } catch (const std::exception&) {
  }
  return 0;
}
