/*
 * Turns a letter into polylines in two table steps: the letter gives stroke numbers, and each
 * stroke gives point numbers. SetCellSize must have run first, since it fills the points that
 * Strokes copies; until then they are all at the origin and the strokes have no length. DrawLetter
 * only offsets and draws what Strokes returns.
 */
#include "guife/line_draw.h"

#include "platform/window/gdi.h"

namespace zep::guife {

namespace {

// Percentages of the cell's width and height; the pairs around 50 set the gap between double
// lines.
constexpr int kGridX[5] = {0, 35, 50, 65, 100};
constexpr int kGridY[5] = {0, 42, 50, 58, 100};

// The strokes by number (1-21), each a list of point numbers ended by 0.
constexpr uint8_t kStrokes[22][4] = {
    {0},          {3, 23},      {11, 15},     {11, 13},     {3, 13},      {13, 15},     {13, 23},     {16, 17, 22},
    {2, 7, 6},    {4, 9, 10},   {20, 19, 24}, {6, 9, 24},   {4, 19, 16},  {2, 17, 20},  {10, 7, 22},  {6, 10},
    {16, 20},     {2, 22},      {4, 24},      {6, 7},       {16, 17},     {13, 3},
};

// Unused places in strokes are zero, which ends the list, so stroke 0 is never drawn.
struct Letter {
  uint8_t letter;
  uint8_t strokes[6];
};
constexpr Letter kLetters[] = {
    {'j', {3, 4, 21}},    {'k', {3, 6}},         {'l', {6, 5}},       {'m', {4, 5}},        {'n', {1, 2}},
    {'q', {2}},           {'t', {1, 5}},         {'u', {1, 3}},       {'v', {2, 4}},        {'w', {2, 6}},
    {'x', {1}},           {'J', {8, 12, 19, 20}}, {'K', {7, 11}},     {'L', {10, 14}},      {'M', {9, 13}},
    {'N', {7, 8, 9, 10, 19}}, {'Q', {15, 16}},   {'T', {17, 9, 10}},  {'U', {18, 7, 8, 19}}, {'V', {16, 8, 9, 19}},
    {'W', {15, 7, 10}},   {'X', {17, 18}},
};

const Letter* Find(uint8_t letter) {
  for (const Letter& l : kLetters) {
    if (l.letter == letter) return &l;
  }
  return nullptr;
}

}  // namespace

bool LineDraw::SetCellSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  width_ = width;
  height_ = height;
  for (int i = 0; i < 25; ++i) {
    // Points are numbered from 1, row by row, because 0 ends a stroke. Width 8 gives columns 0, 2,
    // 4, 5 and 8: the last equals the width, so it meets column 0 of the next cell.
    points_[i + 1].x = kGridX[i % 5] * width / 100;
    points_[i + 1].y = kGridY[i / 5] * height / 100;
  }
  return true;
}

bool LineDraw::IsLineLetter(uint8_t letter) { return Find(letter) != nullptr; }

std::vector<std::vector<window::POINT>> LineDraw::Strokes(uint8_t letter) const {
  std::vector<std::vector<window::POINT>> out;
  const Letter* l = Find(letter);
  if (l == nullptr) return out;
  for (uint8_t s : l->strokes) {
    if (s == 0) break;
    std::vector<window::POINT> line;
    for (uint8_t p : kStrokes[s]) {
      if (p == 0) break;
      line.push_back(points_[p]);
    }
    out.push_back(std::move(line));
  }
  return out;
}

bool LineDraw::DrawLetter(window::HDC dc, uint8_t letter, int x, int y) const {
  if (!IsLineLetter(letter)) return false;
  for (const auto& line : Strokes(letter)) {
    // line[0] is there because every stroke from 1 to 21 has at least two points.
    window::MoveToEx(dc, x + line[0].x, y + line[0].y, nullptr);
    for (size_t i = 1; i < line.size(); ++i) window::LineTo(dc, x + line[i].x, y + line[i].y);
  }
  return true;
}

}  // namespace zep::guife
