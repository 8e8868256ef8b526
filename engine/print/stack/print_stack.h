#pragma once
// The print stack: what draws the pages of a print job (PDF documents through cairo, text laid
// out with Pango over fontconfig's faces) and what reaches the print server (CUPS). It is a
// module of its own, libzepprint.so, that the engine loads at the first printer OPEN that draws
// pages or names a print queue: a run that prints nothing, or prints raw to a file, never maps
// those libraries. This header is all that the engine and the module share; both are built
// from one tree with one compiler, so C++ types pass between them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zep::engine {

// A face as drawn: the family, its character height (em size, pixels), a horizontal scale
// that makes the average character width the requested one, and the style.
struct FaceSpec {
  std::string family;
  double emPixels = 0;
  double xScale = 1.0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
};

// A face's metrics at scale 1, in pixels (unrounded).
struct FaceMetrics {
  double ascent = 0;
  double descent = 0;
  double averageWidth = 0;
  double maximumWidth = 0;
  bool monospace = false;
};

// An image of 32-bit pixels (0x00RRGGBB), rows top first.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  double xPixelsPerMetre = 0;
  double yPixelsPerMetre = 0;
};

// The pages of one print job. Coordinates are device pixels at the canvas's resolution; the
// page size may change from one page to the next. The document's bytes go to a sink. Runtime
// thread only.
class PageCanvas {
 public:
  // The sink receives the document's bytes; false when they cannot be stored.
  using Sink = std::function<bool(const unsigned char* data, unsigned length)>;

  virtual ~PageCanvas() = default;

  // A canvas of the print stack; null with the reason when the stack cannot be loaded.
  static std::unique_ptr<PageCanvas> Create(Sink sink, int dpi, int widthPixels, int heightPixels,
                                            std::string* error);
  // The metrics of a face (an estimate from its size when the stack cannot be loaded).
  static FaceMetrics Measure(const FaceSpec& face);

  // Ends the page and starts the next one, of the given size.
  virtual bool NextPage(int widthPixels, int heightPixels) = 0;
  // Ends the last page and the document; true when every byte reached the sink.
  virtual bool Finish() = 0;
  // The failure text of the drawing (or of the sink), "" while all went well.
  virtual std::string ErrorText() const = 0;
  virtual bool Failed() const = 0;

  virtual double TextWidth(const FaceSpec& face, const std::string& utf8) = 0;
  virtual void Text(const FaceSpec& face, double x, double baseline, const std::string& utf8, uint32_t colorRef) = 0;
  // A line with the pen; style 5 draws nothing.
  virtual void Line(double x1, double y1, double x2, double y2, int penStyle, double penWidth, uint32_t colorRef) = 0;
  virtual void FillRectangle(double x, double y, double width, double height, uint32_t colorRef) = 0;
  virtual void Image(const RgbImage& image, double x, double y, double width, double height) = 0;
};

// Where a print job goes: a file, or a print queue.
class PrintDestination {
 public:
  virtual ~PrintDestination() = default;
  // Opens the destination; null with the reason when it cannot take the job (the engine's
  // side: files itself, queues through the print stack).
  static std::unique_ptr<PrintDestination> Open(const std::string& printerName, bool raw, const std::string& title,
                                                std::string* error);
  // Passes the job's bytes on; false with the reason when they were not all taken.
  virtual bool Write(const void* data, size_t length, std::string* error) = 0;
  // Ends the job; false with the reason when the job failed.
  virtual bool Close(std::string* error) = 0;
  // Drops the job (the printer failed before its end).
  virtual void Abandon() = 0;
};

// What the printer information of the device commands shows of a printer.
struct PrinterInfo {
  std::string texts[11];   // server, printer, share, port, driver, comment, location, separator file,
                           // print processor, data type, parameters
  int32_t values[8] = {};  // attributes, priority, default priority, start, until, status, jobs, pages per minute
};

// What the module offers, answered by its one export.
struct PrintStack {
  uint32_t version;
  std::unique_ptr<PageCanvas> (*newCanvas)(PageCanvas::Sink sink, int dpi, int widthPixels, int heightPixels);
  FaceMetrics (*measure)(const FaceSpec& face);
  // A job on the named print queue; null with the reason when the queue cannot take it.
  std::unique_ptr<PrintDestination> (*openQueue)(const std::string& printerName, bool raw, const std::string& title,
                                                 std::string* error);
  // The print server's default printer, "" when there is none (or no print server).
  std::string (*defaultPrinterName)();
  bool (*getPrinterInfo)(const std::string& name, PrinterInfo* info);
  std::vector<PrinterInfo> (*enumeratePrinters)();
};

inline constexpr uint32_t kPrintStackVersion = 1;
inline constexpr const char* kPrintStackLibrary = "libzepprint.so";
inline constexpr const char* kPrintStackEntry = "ZepPrintStack";
using PrintStackEntry = const PrintStack* (*)();

}  // namespace zep::engine
