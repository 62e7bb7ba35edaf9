// Pictures carried inside the report text: a field asks its document to embed a stream; the
// embedder writes it through the document's write method as one block of base64 lines between
// "#CNT id#" and "#END#", and the field's markup then names the block as "%EMBEDED%\id".
#ifndef REPORTWRITER_EMBED_BINARY_H_
#define REPORTWRITER_EMBED_BINARY_H_

#include <string>
#include <vector>

#include "core/core.h"
#include "print/print.h"

namespace reportwriter {

// Sent to the document: embed the stream, answer the reference name.
inline constexpr const char* kEvEmbedBinary = "ARY4HWCJP";
// Sent to the document: answer its write method.
inline constexpr const char* kEvGetWriteString = "BVN0TR0JP";

struct tEvent_EmbedBinaryStream {
  core::tStream* Stream = nullptr;  // not owned
  std::string RefName;              // filled by the handler
};
struct tEvent_GetWriteString {
  print::grTAbsDoc::tWriteString Method;
};

// The prefix of a reference to an embedded block.
inline constexpr const char* kEmbeddedRef = "%EMBEDED%\\";

// The reference name of the block written for the stream; empty when nobody answered or no
// block could be written.
std::string EmbedBinaryStream(core::TObject* target, core::tStream& stream);

// Answers the document's embed requests; frees itself when the document closes and then
// deletes the temporary files whose names it took.
class thEmbedBinaryToPlaneText : public core::tSObject {
  VT_CLASS(thEmbedBinaryToPlaneText)
 public:
  thEmbedBinaryToPlaneText() = default;
  explicit thEmbedBinaryToPlaneText(print::grTAbsDoc* doc);
  ~thEmbedBinaryToPlaneText() override;

  void hnd_EmbedBinaryStream(core::tEventCall& call);
  const std::vector<std::string>& TempNames() const { return names_; }

 private:
  print::grTAbsDoc* doc_ = nullptr;
  std::vector<std::string> names_;
};

// Answers the document's write-method requests with the document's write method.
class thgrdocGetWriteString : public core::tSObject {
  VT_CLASS(thgrdocGetWriteString)
 public:
  thgrdocGetWriteString() = default;
  explicit thgrdocGetWriteString(print::grTAbsDoc* doc);

  void hnd_GetWriteString(core::tEventCall& call);

 private:
  print::grTAbsDoc* doc_ = nullptr;
};

}  // namespace reportwriter

#endif  // REPORTWRITER_EMBED_BINARY_H_
