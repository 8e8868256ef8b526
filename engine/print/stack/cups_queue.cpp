// Print queues of CUPS (libcups). A job is created when the queue is opened, so that a queue
// that refuses jobs fails the printer's OPEN, and its document is streamed as it is written.
#include "engine/print/stack/cups_queue.h"

#include <cups/cups.h>

namespace zep::engine {

namespace {

// A job on a connection of its own: two printer files open at once, or a printer inquiry made
// while a job is streamed, never mix their requests on one connection.
class CupsDestination : public PrintDestination {
 public:
  // Takes over a connection on which the document of this job has already been started, so Write
  // can stream at once; the connection is closed in the destructor.
  CupsDestination(http_t* http, std::string name, int job) : http_(http), name_(std::move(name)), job_(job) {}
  // A job that was neither closed nor abandoned is cancelled here, before the connection it needs
  // goes away.
  ~CupsDestination() override {
    if (job_) Abandon();
    httpClose(http_);
  }
  bool Write(const void* data, size_t length, std::string* error) override {
    // HTTP_STATUS_CONTINUE means the server still accepts data of the document; any other status
    // ends the stream.
    if (cupsWriteRequestData(http_, static_cast<const char*>(data), length) != HTTP_STATUS_CONTINUE) {
      *error = "The print server refused the job: " + std::string(cupsLastErrorString());
      return false;
    }
    return true;
  }
  bool Close(std::string* error) override {
    // The number is kept for the error text while job_ is cleared first, so that neither the
    // destructor nor a later Abandon cancels a job that has been handed over, even when finishing
    // it fails.
    int job = job_;
    job_ = 0;
    // IPP numbers its success statuses lowest, up to this one, so a job accepted with a remark
    // still counts as done.
    if (cupsFinishDocument(http_, name_.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      *error = "The print server refused job " + std::to_string(job) + ": " + cupsLastErrorString();
      return false;
    }
    return true;
  }
  void Abandon() override {
    if (job_) cupsCancelJob2(http_, name_.c_str(), job_, 0);
    job_ = 0;
  }

 private:
  http_t* http_;
  std::string name_;
  int job_;
};

std::string Attribute(cups_dest_t* dest, const char* name) {
  const char* value = cupsGetOption(name, dest->num_options, dest->options);
  return value ? value : "";
}

PrinterInfo InfoOf(cups_dest_t* dest) {
  PrinterInfo info;
  info.texts[1] = dest->name;
  info.texts[3] = Attribute(dest, "device-uri");
  info.texts[4] = Attribute(dest, "printer-make-and-model");
  info.texts[5] = Attribute(dest, "printer-info");
  info.texts[6] = Attribute(dest, "printer-location");
  info.texts[8] = "CUPS";
  info.texts[9] = "application/pdf";
  if (Attribute(dest, "printer-is-shared") == "true") info.texts[2] = dest->name;
  // The bits add up: a shared default queue gets 0x40 + 0x4 + 0x8 = 0x4C, a plain one 0x40.
  int32_t attributes = 0x40;  // local
  if (dest->is_default) attributes |= 0x4;
  if (!info.texts[2].empty()) attributes |= 0x8;
  info.values[0] = attributes;
  info.values[1] = 1;
  if (Attribute(dest, "printer-state") == "5") info.values[5] = 0x1;  // stopped: paused
  return info;
}

}  // namespace

std::unique_ptr<PrintDestination> OpenCupsQueue(const std::string& printerName, bool raw, const std::string& title,
                                                std::string* error) {
  // Looked up only to tell an unknown name from a server that refuses the job; the name alone is
  // used afterwards.
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printerName.c_str(), nullptr);
  if (!dest) {
    *error = "Printer " + printerName + " not found";
    return nullptr;
  }
  cupsFreeDests(1, dest);
  // A blocking connection with a timeout of 30000 milliseconds.
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (http == nullptr) {
    *error = "Cannot reach the print server: " + std::string(cupsLastErrorString());
    return nullptr;
  }
  int job = cupsCreateJob(http, printerName.c_str(), title.c_str(), 0, nullptr);
  if (job == 0) {
    *error = "The print server refused the job: " + std::string(cupsLastErrorString());
    httpClose(http);
    return nullptr;
  }
  const char* format = raw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF;
  // The last argument marks this as the only document of the job, so finishing it completes the
  // job.
  if (cupsStartDocument(http, printerName.c_str(), job, title.c_str(), format, 1) != HTTP_STATUS_CONTINUE) {
    *error = "The print server refused the job: " + std::string(cupsLastErrorString());
    // The job already exists on the server and would stay there without a document; cancel it
    // while the connection is open.
    cupsCancelJob2(http, printerName.c_str(), job, 0);
    httpClose(http);
    return nullptr;
  }
  return std::make_unique<CupsDestination>(http, printerName, job);
}

std::string CupsDefaultPrinterName() {
  // A null name asks for the default destination; the result is empty when there is none.
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (!dest) return "";
  std::string name = dest->name;
  cupsFreeDests(1, dest);
  return name;
}

// Leaves info untouched when the queue is not found.
bool CupsPrinterInfo(const std::string& name, PrinterInfo* info) {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  if (!dest) return false;
  *info = InfoOf(dest);
  cupsFreeDests(1, dest);
  return true;
}

std::vector<PrinterInfo> CupsPrinters() {
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::vector<PrinterInfo> list;
  // An instance is a saved set of options for a queue under the same name; skipping it lists each
  // queue once.
  for (int i = 0; i < count; ++i)
    if (!dests[i].instance) list.push_back(InfoOf(&dests[i]));
  cupsFreeDests(count, dests);
  return list;
}

}  // namespace zep::engine
