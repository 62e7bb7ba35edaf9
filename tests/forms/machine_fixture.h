// A small code builder and a machine that keeps what the program writes.
#ifndef TESTS_FORMS_MACHINE_FIXTURE_H_
#define TESTS_FORMS_MACHINE_FIXTURE_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "forms/forms.h"

namespace forms::testing_support {

// Instruction words, little-endian, as a code segment holds them.
class Code {
 public:
  Code& W(std::initializer_list<uint16_t> words) {
    for (uint16_t w : words) Word(w);
    return *this;
  }
  Code& Word(uint16_t w) {
    bytes.push_back(static_cast<uint8_t>(w));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
    return *this;
  }
  Code& PushByte(uint8_t v) { return W({0x1001, v}); }
  Code& PushWord(uint16_t v) { return W({0x100A, v}); }
  Code& PushLong(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return W({0x200D, static_cast<uint16_t>(u), static_cast<uint16_t>(u >> 16)});
  }
  Code& PushReal(const uint8_t r[6]) {
    return W({0x3011, static_cast<uint16_t>(r[0] | r[1] << 8), static_cast<uint16_t>(r[2] | r[3] << 8),
              static_cast<uint16_t>(r[4] | r[5] << 8)});
  }
  // An inline short string: length byte and characters, padded to whole words.
  Code& PushString(std::string_view s) {
    std::vector<uint8_t> b{static_cast<uint8_t>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    if (b.size() % 2 != 0) b.push_back(0);
    W({0x1002, static_cast<uint16_t>(b.size() / 2)});
    for (size_t i = 0; i < b.size(); i += 2) Word(static_cast<uint16_t>(b[i] | b[i + 1] << 8));
    return *this;
  }
  Code& Call(uint16_t routine) { return W({0x1003, routine}); }
  Code& End() { return Word(0); }
  // Word index of the next instruction.
  uint16_t Here() const { return static_cast<uint16_t>(bytes.size() / 2); }

  std::vector<uint8_t> bytes;
};

// A machine with the routine table that keeps the texts it writes.
class TestMachine : public TProcLang {
 public:
  explicit TestMachine(uint16_t data_size = 1024, uint16_t stack_size = 10240)
      : TProcLang(data_size, stack_size) {
    SetRom(RoutineTable(), kRoutineSlots);
  }
  void WriteString(std::string_view text) override { written += text; }
  // Loads the code and runs it from word 0.
  void RunCode(const Code& code, uint32_t entry = 0) {
    SetCode(code.bytes);
    Run(entry);
  }
  std::vector<uint8_t> Top(size_t n) {
    uint8_t* p = StackAt(n, n);
    return std::vector<uint8_t>(p, p + n);
  }
  std::string written;
};

}  // namespace forms::testing_support

#endif  // TESTS_FORMS_MACHINE_FIXTURE_H_
