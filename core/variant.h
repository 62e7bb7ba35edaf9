// Variant values of attributes: Unassigned (present without a value), Null (no value at all),
// and the plain kinds the system keeps in them. Type codes follow the OLE variant numbering.
#ifndef CORE_VARIANT_H_
#define CORE_VARIANT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace core {

enum : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varInteger = 3,
  varDouble = 5,
  varBoolean = 11,
  varInt64 = 20,
  varString = 0x100,
};

class Variant {
 public:
  // Unassigned.
  Variant() = default;
  Variant(bool v) : v_(v) {}
  Variant(int32_t v) : v_(v) {}
  Variant(int64_t v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(std::string_view v) : v_(std::string(v)) {}
  Variant(const char* v) : v_(std::string(v)) {}

  static Variant Null() {
    Variant r;
    r.v_ = NullTag{};
    return r;
  }
  static Variant Unassigned() { return Variant(); }

  uint16_t VarType() const {
    static constexpr uint16_t kCodes[] = {varEmpty, varNull,   varBoolean, varInteger,
                                          varInt64, varDouble, varString};
    return kCodes[v_.index()];
  }
  bool IsNull() const { return std::holds_alternative<NullTag>(v_); }
  bool IsEmpty() const { return v_.index() == 0; }

  // The value when it is of that kind.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const int32_t* AsInteger() const { return std::get_if<int32_t>(&v_); }
  const int64_t* AsInt64() const { return std::get_if<int64_t>(&v_); }
  const double* AsDouble() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  struct EmptyTag {
    bool operator==(const EmptyTag&) const = default;
  };
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  std::variant<EmptyTag, NullTag, bool, int32_t, int64_t, double, std::string> v_;
};

}  // namespace core

#endif  // CORE_VARIANT_H_
