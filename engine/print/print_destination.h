#pragma once
// Where a print job goes: a file when the printer name is a path (so that a machine without a
// print server still prints), else a CUPS queue, which takes the job as a PDF document, or as
// raw bytes in raw mode. Also the printers that CUPS knows, for the printer information.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zep::engine {

class PrintDestination {
 public:
  virtual ~PrintDestination() = default;
  // Opens the destination; null with the reason when it cannot take the job.
  static std::unique_ptr<PrintDestination> Open(const std::string& printerName, bool raw, const std::string& title,
                                                std::string* error);
  // Passes the job's bytes on; false with the reason when they were not all taken.
  virtual bool Write(const void* data, size_t length, std::string* error) = 0;
  // Ends the job; false with the reason when the job failed.
  virtual bool Close(std::string* error) = 0;
  // Drops the job (the printer failed before its end).
  virtual void Abandon() = 0;
};

// A printer name that names a file: it holds a '/' or '\', or ends in ".pdf", ".prn" or
// ".raw" (any case).
bool IsFilePrinterName(const std::string& name);

// The default printer of CUPS, "" when there is none (or no print server).
std::string DefaultPrinterName();

// What the printer information of the device commands shows of a printer.
struct PrinterInfo {
  std::string texts[11];   // server, printer, share, port, driver, comment, location, separator file,
                           // print processor, data type, parameters
  int32_t values[8] = {};  // attributes, priority, default priority, start, until, status, jobs, pages per minute
};
bool GetPrinterInfo(const std::string& name, PrinterInfo* info);
std::vector<PrinterInfo> EnumeratePrinters();

}  // namespace zep::engine
