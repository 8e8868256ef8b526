/*
 * Searches for a font size by trial: each size is measured, multiplied out to a whole grid and
 * judged too small or too big, and the size moves one point towards the target until a mode's
 * exact match or a change of verdict ends the walk. Window drags choose the mode through the edge
 * being pulled.
 */
#include "guife/font_scaling.h"

namespace zep::guife {

int32_t PickScaledFont(const ScaleTarget& t, int32_t start, char mode,
                       const std::function<CellSize(int32_t)>& measure) {
  enum Verdict { kNone, kSmall, kBig };
  Verdict previous = kNone;
  int32_t previousWidth = 0, previousHeight = 0;
  int32_t overflows = 0;
  int32_t s = start;
  // A size step never repeats without a change of verdict, so the points bound the loop; the
  // guard only keeps a measure that grows no cell from running on.
  for (int32_t guard = 0; guard < 4096; ++guard) {
    const CellSize cell = measure(s);
    const int32_t gw = cell.width * t.columns;
    const int32_t gh = cell.height * t.rows;
    if (s < 5) return 5;
    Verdict v;
    if (gh > t.screenHeight || gw > t.screenWidth) {
      v = kBig;
      ++overflows;
    } else {
      bool stop = false, big = false;
      switch (mode) {
        case 'c':
          stop = gh == t.height && gw == t.width;
          big = gh > t.height || gw > t.width;
          break;
        case 'h':
          stop = gh == t.height;
          big = gh > t.height || gw > t.width;
          break;
        case 'w':
          stop = gw == t.width;
          big = gh > t.height || gw > t.width;
          break;
        case 's':
          stop = gw == t.width;
          big = gw > t.width;
          break;
        case 'v':
          stop = gh == t.height;
          big = gh > t.height;
          break;
        default:
          stop = true;
          break;
      }
      if (stop) return s;
      v = big ? kBig : kSmall;
    }
    // Two neighbouring sizes now bracket the target, and the midpoint of their grids decides. With
    // width alone in play, 640 at 10 points, 720 at 11 and a target of 700: the midpoint is 680,
    // so 11 is taken; at 670 it would be 10. After a screen overflow the smaller size is taken.
    if (previous != kNone && previous != v) {
      const int32_t mw = (gw + previousWidth) / 2;
      const int32_t mh = (gh + previousHeight) / 2;
      if (t.width >= mw && t.height >= mh) {
        if (overflows > 0) return v == kSmall ? s : s - 1;
        return v == kSmall ? s + 1 : s;
      }
      return v == kBig ? s - 1 : s;
    }
    previous = v;
    previousWidth = gw;
    previousHeight = gh;
    s += v == kSmall ? 1 : -1;
  }
  return s < 5 ? 5 : s;
}

char SizingMode(int32_t edge) {
  switch (edge) {
    case 1:
    case 2:
      return 's';
    case 3:
    case 6:
      return 'v';
    case 4:
    case 5:
    case 7:
    case 8:
      return 'c';
    default:
      return 'F';
  }
}

}  // namespace zep::guife
