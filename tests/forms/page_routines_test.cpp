// Page output and totals of report programs, driven by programs: line templates filled with
// variables, fields continuing over lines, pages with the program's header and footer
// procedures, the output file and its code page, and the order in which totals run the
// program's procedures.
#include <gtest/gtest.h>

#include <string>

#include "tests/forms/program_fixture.h"

namespace forms {
namespace {

using testing_support::ProgramTest;
using testing_support::tLinesRunner;

// The document written to "OUT.TXT" (mode 0: anew).
const std::string kCreateDoc = "call 28\npushs \"OUT.TXT\"\npushw 0\ncall 80\nstore 600 1\n";
// Writes the string on top of the stack as one line: 10 is its type and 1 the number of values.
const std::string kWriteTop = "pushb 10\npushb 1\ncall 1\n";

// The search moves on by one character after a hit, so overlapping matches count too: "#FFD#FFD#"
// holds "#FFD#" twice.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PageRoutinesTest : public ProgramTest {};

// A field is as wide as its stars and point together: "******.**" is 9 characters, so 12.5 becomes
// "12.50" and four spaces. Format 4 moves the value to the right, and 0x80 lets a long text widen
// the field, which otherwise cuts it.
TEST_F(PageRoutinesTest, TemplatesTakeTheirFieldsWidthAndDecimalsFromTheStars) {
  struct Row {
    const char* what;
    const char* tmpl;
    const char* value;  // puts the value at offset 700
    int type;
    int format;
    const char* line;
  } rows[] = {
      {"real, two decimals", "******.**|", "pushr 12.5\nstore 700 6", 6, 0, "12.50    |"},
      {"long, right", "N=****;", "pushl 42\nstore 700 4", 5, 4, "N=  42;"},
      {"a longer text widens the line", "[***]", "pushs \"ABCDEFGHIJ\"\nstore 700 256", 10, 0x80, "[ABCDEFGHIJ]"},
      {"cut by its converter", "[***]", "pushs \"ABCDEFGHIJ\"\nstore 700 256", 10, 0, "[ABC]"},
      {"no more fields than descriptors", "** and **", "pushl 5\nstore 700 4", 5, 0, "5  and **"},
  };
  for (const Row& r : rows) {
    tLinesRunner p;
    // Routine 29 expects the template first, then address, type and format for each field, then
    // the number of fields. It leaves the filled line on the stack for kWriteTop.
    const std::string listing = std::string(r.value) + "\npushs \"" + r.tmpl + "\"\npushl 700\npushb " +
                                std::to_string(r.type) + "\npushw " + std::to_string(r.format) +
                                "\npushb 1\ncall 29\n" + kWriteTop + "end\n";
    EXPECT_EQ(Run(p, listing), "") << r.what;
    EXPECT_EQ(p.written, std::string(r.line) + "\r\n") << r.what;
  }
}

TEST_F(PageRoutinesTest, AFieldOfSeveralLinesPrintsTheOthersOnItsFirstLineOnly) {
  tLinesRunner p;
  // The string takes 256 bytes, 700 to 955, so the number is kept clear of it at 960. Format
  // 0x0100 lets the text go on over further lines: 30 characters in a field of 10 make three.
  EXPECT_EQ(Run(p, "pushs \"AAAAAAAAAABBBBBBBBBBCCCCCCCCCC\"\nstore 700 256\npushl 7\nstore 960 4\n" + kCreateDoc +
                       "pushw 0\npushw 0\ncall 27\n"
                       "pushs \"** | **********\"\npushl 960\npushb 5\npushw 0\npushl 700\npushb 10\npushw 0x0100\n"
                       "pushb 2\ncall 48\ncall 49\nend\n"),
            "");
  const std::string out = File("OUT.TXT");
  // A line is the 15 characters of the template and CR LF, 17 bytes.
  EXPECT_EQ(out.substr(0, 3 * 17), "7  | AAAAAAAAAA\r\n   | BBBBBBBBBB\r\n   | CCCCCCCCCC\r\n") << out;
}

// The loop repeats while the counter at 700 is less than 70 (compare 16), which gives 70 lines.
// Four pages mean 18 to 23 lines on a full page: 17 would need a fifth, 24 only three.
TEST_F(PageRoutinesTest, PagesStartWithTheHeaderAndEndWithTheFooterOfTheProgram) {
  tLinesRunner p;
  // Word 0 is no procedure: an entry of 0 means none.
  EXPECT_EQ(Run(p, "start main\nend\n"
                   "hdr: pushs \"HEADER\"\npushb 0\ncall 48\nend\n"
                   "ftr: pushs \"footer\"\npushb 0\ncall 48\nend\n"
                   "main:\n" +
                       kCreateDoc +
                       "pushb 20\ncall 30\npushb 1\ncall 31\npushb 20\ncall 32\npushb 2\ncall 33\n"
                       "word 0x100A hdr\nword 0x100A ftr\ncall 27\n"
                       "loop: incl 700\npushs \"line ****\"\npushl 700\npushb 5\npushw 0\npushb 1\ncall 48\n"
                       "load 700 4\npushl 70\ncmp 16 5\njt loop\n"
                       "call 44\nstore 710 2\ncall 49\nend\n"),
            "");
  EXPECT_EQ(*p.DataAt(600, 1), 1);  // the file was made
  // Routine 44 is asked before routine 49 finishes the document, and already counts the last page.
  EXPECT_EQ(core::GetU16(p.DataAt(710, 2)), 4);
  const std::string out = File("OUT.TXT");
  EXPECT_EQ(Count(out, "#FFD#"), 4u);
  EXPECT_EQ(Count(out, "HEADER"), 4u);
  EXPECT_EQ(Count(out, "footer"), 4u);
  EXPECT_EQ(Count(out, "line "), 70u);
  // Each step skips the five characters of the marker to reach the next header. After the fourth
  // marker nothing may follow, so the position must equal the file's size.
  size_t start = 0;
  for (int page = 0; page < 4; ++page) {
    EXPECT_EQ(out.compare(start, 8, "HEADER\r\n"), 0) << page;
    start = out.find("#FFD#", start) + 5;
  }
  EXPECT_EQ(start, out.size());
  // Cells 0 and 4 are cleared when the document is done.
  EXPECT_EQ(core::GetU32(p.DataAt(0, 4)), 0u);
  EXPECT_EQ(core::GetU32(p.DataAt(4, 4)), 0u);
}

TEST_F(PageRoutinesTest, TheSwitchAnswersWithoutChangingAndMinusOneWritesCodePage1251) {
  tLinesRunner p;
  // Word 0 asks for the switch's state, and 0xFFFF sets it and answers the new value. The change
  // has to come before the text is printed; each letter then takes one byte, C4 and E0, where
  // UTF-8 takes two.
  EXPECT_EQ(Run(p, "pushw 0\ncall 177\nstore 620 2\n" + kCreateDoc +
                       "pushw 0\ncall 177\nstore 610 2\npushw 0xFFFF\ncall 177\nstore 612 2\n"
                       "pushw 0\npushw 0\ncall 27\npushs \"Да\"\npushb 0\ncall 48\ncall 49\nend\n"),
            "");
  EXPECT_EQ(core::GetU16(p.DataAt(620, 2)), 1);  // no document
  EXPECT_EQ(core::GetU16(p.DataAt(610, 2)), 1);
  EXPECT_EQ(core::GetU16(p.DataAt(612, 2)), 0xFFFF);
  EXPECT_EQ(File("OUT.TXT").substr(0, 4), "\xC4\xE0\r\n");
}

TEST_F(PageRoutinesTest, TheOutputFileIsCreatedAnewOrAppendedTo) {
  struct Row {
    int mode;
    const char* old_text;
    const char* starts;
  } rows[] = {{0, "OLD\r\n", "NEW\r\n"}, {1, "OLD\r\n", "OLD\r\nNEW\r\n"}, {1, nullptr, "NEW\r\n"}};
  for (const Row& r : rows) {
    // The rows share one Env, so the previous row's file must go: the third row needs it absent to
    // show that mode 1 also creates.
    env_.DeleteFile("OUT.TXT");
    if (r.old_text != nullptr) Put("OUT.TXT", r.old_text);
    tLinesRunner p;
    EXPECT_EQ(Run(p, "call 28\npushs \"OUT.TXT\"\npushw " + std::to_string(r.mode) +
                         "\ncall 80\nstore 600 1\npushw 0\npushw 0\ncall 27\npushs \"NEW\"\npushb 0\ncall 48\n"
                         "call 49\nend\n"),
              "");
    EXPECT_EQ(File("OUT.TXT").rfind(r.starts, 0), 0u) << r.mode << File("OUT.TXT");
  }
  // A file that cannot be made, or a name that is none, answers false and keeps the
  // document's stream.
  for (const char* name : {"NO/SUCH/DIR/OUT.TXT", "A|B.TXT"}) {
    tLinesRunner p;
    EXPECT_EQ(Run(p, std::string("call 28\npushs \"") + name + "\"\npushw 0\ncall 80\nstore 600 1\nend\n"), "");
    EXPECT_EQ(*p.DataAt(600, 1), 0) << name;
    EXPECT_NE(core::GetU32(p.DataAt(4, 4)), 0u) << name;
  }
}

TEST_F(PageRoutinesTest, TotalsRunTheirProceduresInTheirOrder) {
  tLinesRunner p;
  // Each procedure writes its own name, so the written lines record the order in which the totals
  // call them.
  const auto say = [](const char* s) { return std::string("pushs \"") + s + "\"\n" + kWriteTop; };
  EXPECT_EQ(Run(p, "start main\nend\n"
                   "e1: " + say("E1") + "end\ne2: " + say("E2") + "end\ne3: " + say("E3") + "end\ne4: " + say("E4") +
                       "end\n"
                       "e5: " + say("E5") + "load 900 4\npushw 4\ncall 109\npushb 11\npushb 1\ncall 1\nend\n"
                       "main: pushl 5\nstore 900 4\n"
                       "word 0x100A e1\npushw 4\nword 0x100A e2\nword 0x100A e3\npushw 0x1002\nword 0x100A e4\n"
                       "word 0x100A e5\ncall 108\nstore 800 4\n"
                       "load 800 4\ncall 105\nload 800 4\ncall 105\n"
                       "load 800 4\ncall 107\nstore 810 2\n"
                       "load 800 4\npushw 820\npushb 5\npushw 830\npushb 3\ncall 104\n"
                       "load 800 4\ncall 106\nload 800 4\ncall 107\nstore 812 2\nend\n"),
            "");
  // E5 compares the 4 bytes at 900 with the kept key: TRUE on the first pass, FALSE on the second,
  // since the key is still 5. E3 and E1 follow both times.
  EXPECT_EQ(p.written, "E2\r\nE5\r\nTRUE\r\nE3\r\nE1\r\nE5\r\nFALSE\r\nE3\r\nE1\r\nE4\r\nE2\r\n");
  // Routine 107 counts the two calls of routine 105; after routine 106 it answers 0 again.
  EXPECT_EQ(core::GetU16(p.DataAt(810, 2)), 2);
  EXPECT_EQ(core::GetU16(p.DataAt(812, 2)), 0);
  EXPECT_EQ(core::GetU32(p.DataAt(820, 4)), 5u);  // the key kept by the compare
}

TEST_F(PageRoutinesTest, ACompareLongerThanItsAreaOrAPageRoutineWithoutDocumentIsAnError) {
  // Addresses count words, and a push of a byte or a call takes two, so the failing call stands at
  // 2 in the second row and at 4 in the third. The first row declares an area of 4 bytes and
  // compares 8.
  struct Row {
    const char* what;
    const char* listing;
    const char* message;
  } rows[] = {
      {"compare past the key", "start main\nend\ne5: pushl 1\npushl 2\npushw 8\ncall 109\nend\n"
                               "main: pushw 0\npushw 4\npushw 0\npushw 0\npushw 0x1000\npushw 0\nword 0x100A e5\n"
                               "call 108\ncall 105\nend\n",
       "Ошибка 4 по адресу"},
      {"no document", "pushb 20\ncall 30\nend\n", "Ошибка 19 по адресу 2"},
      {"page feed mode 3", "call 28\npushb 3\ncall 34\nend\n", "Ошибка 218 по адресу 4"},
  };
  for (const Row& r : rows) {
    tLinesRunner p;
    const std::string message = Run(p, r.listing);
    EXPECT_NE(message.find(r.message), std::string::npos) << r.what << ": " << message;
  }
}

TEST_F(PageRoutinesTest, AProcedureThatFreesItsDocumentOrTotalsMidwayCannotPullThemAway) {
  // Routine 12 frees an object through the address of its reference, so the first row copies the
  // document's reference to 900 beforehand. In both rows the procedure is called by the very
  // object it frees, which must still be usable when control returns to it.
  struct Row {
    const char* what;
    std::string listing;
  } rows[] = {
      // The footer frees the document (its reference read from cell 0) while the document
      // is closing the page.
      {"the document in its footer",
       "start main\nend\nftr: pushb 0\ncall 13\nstore 900 4\npushw 900\npushb 13\ncall 12\nend\nmain:\n" + kCreateDoc +
           "pushb 5\ncall 30\npushb 5\ncall 32\npushw 0\nword 0x100A ftr\ncall 27\n"
           "loop: incl 700\npushs \"x\"\npushb 0\ncall 48\nload 700 4\npushl 9\ncmp 16 5\njt loop\ncall 49\nend\n"},
      // The totals' own procedure frees them, then compares.
      {"the totals in their procedure",
       "start main\nend\ne2: pushw 800\npushb 13\ncall 12\npushl 1\npushw 4\ncall 109\nend\n"
       "main: pushw 0\npushw 4\nword 0x100A e2\npushw 0\npushw 0x1004\npushw 0\npushw 0\ncall 108\n"
       "store 800 4\nload 800 4\ncall 105\nend\n"},
  };
  for (const Row& r : rows) {
    tLinesRunner p;
    const std::string message = Run(p, r.listing);  // an error of the program, never a crash
    EXPECT_NE(message.find("Ошибка"), std::string::npos) << r.what << ": " << message;
  }
}

}  // namespace
}  // namespace forms
