// The export kinds every producer can hand its text to: a stream target and its file kind,
// the program's own clipboard, the system clipboard; the master that offers the kinds as a
// local menu, and the application's say on whether an export may run. Included by
// print/print.h.
#ifndef PRINT_EXPORT_TARGETS_H_
#define PRINT_EXPORT_TARGETS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cellui/cellui.h"
#include "core/core.h"

namespace print {

inline constexpr const char* kKindFileName = "~Ф~айл";
inline constexpr const char* kKindClipName = "~Б~уфер обмена";
inline constexpr const char* kKindWinClipName = "Буфер обмена ~W~indows";
// Export type codes of the log.
enum : uint8_t { kExportTypeClip = 0, kExportTypeFile = 4, kExportTypeWinClip = 13 };
// Asked of the application: may anything be exported now (data: one byte, 0 on entry).
inline constexpr const char* kEvExportAllowed = "H3UZDAR4H";
// Asked of the application: may this kind serve this source (data: tEvent_CanUseExport).
inline constexpr const char* kEvCanUseExport = "8W2DXVHHD";
// The kind menu: command 1000 + the kind's index, help context 450.
inline constexpr uint16_t kCmdFirstKind = 1000;
inline constexpr uint16_t kHelpKindMenu = 450;
inline constexpr uint16_t kCmdPaste = 22;
inline constexpr uint8_t kHistoryExportFile = 100;

struct tEvent_CanUseExport {
  cellui::tExport* Kind = nullptr;
  core::tSObject* Source = nullptr;
  uint8_t Refused = 0;
};

bool ExportAllowed();
bool CanUseExport(cellui::tExport* kind, core::tSObject* source);

// The program-wide export settings (the printer panel's "Файл": create or append).
struct tExportSettings {
  bool AppendToFile = false;  // "дописывать"; false: "создавать"
};
tExportSettings& ExportSettings();

// Asks the user for the file of a file export; false or an empty name: no export. The
// default is the save dialog titled "Файл" over "*.*".
using tExportFileChooser = std::function<bool(std::string& name)>;
tExportFileChooser SetExportFileChooser(tExportFileChooser chooser);

// A target writing into a stream it owns between its preparation and its close.
class tStreamExport : public cellui::tExport {
  VT_CLASS(tStreamExport)
 public:
  ~tStreamExport() override;
  bool ImportChar(std::string_view text) override;
  // The close hook with the source, then the start time and the success flag cleared; in
  // every case (the hook raising too) the progress is hidden, the name cleared, the stream
  // freed.
  void CloseImport(intptr_t a, intptr_t b) override;
  // The output stream with everything imported so far written into it.
  core::tStream* Stream();

 protected:
  void SetStream(core::tStream* stream);
  void FreeStream();
  // Writes the held bytes (imports are written 64 KB at a time).
  void FlushPending();
  // Called by CloseImport once everything is written, before the close hook; a raise skips
  // the hook (the stream is freed all the same).
  virtual void FinishStream() {}
  // Whether a write into the stream raised since it was set.
  bool WriteFailed() const { return write_failed_; }
  // Clears the second time field and asks the prepare hook when one is set (the answer) or
  // answers `ready` without one; a good answer starts the clock and the success flag.
  bool StartExport(core::tSObject* source, void* arg, bool ready);

 private:
  core::tStream* stream_ = nullptr;
  std::string pending_;
  bool write_failed_ = false;
};

// A file created anew is written beside its name and put in its place when the export closes
// whole and successful, so that a failed or broken-off export leaves the user's file as it was; a file appended to, and a
// name that is no regular file of a folder this process may write (a device, a link), are
// written in place.
class tFileExport : public tStreamExport {
  VT_CLASS(tFileExport)
 public:
  tFileExport() { ExportType = kExportTypeFile; }
  ~tFileExport() override;
  bool DoPrepareForImport(core::tSObject* source, void* arg) override;
  void CloseImport(intptr_t a, intptr_t b) override;
  std::string GetInName() override { return "в файл " + FileName; }
  std::string Name() override { return kKindFileName; }

 protected:
  void FinishStream() override;

 private:
  // Frees the stream and deletes the file written beside the name, when one is left.
  void DropBeside();
  std::string beside_;  // the operating system's name of that file; empty: written in place
};

// The program's own clipboard: a temporary file kept for the object's life, emptied at each
// preparation, read back line by line when pasted. Closing it logs nothing.
class tClip : public cellui::tExport {
  VT_CLASS(tClip)
 public:
  tClip();
  ~tClip() override;
  bool DoPrepareForImport(core::tSObject* source, void* arg) override;
  bool ImportChar(std::string_view text) override;
  void CloseImport(intptr_t a, intptr_t b) override;
  std::string GetInName() override { return "в буфер обмена"; }
  std::string Name() override { return kKindClipName; }
  void DispatchById(core::tMessage& m) override;
  // Up to 255 bytes from the read position, cut before the first CR LF, trimmed of blanks.
  std::string GetFS();
  core::tStream* Stream() const { return stream_; }
  int32_t ReadPos = 0;

 private:
  core::tStream* stream_ = nullptr;
};

// The system clipboard: lines collected in a temporary stream; a single whole stream goes
// straight into a clipboard block. Everything is put on the clipboard at the close.
class tWinClipExport : public tStreamExport {
  VT_CLASS(tWinClipExport)
 public:
  tWinClipExport() { ExportType = kExportTypeWinClip; }
  ~tWinClipExport() override;
  bool DoPrepareForImport(core::tSObject* source, void* arg) override;
  bool ImportChar(std::string_view text) override;
  bool ImportStream(core::tStream* s) override;
  void CloseImport(intptr_t a, intptr_t b) override;
  std::string GetInName() override { return "в буфер обмена Windows"; }
  std::string Name() override { return kKindWinClipName; }
  bool HasWriter() const { return writer_ != nullptr; }

 private:
  void MovePendingWriter();
  void FreeWriter();
  core::tWindowsClipboardWriter* writer_ = nullptr;
};

// One line of the kind menu.
struct tKindMenuLine {
  std::string Name;  // empty: a separator
  uint16_t Command = 0;
};

class tExpMaster : public cellui::tAbsExpMaster {
  VT_CLASS(tExpMaster)
 public:
  // The lines of the kind menu for the source: the kinds it may use, a "-" name shown
  // without the "-" between separators (after it only when more follow).
  std::vector<tKindMenuLine> KindMenu(core::tSObject* source);
  // The kind the user picks from the menu on the desktop, or null.
  cellui::tExport* GetImportObj(core::tSObject* source);
};

// Registers the creator of the three kinds (clipboard, file, system clipboard) once.
void InitExportTargets();

}  // namespace print

#endif  // PRINT_EXPORT_TARGETS_H_
