#pragma once
// Where a print job goes: a file when the printer name is a path (so that a machine without a
// print server still prints), else a print queue of the print stack, which takes the job as a
// PDF document, or as raw bytes in raw mode. Also the printers that the print server knows, for
// the printer information (none when the print stack cannot be loaded).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/print/stack/print_stack.h"

namespace zep::engine {

// A printer name that names a file: it holds a '/' or '\', or ends in ".pdf", ".prn" or
// ".raw" (any case).
bool IsFilePrinterName(const std::string& name);

// The print server's default printer, "" when there is none (or no print server).
std::string DefaultPrinterName();

bool GetPrinterInfo(const std::string& name, PrinterInfo* info);
std::vector<PrinterInfo> EnumeratePrinters();

}  // namespace zep::engine
