// The report writer's start: its stream types, in the order the stored forms know them.
#include "core/stream_registry.h"
#include "reportwriter/old_forms.h"
#include "reportwriter/field_dialog.h"
#include "reportwriter/reportwriter.h"

namespace reportwriter {

namespace {
int g_starts = 0;
}  // namespace

void InitReportFormTypes() {
  // Types stay registered for the process; a second start finds them there.
  if (core::IsRegistred(0, "tFSCol") != nullptr) return;
  core::RegisterTypes({tFDItem::StaticClass(), tFDCollection::StaticClass(), tFFEl::StaticClass(),
                       tFFStr::StaticClass(), tFSCol::StaticClass(), tRFNull::StaticClass(), tRFStr::StaticClass(),
                       tRFPartValue::StaticClass(), tRFParam::StaticClass(), tRFCalc::StaticClass(),
                       tRFException::StaticClass(), tRFShName::StaticClass(), tRFFlName::StaticClass(),
                       tRFValue::StaticClass(), tRFNumber::StaticClass(), tRFGroupTotal::StaticClass(),
                       tRFReport::StaticClass(), tRFPicture::StaticClass(), tRFPageBreak::StaticClass()});
}

void InitReportWriter() {
  if (g_starts++ > 0) return;
  InitReportFormTypes();
  InitReportEditorTypes();
  InstallFieldDialog();
  InstallReportEditor();
}

void DoneReportWriter() {
  if (g_starts == 0 || --g_starts != 0) return;
  FieldDialogSeam() = tFieldDialogSeam();
  SubFormEditor() = nullptr;
}

}  // namespace reportwriter
