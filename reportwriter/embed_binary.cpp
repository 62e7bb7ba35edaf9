// Embedded binary blocks in the report text.
#include "reportwriter/embed_binary.h"

#include <algorithm>

#include "core/files.h"

namespace reportwriter {

VT_DEFINE_CLASS(thEmbedBinaryToPlaneText, core::tSObject, 0)
VT_DEFINE_CLASS(thgrdocGetWriteString, core::tSObject, 0)

namespace {
// Bytes encoded per piece: the last piece of a stream ends with its own padding.
constexpr int32_t kPieceBytes = 1024;
// Bytes of one base64 line of 76 characters.
constexpr size_t kGroupBytes = 57;
}  // namespace

std::string EmbedBinaryStream(core::TObject* target, core::tStream& stream) {
  tEvent_EmbedBinaryStream request;
  request.Stream = &stream;
  core::SendEvent(target, kEvEmbedBinary, &request);
  return request.RefName;
}

thEmbedBinaryToPlaneText::thEmbedBinaryToPlaneText(print::grTAbsDoc* doc) : doc_(doc) {
  core::InstallEventHandler(doc, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  core::InstallEventHandler(doc, kEvEmbedBinary,
                            core::tEventHandler::Of<&thEmbedBinaryToPlaneText::hnd_EmbedBinaryStream>(this));
}

thEmbedBinaryToPlaneText::~thEmbedBinaryToPlaneText() {
  for (const std::string& name : names_) {
    try {
      if (core::FileExists(name)) core::DeleteFileE(name);
    } catch (const std::exception& e) {
      core::LogPrintLn(e.what());
    }
  }
}

void thEmbedBinaryToPlaneText::hnd_EmbedBinaryStream(core::tEventCall& call) {
  auto* request = static_cast<tEvent_EmbedBinaryStream*>(call.Data);
  // Handled whatever happens: an error passes on to the sender, never to another embedder.
  call.Handled = true;
  request->RefName.clear();
  tEvent_GetWriteString ask;
  core::SendEvent(doc_, kEvGetWriteString, &ask);
  if (!ask.Method) return;
  const std::string temp = core::GetTempFileName(core::GetTempDir(), "");
  if (temp.empty()) return;
  names_.push_back(temp);
  const size_t slash = temp.find_last_of("\\/");
  const std::string id = slash == std::string::npos ? temp : temp.substr(slash + 1);
  ask.Method("#CNT" + id + "#\r\n");
  core::tStream& stream = *request->Stream;
  stream.Seek(0);
  const int32_t size = stream.GetSize();
  std::string bytes;
  for (int32_t pos = 0; pos < size;) {
    const int32_t n = std::min(kPieceBytes, size - pos);
    bytes.resize(static_cast<size_t>(n));
    stream.Read(bytes.data(), static_cast<uint16_t>(n));
    pos += n;
    // A line per 57 bytes, each whole group followed by its line break: a piece that is a
    // multiple of 57 bytes ends with an empty line, one whose last line is only filled up by
    // the padding does not.
    std::string lines;
    lines.reserve(bytes.size() / 57 * 83 + 80);
    for (size_t at = 0; at < bytes.size(); at += kGroupBytes) {
      lines += print::Base64Encode(std::string_view(bytes).substr(at, kGroupBytes), false);
      if (at + kGroupBytes <= bytes.size()) lines += "#\r\n#BIN";
    }
    ask.Method("#BIN" + lines + "#\r\n");
  }
  ask.Method("#END#\r\n");
  request->RefName = kEmbeddedRef + id;
}

thgrdocGetWriteString::thgrdocGetWriteString(print::grTAbsDoc* doc) : doc_(doc) {
  core::InstallEventHandler(doc, core::kEvClose, core::tEventHandler::Of<&core::tSObject::CloseSelf>(this));
  core::InstallEventHandler(doc, kEvGetWriteString,
                            core::tEventHandler::Of<&thgrdocGetWriteString::hnd_GetWriteString>(this));
}

void thgrdocGetWriteString::hnd_GetWriteString(core::tEventCall& call) {
  static_cast<tEvent_GetWriteString*>(call.Data)->Method = doc_->WriteString;
  call.Handled = true;
}

}  // namespace reportwriter
