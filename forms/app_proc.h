// The report-program runner: a machine that loads a program file (a module ".KLM" or a library
// ".KLL", made by the outside compiler) into its segments, runs one of its entries, runs the
// program's error entry after a failure and turns the failure into one message naming the
// file, the error and, when the file carries a debug table, the source file and line.
#ifndef FORMS_APP_PROC_H_
#define FORMS_APP_PROC_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forms/proc_lang.h"
#include "forms/terminal.h"

namespace forms {

// The signatures that open program files (CR LF inside).
inline constexpr std::string_view kModuleSignature = "!!KLM\r\nKelvo loadable module 1994 rev.\r\n01.02";
inline constexpr std::string_view kLibrarySignature = "BBKLL\r\nKelvo loadable library 1995 rev.\r\n01.01";
// The output file of a runner with its own window, in the current directory.
inline constexpr const char* kOutputFileName = "OUTPUT.$$$";

// The value type under which the handle table keeps the routines' own objects.
inline constexpr uint8_t kRoutineObjectRef = 13;

// The offset-to-source-line table of a program file.
class tDebugInfo {
 public:
  struct File {
    uint16_t name_index = 0;
    uint16_t entries = 0;
  };
  struct Line {
    uint16_t code = 0;  // word index
    uint16_t line = 0;
  };
  // Reads the stored table from `data`; false (and nothing kept) for a damaged one.
  bool Parse(const uint8_t* data, size_t size);
  // The stored form.
  std::vector<uint8_t> Store() const;
  // The source file and line of a code word index; false when the table has no answer.
  bool GetInfoFromOffset(uint16_t offset, std::string& file, uint16_t& line) const;

  std::vector<std::string> names;
  std::vector<File> files;
  std::vector<Line> lines;
};

class TAppProc : public TProcLang {
 public:
  // With bit 0x20 the runner gets its own output window and file "OUTPUT.$$$".
  explicit TAppProc(uint16_t flags = 0);
  ~TAppProc() override;

  // Loads a program file; failures are raised through SetError (10, 22, 23, 24, 26).
  void LoadProgram(std::string_view path);
  // Runs entry `index` (0: the start entry); a failure runs the error entry and is raised as
  // one EError with the composed message (nothing for the program's normal stop).
  void ExecProgram(uint16_t index);
  uint16_t GetEPFromIndex(uint16_t index) const;
  void ClearError() { SetErrorCode(0); }
  // The source file and line of a code offset; an empty name and 0 without an answer.
  void GetDebugInfo(uint16_t offset, std::string& file, uint16_t& line) const;

  void HandleError() override;
  // Also rolls back a transaction the current run opened.
  [[noreturn]] void SetError(int code, std::string_view text) override;
  void WriteString(std::string_view text) override;

  // The message of a failed run, or empty for none (no error, or the normal stop).
  std::string ErrorMessage(const std::exception& e) const;

  TTerminal* Terminal() const { return terminal_.get(); }
  void SetTerminal(std::unique_ptr<TTerminal> terminal) { terminal_ = std::move(terminal); }
  const std::string& FileName() const { return file_name_; }
  uint16_t StartEntry() const { return start_entry_; }
  uint16_t ErrorEntry() const { return error_entry_; }
  const tDebugInfo* DebugInfo() const { return debug_.get(); }

 private:
  std::unique_ptr<TTerminal> terminal_;
  std::string file_name_;
  uint16_t start_entry_ = 0;
  uint16_t error_entry_ = 0;
  std::vector<std::pair<uint16_t, uint16_t>> entries_;
  std::unique_ptr<tDebugInfo> debug_;
  void CloseProgressWindows();
  // No transaction was active as the current run started: one active now is the program's.
  bool own_transaction_ = false;
};

}  // namespace forms

#endif  // FORMS_APP_PROC_H_
