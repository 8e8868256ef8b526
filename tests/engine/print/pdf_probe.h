#pragma once
// Reads a PDF with Poppler's command-line tools: the pages with their sizes and the words
// with their boxes (pdftotext -bbox), the page count (pdfinfo), the fonts (pdffonts) and a
// page as pixels (pdftoppm).
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace zep::test {

struct PdfWord {
  double xMin, yMin, xMax, yMax;
  std::string text;
};
struct PdfPage {
  double width = 0, height = 0;
  std::vector<PdfWord> words;
};

inline std::vector<PdfPage> ReadPdfPages(const std::string& path) {
  const std::string xml = CommandOutput("pdftotext -bbox '" + path + "' - 2>/dev/null");
  std::vector<PdfPage> pages;
  static const std::regex page(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
  static const std::regex word(
      R"re(<word xMin="(-?[0-9.]+)" yMin="(-?[0-9.]+)" xMax="(-?[0-9.]+)" yMax="(-?[0-9.]+)">([^<]*)</word>)re");
  size_t at = 0;
  while (at < xml.size()) {
    size_t line = xml.find('\n', at);
    if (line == std::string::npos) line = xml.size();
    const std::string text = xml.substr(at, line - at);
    std::smatch m;
    if (std::regex_search(text, m, page)) {
      pages.push_back({std::stod(m[1]), std::stod(m[2]), {}});
    } else if (std::regex_search(text, m, word) && !pages.empty()) {
      pages.back().words.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    at = line + 1;
  }
  return pages;
}

inline const PdfWord* FindWord(const PdfPage& page, const std::string& text) {
  for (const PdfWord& w : page.words)
    if (w.text == text) return &w;
  return nullptr;
}

// The 8-bit grey pixels of a page rendered at the given resolution (pdftoppm -gray, PGM).
struct GreyImage {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  int At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return -1;
    return pixels[static_cast<size_t>(y) * width + x];
  }
};
inline GreyImage RenderPage(const std::string& path, int page, int dpi) {
  GreyImage image;
  const std::string pgm = CommandOutput("pdftoppm -gray -r " + std::to_string(dpi) + " -f " + std::to_string(page) +
                                        " -l " + std::to_string(page) + " '" + path + "' 2>/dev/null");
  int maxValue = 0, consumed = 0;
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &image.width, &image.height, &maxValue, &consumed) != 3) return image;
  const size_t start = static_cast<size_t>(consumed) + 1;
  const size_t count = static_cast<size_t>(image.width) * image.height;
  if (pgm.size() < start + count) return GreyImage{};
  image.pixels.assign(pgm.begin() + static_cast<long>(start), pgm.begin() + static_cast<long>(start + count));
  return image;
}

}  // namespace zep::test
