// The printer: the queues of the system's spooler, the one chosen (the default unless told),
// its orientation, and the two ways of printing: a graphic document whose pages start at
// their first drawing, and raw bytes handed to the queue as they are. The spooler itself is a
// back end: CUPS, a "file:" device, or a recording fake in tests. Included by print/print.h.
#ifndef PRINT_PRINTER_H_
#define PRINT_PRINTER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"

namespace print {

using core::ESException;
VT_DECLARE_EXCEPTION(EPrinter, ESException);

inline constexpr const char* kMsgNotPrinting = "Принтер не печатает";
inline constexpr const char* kMsgPrinting = "Принтер печатает";
inline constexpr const char* kMsgBadPrinterIndex = "Неверный номер принтера";
inline constexpr const char* kMsgNoOrientation = "Операция не поддерживается выбранным принтером";
inline constexpr const char* kMsgNoDefaultPrinter = "Не установлен принтер по умолчанию";
inline constexpr const char* kMsgNoPrinters = "В Вашей системе нет доступных принтеров.";
inline constexpr const char* kMsgPrinterInit =
    "Ошибка инициализации печати. Убедитесь что принтер включен и находится в режиме готовности.";
inline constexpr const char* kMsgDocStart = "Ошибка начала документа";
inline constexpr const char* kMsgDocEnd = "Ошибка завершения документа";
inline constexpr const char* kMsgPageStart = "Ошибка начала страницы.";
inline constexpr const char* kMsgPageEnd = "Ошибка завершения страницы.";
inline constexpr const char* kMsgDocCancel = "Ошибка отмены печати документа.";
inline constexpr const char* kMsgRawStart = "Ошибка старта печати документа \"%s\" (формат данных RAW).";
inline constexpr const char* kMsgRawWrite = "Ошибка печати документа \"%s\" (формат данных RAW).";
inline constexpr const char* kMsgRawPageStart = "Ошибка начала страницы (формат данных RAW).";
inline constexpr const char* kMsgRawPageEnd = "Ошибка завершения страницы (формат данных RAW).";
inline constexpr const char* kMsgRawCancel =
    "Ошибка отмены печати документа \"%s\" (формат данных RAW).";

enum : uint8_t { kPortrait = 0, kLandscape = 1 };

// What the printer asks of the spooler; every call answers false when it failed.
class tPrinterBackEnd {
 public:
  virtual ~tPrinterBackEnd() = default;
  // The queues and the default one (empty when none is set).
  virtual bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) = 0;
  // A job of the kind given ("raw" or "pdf"); the title is the document's name.
  virtual bool StartJob(const std::string& queue, const std::string& title, bool raw) = 0;
  virtual bool StartPage(uint8_t orientation) = 0;
  virtual bool EndPage() = 0;
  virtual bool WriteRaw(std::string_view bytes) = 0;
  virtual bool EndJob() = 0;
  virtual bool CancelJob() = 0;
  // The queue's own job options ("name=value" words); false when the spooler cannot tell.
  virtual bool QueueOptions(const std::string& queue, std::string* options) {
    (void)queue;
    options->clear();
    return false;
  }
  // The options the next job goes with: the printer's settings as its set-up chose them.
  virtual void SetJobOptions(const std::string& options) { (void)options; }
};

// The back end a printer made without one uses; the previous one comes back when the
// installer goes.
tPrinterBackEnd& PrinterBackEnd();
class tScopedPrinterBackEnd {
 public:
  explicit tScopedPrinterBackEnd(tPrinterBackEnd* back_end);
  ~tScopedPrinterBackEnd();
  tScopedPrinterBackEnd(const tScopedPrinterBackEnd&) = delete;
  tScopedPrinterBackEnd& operator=(const tScopedPrinterBackEnd&) = delete;

 private:
  tPrinterBackEnd* previous_;
};

class TPrinter {
 public:
  explicit TPrinter(tPrinterBackEnd* back_end = nullptr);
  // Ends a running document, its errors dropped.
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // The queues, listed once; raises kMsgNoPrinters when there is none.
  const std::vector<std::string>& Printers();
  // Finds the default printer when the index is -1.
  int32_t GetPrinterIndex();
  void SetPrinterIndex(int32_t index);
  void SetToDefaultPrinter();
  // Selects the queue named `device` with the driver, port and device settings given (an
  // opaque block; none keeps an empty one). Not while printing; a queue the spooler does not
  // have raises kMsgPrinterInit and leaves the choice as it was.
  void SetPrinter(std::string_view device, std::string_view driver, const std::string* settings,
                  std::string_view port);
  // The chosen queue and what SetPrinter gave with it.
  void GetPrinter(std::string* device, std::string* driver, std::string* port,
                  std::string* settings);
  // Lists the queues again on next use.
  void Refresh();
  // The back end the printer works through.
  tPrinterBackEnd& BackEnd() { return back_end_; }
  uint8_t GetOrientation() const { return orientation_; }
  // While printing, the next page comes out in the new orientation.
  void SetOrientation(uint8_t orientation);

  void BeginDoc();
  // Called before every drawing: raises kMsgNotPrinting outside a document and starts a page
  // in a graphic document that has none open.
  void BeforeDraw();
  void NewPage();
  void EndDoc();
  void Abort();

  void BeginWrite();
  // False at once after AbortWrite.
  bool Write(std::string_view bytes);
  void EndWrite();
  void AbortWrite();

  std::string Title;  // the document's name (CP866)
  int32_t PageNumber = 0;
  bool Printing = false;
  bool Aborted = false;
  bool PageOpen = false;
  bool GraphicDoc = false;

 private:
  void NeedPrinting() const;
  void NeedNotPrinting() const;
  void StartPage(const char* failure);
  void EndPage(const char* failure);
  const std::string& Queue();
  void ClearFlags();

  tPrinterBackEnd& back_end_;
  std::vector<std::string> printers_;
  bool listed_ = false;
  std::string default_queue_;
  int32_t index_ = -1;
  uint8_t orientation_ = kPortrait;
  std::string driver_;
  std::string port_;
  std::string settings_;
};

}  // namespace print

#endif  // PRINT_PRINTER_H_
