// Small shared pieces of the layer: its exception with coded messages, the data-invalid
// notification, link paths across tables (trans-info), field lists, the deletion message, the
// alignment index of converter flags and the day-dependent operation passwords.
#ifndef DBLAYER_DB_ERRORS_H_
#define DBLAYER_DB_ERRORS_H_

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.h"
#include "core/object_base.h"

namespace dblayer {

class TSubSchema;

// The text of a code of the layer's exception ("Неизвестная ошибка." for codes without one).
const char* DBErrorText(int32_t code);

class EDBException : public core::ESException {
 public:
  // Without a table name (empty) the table line is left out.
  explicit EDBException(int32_t code, std::string_view table_name = {});
  const char* ClassName() const noexcept override { return "EDBException"; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr MakePtr() const override { return std::make_exception_ptr(*this); }
  int32_t Code() const { return code_; }

 private:
  int32_t code_ = 0;
};

// The payload of "HG3YIXN50".
struct tEvent_NotifyInvalid {
  std::string Reason;
};
inline constexpr const char* kEvNotifyInvalid = "HG3YIXN50";
// Sends the object "HG3YIXN50" with the reason; nothing for a null object.
void NotifyInvalid(core::TObject* object, std::string_view text);

// A link path: step k links to step k + 1 through (outgoing of k, incoming of k + 1).
struct TransStep {
  TSubSchema* table = nullptr;  // compared by identity only
  int16_t incoming = -1;        // -1 at the first step
  int16_t outgoing = -1;
};
struct tTransInfo {
  std::vector<TransStep> steps;
};
using PTransInfo = std::unique_ptr<tTransInfo>;

// Null for 0 steps.
PTransInfo NewTransInfo(int n);
void DisposeTransInfo(PTransInfo& info);
PTransInfo CopyTransInfo(const tTransInfo* info);
// a then b, sharing a's last step and b's first (they must name one table); null otherwise.
PTransInfo ConcatTransInfo(const tTransInfo* a, const tTransInfo* b);
// The part of `path` that follows the prefix; null when it is no prefix.
PTransInfo SplitTransInfo(const tTransInfo* prefix, const tTransInfo* path);

struct tFieldList {
  core::TObject* owner = nullptr;  // the table or record the numbers belong to; may be null
  std::vector<int16_t> fields;
};
using PFieldList = std::unique_ptr<tFieldList>;
PFieldList NewFieldList(core::TObject* owner, int n);
// 6 + 2n; 0 for none.
int SizeOfFieldList(const tFieldList* list);
void DisposeFieldList(PFieldList& list);

[[noreturn]] void RaiseBadNumForDel(int32_t number, std::string_view table_name);

// The one way an engine result code becomes an exception in this layer and above: raises
// `EZNException` with the code and `name` (the table, file or tables the failure concerns),
// its texts taken from the calling thread's engine error information; a `first` text goes
// on a line of its own before them.
[[noreturn]] void RaiseZnResult(
    int code, std::string_view name, std::string_view first = {},
    const std::source_location& where = std::source_location::current());

// The alignment index of converter flags: 1 centre, 2 right, 0 left.
int PadNum(uint32_t flags);

// The password of an operation for a day: the first 6 characters of the signed CRC-32 of
// (constant, day, name).
std::string PasswordForOperationEx(std::string_view name, uint32_t constant, uint16_t day);
// With the installation's constant and today's date.
std::string PasswordForOperation(std::string_view name);

}  // namespace dblayer

#endif  // DBLAYER_DB_ERRORS_H_
