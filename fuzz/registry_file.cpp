// Registry files: the tree loaded with every position checked, each node's snapshot walked
// with its values read, then a put, a commit and a rollback on the same bytes.
#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/owned.h"
#include "fuzz/core_support.h"
#include "project/registry_file.h"
#include "project/registry_types.h"

namespace {

// Walks the node's branch; `budget` bounds the work of one input.
void Walk(core::tRegNode* node, int depth, int& budget) {
  core::Owned<core::tRegSelection> selection(node->CreateSnapshot());
  const int32_t count = selection->GetCount();
  for (int32_t i = 0; i <= count && budget > 0; ++i, --budget) {
    core::tRegItemDef def;
    project::RegGetItemDef(selection.get(), i, project::kRegWithStream | project::kRegWithPhysNum,
                           def);
    if (i == 0) continue;
    if (def.TypeCode != project::kRegIdNode) {
      uint8_t buffer[64];
      const uint32_t size = def.Value1 < sizeof buffer ? def.Value1 : sizeof buffer;
      if (def.Data != nullptr && size > 0) def.Data->ReadRaw(buffer, size);
      if (project::tRegType* type = project::GetRegTypeById(def.TypeCode);
          type != nullptr && type->Code() != project::kRegNode)
        (void)type->ToString(buffer, size);
      continue;
    }
    if (depth >= 64) continue;
    core::tRegNode* child = nullptr;
    node->New(child, def.Name, false);
    core::Owned<core::tRegNode> owned(child);
    Walk(child, depth + 1, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartCore();
  project::PrepareRegTypes();
  if (size > (1 << 16)) return 0;
  core::tSObject* stream = fuzz::StreamOf(data, size).release();
  try {
    core::Owned<core::tRegNode> root(project::CreateBFReg(static_cast<core::tStream*>(stream)));
    int budget = 4096;
    Walk(root.get(), 0, budget);
    core::WriteInteger(root.get(), "fuzz", 1);
    auto* storage = project::FindBFStreamHandler(static_cast<core::tStream*>(stream));
    storage->Commit();
    core::WriteInteger(root.get(), "fuzz", 2);
    storage->RollBack();
  } catch (const core::Exception&) {
    // A clear refusal is the answer to damaged input.
  }
  fuzz::Free(stream);
  return 0;
}
