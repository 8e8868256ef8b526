/*
 * Declares the access to CUPS behind the module's function table: one call opens a print job as a
 * PrintDestination, the others look up printers.
 */
#pragma once
// The module's print queues: CUPS.
#include <memory>
#include <string>
#include <vector>

#include "engine/print/stack/print_stack.h"

namespace zep::engine {

std::unique_ptr<PrintDestination> OpenCupsQueue(const std::string& printerName, bool raw, const std::string& title,
                                                std::string* error);
std::string CupsDefaultPrinterName();
bool CupsPrinterInfo(const std::string& name, PrinterInfo* info);
std::vector<PrinterInfo> CupsPrinters();

}  // namespace zep::engine
