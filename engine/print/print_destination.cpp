// Print destinations: files written here, print queues through the print stack.
#include "engine/print/print_destination.h"

#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "engine/base/os_services.h"
#include "engine/files/os/os_file.h"
#include "engine/print/page_canvas.h"

namespace zep::engine {

namespace {

// Owns the descriptor from construction on. Close gives it up and reports the result; an object
// destroyed without Close still closes its descriptor, but quietly.
class FileDestination : public PrintDestination {
 public:
  explicit FileDestination(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileDestination() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Write(const void* data, size_t length, std::string* error) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // One write may take just part of the data, so the loop moves on by what was taken. A length
    // of 0 writes nothing and succeeds.
    while (length > 0) {
      ssize_t n = ::write(fd_, bytes, length);
      if (n < 0 && errno == EINTR) continue;
      // A write that takes 0 bytes is reported as a full disk, since repeating it could loop
      // forever.
      if (n <= 0) {
        *error = "Writing " + path_ + " failed: " + std::strerror(n < 0 ? errno : ENOSPC);
        return false;
      }
      bytes += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  bool Close(std::string* error) override {
    int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again, even
    // when this close fails.
    fd_ = -1;
    if (::close(fd) != 0) {
      *error = "Closing " + path_ + " failed: " + std::strerror(errno);
      return false;
    }
    return true;
  }
  // What was written so far stays in the file; the destructor closes the descriptor.
  void Abandon() override {}

 private:
  int fd_;
  std::string path_;
};

bool EndsWith(const std::string& name, const char* suffix) {
  size_t n = std::strlen(suffix);
  // The name must be longer than the suffix: "a.PDF" matches, ".pdf" alone does not.
  return name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

}  // namespace

bool IsFilePrinterName(const std::string& name) {
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos || EndsWith(name, ".pdf") ||
         EndsWith(name, ".prn") || EndsWith(name, ".raw");
}

std::unique_ptr<PrintDestination> PrintDestination::Open(const std::string& printerName, bool raw,
                                                         const std::string& title, std::string* error) {
  if (printerName.empty()) {
    *error = "No printer is named and there is no default printer";
    return nullptr;
  }
  if (IsFilePrinterName(printerName)) {
    std::string path = OsLocalName(printerName);
    int fd = OsOpenOutputFile(path, false);  // a symbolic link in its place is not followed
    if (fd < 0) {
      *error = "Cannot open " + printerName + ": " + std::strerror(errno);
      return nullptr;
    }
    return std::make_unique<FileDestination>(fd, printerName);
  }
  const PrintStack* stack = ThePrintStack(error);
  // When the stack is missing, ThePrintStack has already put the reason into the error.
  return stack ? stack->openQueue(printerName, raw, title, error) : nullptr;
}

std::string DefaultPrinterName() {
  const PrintStack* stack = ThePrintStack();
  return stack ? stack->defaultPrinterName() : "";
}

bool GetPrinterInfo(const std::string& name, PrinterInfo* info) {
  // Names that go to a file are answered here, without loading the print stack.
  if (name.empty() || IsFilePrinterName(name)) return false;
  const PrintStack* stack = ThePrintStack();
  return stack && stack->getPrinterInfo(name, info);
}

std::vector<PrinterInfo> EnumeratePrinters() {
  const PrintStack* stack = ThePrintStack();
  return stack ? stack->enumeratePrinters() : std::vector<PrinterInfo>{};
}

}  // namespace zep::engine
