// Print output from the command line.
//   printtool paginate --page N [--feed M] [--options BITS] FILE
//       cuts the lines of FILE (CP866 text) into pages; each page gets the header "- N -" and
//       the footer "= N =" (the default options); the document's output goes to stdout.
//   printtool printers
//       the spooler's queues, one a line, the default one marked "default".
//   printtool print --raw FILE [--printer NAME] [--title TEXT] [--abort]
//       the file's bytes as a raw job on the queue (the default one unless named); with
//       --abort the job is cancelled after the bytes were written.
//   printtool draw (--printer NAME | --out FILE)
//       a graphic job of two A4 pages at 300 dpi: "PORTRAIT" at (300,300) on the first,
//       "LANDSCAPE" at (600,450) on the second, which is landscape.
//   printtool fit --frame X1,Y1,X2,Y2 --pic W,H [--no-enlarge]
//       the largest rectangle of the picture's proportions centred in the frame.
//   printtool export [--kind file|clip|winclip|printer|graphic] [--mode append|create]
//                    [--out FILE] [--printer NAME] [--device OUT] [--code N]
//                    [--db DB.ZST --log [--objects T:KEY,...]] [--break-at RATIO] FILE
//       hands the file's bytes to an export kind as a producer does (the file kind writes OUT,
//       created anew or appended to); with --log through the export log of the database:
//       prints "logged CODE" with the stored report's code. --break-at answers the kind's
//       progress as a user who breaks the export off once it reached the ratio. The printer
//       kinds print on the queue NAME (the default one without it) or, with --device, on a
//       "file:" device writing OUT; --code gives the printer that command set of the
//       database's PRNS (raw printing then translates the markup's commands).
//   printtool relog --db DB.ZST --code CODE FILE
//       opens the stored report of that code and stores the file as its text: "stored CODE",
//       or "not opened" (exit 1) when there is no such report.
//   printtool export-codes --db DB.ZST NAME|CODE...
//       the export codes S_TABLES gives: "NAME CODE" for a table name, "CODE NAME" for a
//       number (0 and an empty name when there is none).
//   printtool layout (--recording | --pdf OUT | --printer NAME | --device OUT) FILE
//       lays the print markup of FILE (CP866) out page by page: --recording lists the calls a
//       renderer of fixed metrics (300 dpi, 2480 × 3300 pixels) gets, "page N" before each
//       page; --pdf draws A4 pages at 300 dpi into OUT; --printer prints them as a graphic job
//       on the queue, --device through the printer onto a "file:" device writing OUT. A markup
//       error ends with its message.
//   printtool xls-template DATA TEMPLATE[;TEMPLATE...] OUT
//   printtool rtf-template DATA TEMPLATE OUT
//   printtool pdf-template DATA TEMPLATE OUT [--xfdf FILE]
//       the template reports: the data file poured into an OOXML workbook, an RTF or plain
//       text template, or a PDF form (--xfdf keeps the XFDF the fill was given).
//   printtool prncode list --config FILE
//   printtool prncode set --config FILE PRINTER CODE
//       the printer-code map of the configuration file (its item "Printers configure"):
//       "PRINTER CODE" a line, sorted by printer; set gives the printer the code (0 takes it
//       out) and writes the map back, creating the file when there is none.
//   printtool config --config FILE [FIELD...]
//       the project defaults the configuration file keeps, "FIELD=VALUE" a line in their stored
//       order (only the fields named, in that order, when some are); the file is only read.
//   printtool rtf FILE [--out OUT] [--guid-seed N]
//       the print markup of FILE (CP866) through the RTF export target onto A4 pages at 300
//       dpi with margins of 60 pixels; the document goes to OUT or stdout. --guid-seed makes
//       the pictures' identifiers from a generator started at N.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/code_pages.h"
#include "core/file_streams.h"
#include "core/files.h"
#include "core/named_item_file.h"
#include "core/collections.h"
#include "core/named_events.h"
#include "core/runtime_init.h"
#include "core/stream_registry.h"
#include "dblayer/dblayer.h"
#include "platform/env.h"
#include "project/project.h"
#include "platform/whole_files.h"
#include "print/print.h"
#include "tools/printtool/preview_verb.h"
#include "tools/printtool/template_verbs.h"
#include "tools/program_start/program_start.h"

namespace {

constexpr const char* kUsage =
    "usage: printtool paginate --page N [--feed M] [--options BITS] FILE\n"
    "       printtool printers [--options]\n"
    "       printtool print --raw FILE [--printer NAME] [--title TEXT] [--abort]\n"
    "       printtool draw (--printer NAME | --out FILE)\n"
    "       printtool fit --frame X1,Y1,X2,Y2 --pic W,H [--no-enlarge]\n"
    "       printtool layout (--recording | --pdf OUT | --printer NAME | --device OUT) FILE\n"
    "       printtool rtf FILE [--out OUT] [--guid-seed N]\n"
    "       printtool xls-template DATA TEMPLATE[;TEMPLATE...] OUT\n"
    "       printtool rtf-template DATA TEMPLATE OUT\n"
    "       printtool pdf-template DATA TEMPLATE OUT [--xfdf FILE]\n"
    "       printtool preview (FILE | --db DB.ZST --code CODE) [options: preview --help]\n"
    "       printtool relog --db DB.ZST --code CODE FILE\n"
    "       printtool prncode list --config FILE\n"
    "       printtool prncode set --config FILE PRINTER CODE\n"
    "       printtool config --config FILE [FIELD...]\n"
    "       printtool export-codes --db DB.ZST NAME|CODE...\n"
    "       printtool export [--kind file|clip|winclip|printer|graphic] [--mode append|create]\n"
    "                        [--out FILE] [--printer NAME] [--device OUT] [--code N]\n"
    "                        [--db DB.ZST --log [--objects T:KEY,...]] [--break-at RATIO] FILE\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool ParseInt(const std::string& text, long min, long max, long* value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

bool ParseInts(const std::string& text, size_t count, std::vector<long>* values) {
  values->clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    long v = 0;
    if (!ParseInt(text.substr(start, comma - start), -100000000L, 100000000L, &v)) {
      return false;
    }
    values->push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return values->size() == count;
}

// Writes the document's text to stdout and answers its page events.
class tPaginator : public core::TObject {
 public:
  tPaginator()
      : doc(print::grTAbsDoc::tPageEvent::Of<&tPaginator::OnPage>(this),
            print::grTAbsDoc::tWriteString::Of<&tPaginator::OnWrite>(this)) {}
  void OnWrite(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
      doc.Status = print::kDocNoWriter;
    }
  }
  void OnPage(uint16_t event) {
    const std::string page = std::to_string(doc.CurPage);
    doc.SetStrToCluster(event == print::kDocPageHeader ? "- " + page + " -" : "= " + page + " =");
  }
  print::grTAbsDoc doc;
};

int Paginate(const std::vector<std::string>& args) {
  long page = 66, feed = print::kFeedAtEnd, options = print::kDocDefaultOptions;
  std::string file;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--page" && has_value) {
      if (!ParseInt(args[++i], 1, 255, &page)) return Usage();
    } else if (args[i] == "--feed" && has_value) {
      if (!ParseInt(args[++i], 0, 2, &feed)) return Usage();
    } else if (args[i] == "--options" && has_value) {
      if (!ParseInt(args[++i], 0, 65535, &options)) return Usage();
    } else if (file.empty() && !args[i].starts_with("--")) {
      file = args[i];
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();
  std::string text;
  if (const uint32_t error = platform::ReadWholeFile(platform::GetEnv(), file, &text)) {
    std::fprintf(stderr, "printtool: cannot read %s (error %u)\n", file.c_str(), error);
    return 1;
  }
  print::PrintSettings().PageLength = static_cast<uint8_t>(page);
  print::PrintSettings().PageFeed = static_cast<uint8_t>(feed);
  tPaginator paginator;
  print::grTAbsDoc& doc = paginator.doc;
  doc.Options = static_cast<uint16_t>(options);
  doc.Activate();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    doc.SetStrToCluster(line);
    start = end + 1;
  }
  doc.Deactivate();
  std::fflush(stdout);
  if (doc.Status != 0) {
    std::fprintf(stderr, "printtool: document status %u\n", doc.Status);
    return 1;
  }
  return 0;
}

int Fit(const std::vector<std::string>& args) {
  std::vector<long> frame, picture;
  bool no_enlarge = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--frame" && has_value) {
      if (!ParseInts(args[++i], 4, &frame)) return Usage();
    } else if (args[i] == "--pic" && has_value) {
      if (!ParseInts(args[++i], 2, &picture)) return Usage();
    } else if (args[i] == "--no-enlarge") {
      no_enlarge = true;
    } else {
      return Usage();
    }
  }
  if (frame.empty() || picture.empty()) return Usage();
  const core::TRect fitted = print::MaxScaleRect(
      core::Rect(frame[0], frame[1], frame[2], frame[3]), picture[0], picture[1], no_enlarge);
  std::printf("%d,%d,%d,%d\n", fitted.left, fitted.top, fitted.right, fitted.bottom);
  return 0;
}

int Failed(const std::exception& e) {
  std::fprintf(stderr, "printtool: %s\n", core::OemToUtf8(e.what()).c_str());
  return 1;
}

int Printers(bool options) {
  print::tCupsBackEnd back_end;
  print::TPrinter printer(&back_end);
  try {
    const std::vector<std::string>& queues = printer.Printers();
    int32_t chosen = -1;
    try {
      chosen = printer.GetPrinterIndex();
    } catch (const print::EPrinter&) {
      // No default queue: the list alone.
    }
    for (size_t i = 0; i < queues.size(); ++i) {
      std::string words;
      if (options && back_end.QueueOptions(queues[i], &words) && !words.empty()) words = " " + words;
      std::printf("%s%s%s\n", core::OemToUtf8(queues[i]).c_str(),
                  static_cast<int32_t>(i) == chosen ? " default" : "", core::OemToUtf8(words).c_str());
    }
  } catch (const std::exception& e) {
    return Failed(e);
  }
  return 0;
}

int Print(const std::vector<std::string>& args) {
  std::string file, queue, title = "printtool";
  bool raw = false, abort = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--abort") {
      abort = true;
    } else if (args[i] == "--raw" && has_value) {
      raw = true;
      file = args[++i];
    } else if (args[i] == "--printer" && has_value) {
      queue = core::Utf8ToOem(args[++i]);
    } else if (args[i] == "--title" && has_value) {
      title = core::Utf8ToOem(args[++i]);
    } else {
      return Usage();
    }
  }
  if (!raw) return Usage();
  std::string bytes;
  if (const uint32_t error = platform::ReadWholeFile(platform::GetEnv(), file, &bytes)) {
    std::fprintf(stderr, "printtool: cannot read %s (error %u)\n", file.c_str(), error);
    return 1;
  }
  print::tCupsBackEnd back_end;
  print::TPrinter printer(&back_end);
  try {
    if (!queue.empty()) {
      const std::vector<std::string>& queues = printer.Printers();
      size_t at = 0;
      while (at < queues.size() && queues[at] != queue) ++at;
      printer.SetPrinterIndex(at < queues.size() ? static_cast<int32_t>(at) : -2);
    }
    printer.Title = title;
    printer.BeginWrite();
    printer.Write(bytes);
    if (abort) {
      printer.AbortWrite();
      // A write after the abort reaches nothing.
      if (printer.Write(bytes)) return 1;
    } else {
      printer.EndWrite();
    }
  } catch (const std::exception& e) {
    return Failed(e);
  }
  return 0;
}

int Draw(const std::vector<std::string>& args) {
  std::string queue, out;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--printer" && has_value) {
      queue = core::Utf8ToOem(args[++i]);
    } else if (args[i] == "--out" && has_value) {
      out = args[++i];
    } else {
      return Usage();
    }
  }
  if (queue.empty() == out.empty()) return Usage();
  std::unique_ptr<print::tPdfBackEnd> back_end;
  if (out.empty()) {
    back_end = std::make_unique<print::tCupsBackEnd>();
  } else {
    back_end = std::make_unique<print::tFileBackEnd>(out);
  }
  print::TPrinter printer(back_end.get());
  try {
    if (!queue.empty()) {
      const std::vector<std::string>& queues = printer.Printers();
      size_t at = 0;
      while (at < queues.size() && queues[at] != queue) ++at;
      printer.SetPrinterIndex(at < queues.size() ? static_cast<int32_t>(at) : -2);
    }
    printer.Title = "printtool draw";
    print::tFontInfo font;
    printer.BeginDoc();
    printer.BeforeDraw();
    back_end->Pages()->TextOut(300, 300, font, "PORTRAIT");
    printer.SetOrientation(print::kLandscape);
    printer.BeforeDraw();
    back_end->Pages()->TextOut(600, 450, font, "LANDSCAPE");
    printer.EndDoc();
  } catch (const std::exception& e) {
    return Failed(e);
  }
  return 0;
}

// Lays the markup out through the printer: its pages start at their first drawing and end
// where the markup's pages end.
int LayoutToPrinter(const std::string& text, const std::string& queue, const std::string& device) {
  std::unique_ptr<print::tPdfBackEnd> back_end;
  if (device.empty()) {
    back_end = std::make_unique<print::tCupsBackEnd>();
  } else {
    back_end = std::make_unique<print::tFileBackEnd>(device);
  }
  print::TPrinter printer(back_end.get());
  if (!queue.empty()) printer.SetPrinter(core::Utf8ToOem(queue), "", nullptr, "");
  printer.Title = "printtool layout";
  printer.BeginDoc();
  try {
    print::TPrintParser parser(std::make_unique<print::tPrinterCanvasRender>(printer, *back_end));
    print::LayoutMarkup(parser, text, nullptr, [&printer](int32_t) { printer.NewPage(); });
  } catch (...) {
    printer.Abort();
    throw;
  }
  printer.EndDoc();
  return 0;
}

int Layout(const std::vector<std::string>& args) {
  std::string file, pdf, queue, device;
  bool recording = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--recording") {
      recording = true;
    } else if (args[i] == "--pdf" && has_value) {
      pdf = args[++i];
    } else if (args[i] == "--printer" && has_value) {
      queue = args[++i];
    } else if (args[i] == "--device" && has_value) {
      device = args[++i];
    } else if (file.empty() && !args[i].starts_with("--")) {
      file = args[i];
    } else {
      return Usage();
    }
  }
  const int outputs = int(recording) + int(!pdf.empty()) + int(!queue.empty()) + int(!device.empty());
  if (file.empty() || outputs != 1) return Usage();
  std::string text;
  if (const uint32_t error = platform::ReadWholeFile(platform::GetEnv(), file, &text)) {
    std::fprintf(stderr, "printtool: cannot read %s (error %u)\n", file.c_str(), error);
    return 1;
  }
  try {
    if (!queue.empty() || !device.empty()) return LayoutToPrinter(text, queue, device);
    if (recording) {
      auto owned = std::make_unique<print::tRecordingRender>();
      print::tRecordingRender* render = owned.get();
      print::TPrintParser parser(std::move(owned));
      auto flush = [render] {
        for (const std::string& e : render->Events)
          std::printf("%s\n", core::OemToUtf8(e).c_str());
        render->Events.clear();
      };
      try {
        print::LayoutMarkup(
            parser, text, [&](int32_t page) { std::printf("page %d\n", page); },
            [&](int32_t) { flush(); });
      } catch (...) {
        flush();
        throw;
      }
      std::fflush(stdout);
      return 0;
    }
    auto owned = std::make_unique<print::tCanvasRender>(300);
    print::tCanvasRender* render = owned.get();
    print::TPrintParser parser(std::move(owned));
    print::LayoutMarkup(
        parser, text, [render](int32_t) { render->StartPage(); },
        [render](int32_t) { render->EndPage(); });
    // Written beside its name and put in its place whole, so that a failed write (a full
    // disk) leaves an old file as it was; a device or a link is written in place.
    platform::Env& env = platform::GetEnv();
    const std::string bytes = render->Finish();
    if (const uint32_t error = print::ReplaceableResult(env, pdf) ? print::WriteResultFile(env, pdf, bytes)
                                                                  : platform::WriteWholeFile(env, pdf, bytes)) {
      std::fprintf(stderr, "printtool: cannot write %s (error %u)\n", pdf.c_str(), error);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fflush(stdout);
    return Failed(e);
  }
  return 0;
}

// The producer of a printtool export: it answers its import name.
class tToolSource : public core::tSObject {
 public:
  void DispatchById(core::tMessage& m) override {
    if (m.MessageId == core::kMsgGetImportName && m.Extra != nullptr) {
      const std::string name = "printtool";
      auto* out = static_cast<uint8_t*>(m.Extra);
      out[0] = uint8_t(name.size());
      std::copy(name.begin(), name.end(), out + 1);
      return;
    }
    core::tSObject::DispatchById(m);
  }
};

// The layers an export needs, started and ended in their order.
struct tLayerRun {
  tLayerRun() {
    core::InitRuntime();
    core::InitNamedEvents();
    core::InitObjectStreams();
    core::InitCollections();
    dblayer::InitDbLayer();
    cellui::InitExportUnit();
    print::InitPrintOutput();
  }
  ~tLayerRun() {
    print::DonePrintOutput();
    cellui::DoneExportUnit();
    dblayer::DoneDbLayer();
    core::DoneObjectStreams();
    core::DoneNamedEvents();
    core::DoneRuntime();
  }
};

// The user who breaks an export off at a ratio.
float g_break_at = 2;
void BreakAt(core::tEventCall& call) {
  auto* step = static_cast<cellui::tEvent_ExportStep*>(call.Data);
  if (step->Ratio >= g_break_at) step->Cancelled = 1;
}

// One export as every producer makes it: the logger (when the database keeps one) between the
// producer and the chosen kind.
int RunExport(print::tExpMaster& master, const std::string& kind_name, const std::string& file,
              dblayer::tASubd* db, const std::vector<std::pair<std::string, int32_t>>& objects) {
  cellui::tExport* target = master.GetFromName(kind_name);
  if (target == nullptr) return Usage();
  core::InstallEventHandler(target, cellui::kEvExportStep, core::Proc2EventHandler(&BreakAt));
  tToolSource source;
  core::tSObject* held = cellui::GetExportProtocoler(&source);
  struct tUnlock {
    core::tSObject*& held;
    ~tUnlock() { cellui::UnlockExportProtocoler(held); }
  } unlock{held};
  auto* logger = dynamic_cast<print::tExportProtocoler*>(held);
  if (db != nullptr && logger == nullptr) {
    std::fprintf(stderr, "printtool: the database keeps no export log\n");
    return 1;
  }
  if (logger != nullptr) {
    logger->FileType = print::kFileTypeText;
    logger->SetExporter(target);
    if (!logger->StartExport()) return 1;
    for (const auto& [table, key] : objects) logger->ProtocolObjectByKey(db, table, key);
    target = logger->GetExporter();
  }
  core::tDosStream input(file, core::kOpenReadShareAll);
  bool done = false;
  if (target->PrepareForImport(&source)) {
    done = target->ImportStream(&input);
    target->CloseImport(reinterpret_cast<intptr_t>(&source), 0);
  }
  if (logger != nullptr) {
    if (done) {
      done = logger->FinishExport();
    } else {
      logger->CancelExport();
    }
    if (done) std::printf("logged %d\n", logger->ContentCode);
  }
  return done ? 0 : 1;
}

int Export(const std::vector<std::string>& args) {
  std::string kind = "file", mode = "create", out, file, db_file, objects_text, queue, device;
  bool log = false;
  long code = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--printer" && has_value) {
      queue = core::Utf8ToOem(args[++i]);
    } else if (args[i] == "--device" && has_value) {
      device = args[++i];
    } else if (args[i] == "--code" && has_value) {
      if (!ParseInt(args[++i], 1, 255, &code)) return Usage();
    } else if (args[i] == "--kind" && has_value) {
      kind = args[++i];
    } else if (args[i] == "--mode" && has_value) {
      mode = args[++i];
    } else if (args[i] == "--out" && has_value) {
      out = args[++i];
    } else if (args[i] == "--db" && has_value) {
      db_file = args[++i];
    } else if (args[i] == "--objects" && has_value) {
      objects_text = args[++i];
    } else if (args[i] == "--log") {
      log = true;
    } else if (args[i] == "--break-at" && has_value) {
      g_break_at = std::strtof(args[++i].c_str(), nullptr);
    } else if (file.empty() && !args[i].starts_with("--")) {
      file = args[i];
    } else {
      return Usage();
    }
  }
  const char* kind_name = kind == "file"     ? print::kKindFileName
                          : kind == "clip"    ? print::kKindClipName
                          : kind == "winclip" ? print::kKindWinClipName
                          : kind == "printer" ? print::kKindPrinterName
                          : kind == "graphic" ? print::kKindGraphicName
                                              : nullptr;
  const bool printer_kind = kind == "printer" || kind == "graphic";
  if (file.empty() || kind_name == nullptr || (mode != "append" && mode != "create") ||
      (kind == "file") == out.empty() || (log && db_file.empty()) ||
      (!printer_kind && (!queue.empty() || !device.empty() || code > 0)) ||
      (!queue.empty() && !device.empty()))
    return Usage();
  std::vector<std::pair<std::string, int32_t>> objects;
  for (size_t start = 0; !objects_text.empty() && start <= objects_text.size();) {
    const size_t comma = std::min(objects_text.find(',', start), objects_text.size());
    const std::string item = objects_text.substr(start, comma - start);
    const size_t colon = item.find(':');
    long key = 0;
    if (colon == std::string::npos || !ParseInt(item.substr(colon + 1), INT32_MIN, INT32_MAX, &key))
      return Usage();
    objects.emplace_back(core::Utf8ToOem(item.substr(0, colon)), int32_t(key));
    start = comma + 1;
  }
  // The printer kinds print through CUPS, or a "file:" device; the queue is chosen by name.
  // The back end outlives the layers, whose kinds hold printers on it.
  std::unique_ptr<print::tPdfBackEnd> back_end;
  if (!device.empty()) {
    back_end = std::make_unique<print::tFileBackEnd>(device);
  } else {
    back_end = std::make_unique<print::tCupsBackEnd>();
  }
  print::tScopedPrinterBackEnd scoped_back_end(back_end.get());
  tLayerRun run;
  int status = 1;
  struct tSelector {
    print::tPrinterSelector previous;
    ~tSelector() { print::SetPrinterSelector(previous); }
  } selector{print::SetPrinterSelector([queue](print::TPrinter& printer) {
    const std::vector<std::string>& queues = printer.Printers();
    if (queue.empty()) {
      printer.SetToDefaultPrinter();
      return true;
    }
    for (size_t at = 0; at < queues.size(); ++at) {
      if (queues[at] == queue) {
        printer.SetPrinterIndex(int32_t(at));
        return true;
      }
    }
    std::fprintf(stderr, "printtool: no printer %s\n", core::OemToUtf8(queue).c_str());
    return false;
  })};
  try {
    print::ExportSettings().AppendToFile = mode == "append";
    print::SetExportFileChooser([out](std::string& name) {
      name = core::Utf8ToOem(out);
      return true;
    });
    project::tScopedExportHooks hooks;
    dblayer::tASubd* db = nullptr;
    struct tLeave {
      bool installed = false;
      ~tLeave() {
        try {
          if (installed) dblayer::znUnInstall();
        } catch (...) {
        }
      }
    } leave;
    if (!db_file.empty()) {
      const std::string name = core::Utf8ToOem(db_file);
      dblayer::znInstallEx(name, 1, 1);
      leave.installed = true;
      db = dblayer::DataBaseOpen(name, true);
      if (db == nullptr) throw std::runtime_error("the database did not open");
      dblayer::BinData_PrepareSUBD(db);
      // A database with command sets has its printers' markup translated: the kinds are
      // made anew with that filter.
      if (db->Schema() != nullptr && db->Schema()->FindSubSchemaAddr(print::kTablePrns) != nullptr) {
        print::RawFilterClass() = print::tFilterClass::kCommandSets;
        cellui::SetExportMaster(new print::tExpMaster);
      }
    } else {
      cellui::SetExportMaster(new print::tExpMaster);
    }
    if (code > 0) {
      const std::string chosen = !queue.empty() ? queue : !device.empty() ? "file:" : "";
      print::SetPrinterCode(chosen, uint8_t(code));
    }
    // The opening of the main database built the master anew.
    auto* master = dynamic_cast<print::tExpMaster*>(cellui::ExportMaster());
    if (master == nullptr) throw std::runtime_error("no export kinds");
    status = RunExport(*master, kind_name, core::Utf8ToOem(file), log ? db : nullptr, objects);
    cellui::SetExportMaster(nullptr);
    if (db != nullptr) core::DisposeObject(db);
  } catch (const std::exception& e) {
    status = Failed(e);
  }
  return status;
}

int Relog(const std::vector<std::string>& args) {
  long code = 0;
  if (args.size() != 5 || args[0] != "--db" || args[2] != "--code" ||
      !ParseInt(args[3], INT32_MIN, INT32_MAX, &code))
    return Usage();
  tLayerRun run;
  try {
    const std::string name = core::Utf8ToOem(args[1]);
    dblayer::znInstallEx(name, 1, 1);
    struct tLeave {
      ~tLeave() {
        try {
          dblayer::znUnInstall();
        } catch (...) {
        }
      }
    } leave;
    dblayer::TSubd* db = dblayer::DataBaseOpen(name, true);
    if (db == nullptr) throw std::runtime_error("the database did not open");
    dblayer::BinData_PrepareSUBD(db);
    auto* logger = new print::tExportProtocoler;
    core::tSObject* hold = logger;
    bool stored = false;
    const bool opened = logger->OpenExport(int32_t(code));
    if (opened) stored = logger->FinishExportFile(core::Utf8ToOem(args[4]));
    cellui::UnlockExportProtocoler(hold);
    core::DisposeObject(db);
    if (!opened) {
      std::printf("not opened\n");
      return 1;
    }
    if (!stored) return 1;
    std::printf("stored %ld\n", code);
  } catch (const std::exception& e) {
    return Failed(e);
  }
  return 0;
}

int PrnCode(const std::vector<std::string>& args) {
  const bool set = !args.empty() && args[0] == "set";
  if (args.size() < 3 || (args[0] != "list" && !set) || args[1] != "--config" || args.size() != (set ? 5u : 3u))
    return Usage();
  long code = 0;
  if (set && !ParseInt(args[4], 0, 255, &code)) return Usage();
  tLayerRun run;
  try {
    print::InitPrinterInfo();
    // The system's files take their names in its own letters.
    const std::string file = core::Utf8ToOem(args[2]);
    const bool exists = core::FileExists(file);
    if (!set && !exists) throw std::runtime_error("no configuration file " + file);
    {
      // Listing reads the file as it is; a change works on a copy that is written back.
      core::tResFile res(new core::tDosStream(file, !exists ? core::kStreamCreateMode
                                                    : set    ? core::kOpenReadWriteShareAll
                                                             : core::kOpenReadShareAll),
                         !set);
      print::ReadPRNConfig(res);
      if (set) {
        print::PrinterInfo()->SetCode(core::Utf8ToOem(args[3]), uint8_t(code));
        if (!print::WritePRNConfig(res)) throw std::runtime_error("the map could not be stored");
        res.Flush();
      }
    }
    if (!set) {
      // A record: the code, then the printer's name as a short string.
      print::tPrinterInfoCollection* map = print::PrinterInfo();
      for (int i = 0; i < map->Count(); ++i) {
        const auto* r = static_cast<const uint8_t*>(map->At(i));
        std::printf("%s %u\n", core::OemToUtf8(std::string(reinterpret_cast<const char*>(r + 2), r[1])).c_str(), r[0]);
      }
    }
    print::DonePrinterInfo();
  } catch (const std::exception& e) {
    print::DonePrinterInfo();
    return Failed(e);
  }
  return 0;
}

int ConfigDump(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "--config") return Usage();
  tLayerRun run;
  try {
    const std::string file = core::Utf8ToOem(args[1]);
    if (!core::FileExists(file)) throw std::runtime_error("no configuration file " + file);
    core::tResFile res(new core::tDosStream(file, core::kOpenReadShareAll), true);
    core::tStream* s = res.GetLoad("Project defaults");
    core::Owned<core::tSObject> object(s != nullptr ? s->Get() : nullptr);
    auto* record = dynamic_cast<dblayer::tIARecord*>(object.get());
    if (record == nullptr || !record->DataIsSet()) throw std::runtime_error("no project defaults in " + file);
    std::vector<int> fields;
    for (size_t i = 2; i < args.size(); ++i) {
      const int n = record->FieldFromName(core::Utf8ToOem(args[i]));
      if (n <= 0) throw std::runtime_error("no field " + args[i] + " in " + file);
      fields.push_back(n);
    }
    if (args.size() == 2)
      for (int n = 1; n <= record->FieldNum(); ++n) fields.push_back(n);
    std::string text;
    for (const int n : fields) {
      std::string value = record->FieldToStr(n);
      value.erase(value.find_last_not_of(' ') + 1);
      value.erase(0, value.find_first_not_of(' ') == std::string::npos ? value.size() : value.find_first_not_of(' '));
      text += core::OemToUtf8(record->FieldSelfName(n) + "=" + value) + "\n";
    }
    std::fputs(text.c_str(), stdout);
  } catch (const std::exception& e) {
    return Failed(e);
  }
  return 0;
}

int ExportCodes(const std::vector<std::string>& args) {
  if (args.size() < 3 || args[0] != "--db") return Usage();
  tLayerRun run;
  try {
    const std::string name = core::Utf8ToOem(args[1]);
    dblayer::znInstallEx(name, 1, 1);
    struct tLeave {
      ~tLeave() {
        try {
          dblayer::znUnInstall();
        } catch (...) {
        }
      }
    } leave;
    dblayer::TSubd* db = dblayer::DataBaseOpen(name, true);
    if (db == nullptr) throw std::runtime_error("the database did not open");
    for (size_t i = 2; i < args.size(); ++i) {
      long code = 0;
      if (ParseInt(args[i], 0, 65535, &code)) {
        std::printf("%ld %s\n", code,
                    core::OemToUtf8(print::GetTableNameByExportCode(db, uint16_t(code))).c_str());
      } else {
        std::printf("%s %u\n", args[i].c_str(),
                    print::GetTableExportCodeByName(db, core::Utf8ToOem(args[i])));
      }
    }
    core::DisposeObject(db);
  } catch (const std::exception& e) {
    return Failed(e);
  }
  return 0;
}

int Rtf(const std::vector<std::string>& args) {
  std::string file, out;
  long seed = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--out" && has_value) {
      out = args[++i];
    } else if (args[i] == "--guid-seed" && has_value) {
      if (!ParseInt(args[++i], 0, INT32_MAX, &seed)) return Usage();
    } else if (file.empty() && !args[i].starts_with("--")) {
      file = args[i];
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();
  tLayerRun run;
  try {
    auto renderer = std::make_unique<print::tRTFRender>();
    constexpr int32_t kRes = 300, kMargin = 60, kPaperW = 2480, kPaperH = 3508;
    renderer->SetGeometry(kRes, kRes, kPaperW - 2 * kMargin, kPaperH - 2 * kMargin, kMargin,
                          kMargin, kMargin, kMargin);
    if (seed >= 0) renderer->SetGuidSource(print::SeededGuids(uint64_t(seed)));
    print::tRTFExport target(std::move(renderer));
    tToolSource source;
    core::tDosStream input(core::Utf8ToOem(file), core::kOpenReadShareAll);
    bool done = false;
    if (target.PrepareForImport(&source)) {
      done = target.ImportStream(&input);
      target.CloseImport(reinterpret_cast<intptr_t>(&source), 0);
    }
    if (!done) return 1;
    core::tRamStream document(1, 4096);
    target.Render().SaveToStream(document);
    std::string bytes(size_t(document.GetSize()), '\0');
    document.Seek(0);
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min<size_t>(bytes.size() - at, 0xFFF0);
      document.Read(bytes.data() + at, uint16_t(n));
      at += n;
    }
    if (out.empty()) {
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
      std::fflush(stdout);
    } else if (const uint32_t error = platform::WriteWholeFile(platform::GetEnv(), out, bytes)) {
      std::fprintf(stderr, "printtool: cannot write %s (error %u)\n", out.c_str(), error);
      return 1;
    }
  } catch (const std::exception& e) {
    return Failed(e);
  }
  return 0;
}

int Dispatch(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "paginate") return Paginate(args);
  if (command == "fit") return Fit(args);
  if (command == "printers" && args.empty()) return Printers(false);
  if (command == "printers" && args.size() == 1 && args[0] == "--options") return Printers(true);
  if (command == "print") return Print(args);
  if (command == "export") {
    const int code = Export(args);
    print::ReleaseDrawingCaches();
    return code;
  }
  if (command == "export-codes") return ExportCodes(args);
  if (command == "prncode") return PrnCode(args);
  if (command == "config") return ConfigDump(args);
  if (command == "relog") return Relog(args);
  if (command == "rtf") return Rtf(args);
  if (command == "xls-template") return printtool::XlsTemplate(args);
  if (command == "rtf-template") {
    const int code = printtool::RtfTemplate(args);
    print::ReleaseDrawingCaches();  // fonts a template named
    return code;
  }
  if (command == "pdf-template") return printtool::PdfTemplate(args);
  if (command == "preview") return printtool::Preview(argc, argv);
  if (command == "layout") {
    const int code = Layout(args);
    print::ReleaseDrawingCaches();
    return code;
  }
  if (command == "draw") {
    const int code = Draw(args);
    print::ReleaseDrawingCaches();
    return code;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  return program_start::OutputExit("printtool", Dispatch(argc, argv));
}
