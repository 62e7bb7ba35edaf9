// A small assembler of report-program listings into program files (".KLM" modules, ".KLL"
// libraries), for tests, fuzz seeds and trying programs by hand. Real programs come from an
// outside compiler; this writes the same file layout.
//
// A listing has one statement a line; ";" starts a comment, "NAME:" defines a label.
//   module | library          the kind of file (a ".KLL" output name also makes a library)
//   data N                    the data segment's size (default 1024)
//   start LABEL|N             the start entry; error LABEL|N the error entry
//   export N LABEL|N          a library entry
//   line "FILE" N             the next instruction is line N of FILE (goes to the debug table)
//   end | pushb V | pushw V | pushl V | pushr REAL | pushs "TEXT" | call N | jmp L | jt L |
//   jf L | incb A | incw A | incl A | flagsoff V | flagson V | run L | load A N | store A N |
//   conv A B | op A B | cmp A B | word V...
// Numbers are decimal (a leading minus allowed) or 0x hexadecimal; texts are CP866 with \" and
// \\ escapes.
#ifndef TOOLS_FORMTOOL_ASSEMBLER_H_
#define TOOLS_FORMTOOL_ASSEMBLER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace formtool {

struct tAsmResult {
  bool ok = false;
  std::string error;  // "line N: ..." when not ok
  std::vector<uint8_t> file;
};

// `library` forces a library file; `debug` writes the debug table after the code.
tAsmResult Assemble(std::string_view listing, bool library, bool debug);

}  // namespace formtool

#endif  // TOOLS_FORMTOOL_ASSEMBLER_H_
