/*
 * Implements device contexts and drawing objects on cairo surfaces, with Pango laying out the text
 * and fontconfig listing the fonts. Objects live in the shared handle table, and a DC stores
 * handles, which are looked up again under the state lock at each use. A window DC draws on the
 * surface of its top-level window through an origin and a clip; a memory DC draws on the bitmap
 * selected into it; an information DC only measures. Painting goes through BeginDraw, which
 * applies clip and mapping, then a brush or pen source, then EndDraw. Selection counts keep
 * DeleteObject from removing an object in use.
 */
#include "platform/window/gdi.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "platform/window/metrics.h"
#include "platform/window/state.h"

namespace zep::window {

using namespace detail;

namespace {

struct Pen : Object {
  int style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
  bool stock = false;
  // Raised and lowered by SelectObject and lowered by DeleteDC; DeleteObject refuses a pen while
  // this is not zero. The other object types use their counts in the same way.
  int selected = 0;
};

struct Brush : Object {
  int style = BS_SOLID;
  int hatch = 0;
  COLORREF colour = 0;
  bool stock = false;
  int selected = 0;
};

struct Font : Object {
  LOGFONT lf;
  bool stock = false;
  int selected = 0;
};

struct Bitmap : Object {
  cairo_surface_t* surface = nullptr;
  bool stock = false;
  int selected = 0;
  // Drops only the bitmap's own reference. A DC that has the bitmap selected holds another, so its
  // surface outlives this object if need be.
  ~Bitmap() override {
    if (surface) cairo_surface_destroy(surface);
  }
};

// The drawing state of one device context. Its origin and clip are in surface pixels, whereas
// position is in logical units and passes through the mapping when a line is drawn.
struct Dc : Object {
  HWND hwnd = 0;
  bool memory = false;
  // Set for a DC with nothing to paint on: shape and text calls report success without drawing,
  // while measuring works as usual.
  bool information = false;
  cairo_surface_t* surface = nullptr;  // a reference of its own
  POINT origin;                        // device origin on the surface
  RECT clip;                           // on the surface
  cairo_region_t* clipRegion = nullptr;  // on the surface, when painting an update region
  HPEN pen = 0;
  HBRUSH brush = 0;
  HFONT font = 0;
  HBITMAP bitmap = 0;
  COLORREF text = 0;
  COLORREF background = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  POINT position;
  int mapMode = MM_TEXT;
  POINT viewportOrigin;
  ~Dc() override {
    if (surface) cairo_surface_destroy(surface);
    if (clipRegion) cairo_region_destroy(clipRegion);
  }
};

// The cast is unchecked, so T must be the type that was added under that kind. The pointer is
// borrowed from the table and should be used only while the state lock is held.
template <typename T>
T* Get(HGDIOBJ h, Kind kind) {
  return static_cast<T*>(TheState().handles.Find(h, kind));
}

Dc* GetDcLocked(HDC h) { return Get<Dc>(h, Kind::kDc); }

// Stock objects are made once.
struct Stock {
  HGDIOBJ objects[20] = {};
};

// Returns the stock object for an index, making it on first request and caching its handle, so
// later requests get the same one. The caller holds the state lock, which also guards the static
// cache.
HGDIOBJ MakeStockLocked(int index) {
  static Stock stock;
  if (index < 0 || index >= 20) return 0;
  if (stock.objects[index]) return stock.objects[index];
  State& s = TheState();
  auto brush = [&](COLORREF c, int style) {
    auto b = std::make_shared<Brush>();
    // The stock mark makes DeleteObject refuse the object whatever its selection count, so the
    // cached handle stays usable.
    b->colour = c, b->style = style, b->stock = true;
    return s.handles.Add(Kind::kBrush, b);
  };
  auto pen = [&](COLORREF c, int style) {
    auto p = std::make_shared<Pen>();
    p->colour = c, p->style = style, p->stock = true;
    return s.handles.Add(Kind::kPen, p);
  };
  // Heights follow the LOGFONT rule read by EmPixels: 16 asks for a cell of 16 pixels, -11 for an
  // em of 11.
  auto font = [&](const char* face, int height) {
    auto f = std::make_shared<Font>();
    f->lf.lfFaceName = face, f->lf.lfHeight = height, f->stock = true;
    return s.handles.Add(Kind::kFont, f);
  };
  HGDIOBJ h = 0;
  switch (index) {
    case WHITE_BRUSH: h = brush(RGB(255, 255, 255), BS_SOLID); break;
    case LTGRAY_BRUSH: h = brush(RGB(192, 192, 192), BS_SOLID); break;
    case GRAY_BRUSH: h = brush(RGB(128, 128, 128), BS_SOLID); break;
    case DKGRAY_BRUSH: h = brush(RGB(64, 64, 64), BS_SOLID); break;
    case BLACK_BRUSH: h = brush(RGB(0, 0, 0), BS_SOLID); break;
    case NULL_BRUSH: h = brush(0, BS_NULL); break;
    case WHITE_PEN: h = pen(RGB(255, 255, 255), PS_SOLID); break;
    case BLACK_PEN: h = pen(RGB(0, 0, 0), PS_SOLID); break;
    case NULL_PEN: h = pen(0, PS_NULL); break;
    case OEM_FIXED_FONT: case ANSI_FIXED_FONT: case SYSTEM_FIXED_FONT: h = font("Courier New", 16); break;
    case ANSI_VAR_FONT: case DEFAULT_GUI_FONT: h = font("MS Sans Serif", -11); break;
    case SYSTEM_FONT: case DEVICE_DEFAULT_FONT: h = font("System", 16); break;
    // An index in range that names no object returns here, before anything is cached.
    default: return 0;
  }
  stock.objects[index] = h;
  return h;
}

// The face must be written in lower case, since SubstituteFace lowers the requested name before
// comparing it.
struct FaceRow {
  const char* face;
  const char* family;
};
// The platform's faces and the installed families that keep their metrics or their look.
constexpr FaceRow kFaces[] = {
    {"arial", "Liberation Sans"},           {"helvetica", "Liberation Sans"},
    {"ms sans serif", "Liberation Sans"},   {"microsoft sans serif", "Liberation Sans"},
    {"ms shell dlg", "Liberation Sans"},    {"ms shell dlg 2", "Liberation Sans"},
    {"tahoma", "DejaVu Sans"},              {"segoe ui", "DejaVu Sans"},
    {"verdana", "DejaVu Sans"},             {"system", "Liberation Sans"},
    {"times new roman", "Liberation Serif"}, {"times", "Liberation Serif"},
    {"ms serif", "Liberation Serif"},       {"courier new", "Liberation Mono"},
    {"courier", "Liberation Mono"},         {"lucida console", "DejaVu Sans Mono"},
    {"consolas", "DejaVu Sans Mono"},       {"fixedsys", "DejaVu Sans Mono"},
    {"terminal", "DejaVu Sans Mono"},
};

// Builds a Pango description at the given em size. The caller owns the result and must free it.
PangoFontDescription* DescribeFont(const LOGFONT& lf, double emPixels) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, SubstituteFace(lf.lfFaceName).c_str());
  // An absolute size is in device units, so Pango does not apply its points-to-pixels resolution
  // on top of the em size already worked out.
  pango_font_description_set_absolute_size(d, emPixels * PANGO_SCALE);
  // Zero means no preference and becomes normal weight; other values are held within 100 to 1000,
  // so 5000 becomes 1000.
  int weight = lf.lfWeight == 0 ? FW_NORMAL : std::clamp(lf.lfWeight, 100, 1000);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
  pango_font_description_set_style(d, lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// The default map belongs to Pango, so callers must not unref it.
PangoFontMap* FontMap() { return pango_cairo_font_map_get_default(); }

// Ascent and descent of a face at an em size, from the font itself.
void FaceMetrics(const LOGFONT& lf, double em, int& ascent, int& descent, int& average, int& widest) {
  PangoContext* context = pango_font_map_create_context(FontMap());
  PangoFontDescription* d = DescribeFont(lf, em);
  PangoFontMetrics* m = pango_context_get_metrics(context, d, nullptr);
  // Rounded up, so that a fraction of a pixel does not cut off the tops or tails of letters.
  ascent = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(m));
  descent = PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(m));
  average = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(m));
  // The widest character is estimated by laying out a single "W" instead of searching the whole
  // font.
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, d);
  pango_layout_set_text(layout, "W", -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  widest = w;
  g_object_unref(layout);
  pango_font_metrics_unref(m);
  pango_font_description_free(d);
  g_object_unref(context);
}

// The em size in pixels that a LOGFONT height asks for: a negative height is the character
// height itself, a positive one the cell height (ascent and descent).
double EmPixels(const LOGFONT& lf) {
  if (lf.lfHeight < 0) return -static_cast<double>(lf.lfHeight);
  if (lf.lfHeight == 0) return 12.0;
  // Scales a trial measurement. If a height of 16 measured as an em gives ascent plus descent of
  // 18, the em becomes 16 * 16 / 18, about 14.2, whose cell is close to 16. This relies on metrics
  // growing in proportion to the em size.
  int a, d, av, wd;
  FaceMetrics(lf, lf.lfHeight, a, d, av, wd);
  double cell = a + d;
  // A font that reports no height would divide by zero, so the requested height is then taken as
  // the em.
  return cell > 0 ? lf.lfHeight * lf.lfHeight / cell : lf.lfHeight;
}

const LOGFONT& DcFontLocked(const Dc& dc) {
  // Used when the DC's font handle no longer finds a font, so text can still be laid out with
  // default values.
  static const LOGFONT fallback;
  Font* f = Get<Font>(dc.font, Kind::kFont);
  return f ? f->lf : fallback;
}

void SetColour(cairo_t* cr, COLORREF c) { cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0); }

// A cairo context for a DC with its clip and mapping applied.
cairo_t* BeginDraw(Dc& dc) {
  cairo_t* cr = cairo_create(dc.surface);
  if (dc.clipRegion) {
    // The rectangles are gathered into one path, and the clip is their union. An empty region
    // leaves an empty path, which clips everything away.
    int n = cairo_region_num_rectangles(dc.clipRegion);
    for (int i = 0; i < n; ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(dc.clipRegion, i, &r);
      cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    cairo_clip(cr);
  }
  // Both clips are in surface pixels, so they must be applied before the translation and scale
  // below. This second one intersects with the region already set.
  cairo_rectangle(cr, dc.clip.left, dc.clip.top, dc.clip.Width(), dc.clip.Height());
  cairo_clip(cr);
  cairo_translate(cr, dc.origin.x + dc.viewportOrigin.x, dc.origin.y + dc.viewportOrigin.y);
  // MM_HIMETRIC counts hundredths of a millimetre with y upwards: 2540 units are one inch, or 96
  // pixels, and the negative factor turns y round.
  if (dc.mapMode == MM_HIMETRIC) cairo_scale(cr, 96.0 / 2540.0, -96.0 / 2540.0);
  return cr;
}

void EndDraw(cairo_t* cr) {
  cairo_destroy(cr);
}

// Sets the brush as the cairo source and returns false when there is nothing to fill with, either
// a null brush or a handle that is not a brush. Callers skip the fill in that case.
bool SetBrushSource(cairo_t* cr, const Dc& dc, HBRUSH h) {
  Brush* b = Get<Brush>(h, Kind::kBrush);
  if (!b || b->style == BS_NULL) return false;
  if (b->style != BS_HATCHED) {
    SetColour(cr, b->colour);
    return true;
  }
  // A hatch is drawn once into an 8 by 8 tile, which is then repeated over the filled area.
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  cairo_t* t = cairo_create(tile);
  // In transparent mode the gaps between the lines stay clear in the tile, so what lies beneath
  // shows through.
  if (dc.bkMode == OPAQUE) {
    SetColour(t, dc.background);
    cairo_paint(t);
  }
  SetColour(t, b->colour);
  cairo_set_line_width(t, 1);
  cairo_set_antialias(t, CAIRO_ANTIALIAS_NONE);
  // Horizontal and vertical lines use 3.5 so that a line one unit wide covers exactly one row or
  // column of the tile.
  auto line = [&](double x0, double y0, double x1, double y1) {
    cairo_move_to(t, x0, y0);
    cairo_line_to(t, x1, y1);
  };
  switch (b->hatch) {
    case HS_HORIZONTAL: line(0, 3.5, 8, 3.5); break;
    case HS_VERTICAL: line(3.5, 0, 3.5, 8); break;
    case HS_FDIAGONAL: line(0, 0, 8, 8); break;
    case HS_BDIAGONAL: line(0, 8, 8, 0); break;
    case HS_CROSS: line(0, 3.5, 8, 3.5), line(3.5, 0, 3.5, 8); break;
    default: line(0, 0, 8, 8), line(0, 8, 8, 0); break;
  }
  cairo_stroke(t);
  cairo_destroy(t);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_set_source(cr, p);
  // The context now holds the pattern and the pattern holds the tile, so these calls give up only
  // the local references.
  cairo_pattern_destroy(p);
  cairo_surface_destroy(tile);
  return true;
}

// Sets colour, width and dashes for stroking, and returns false for a null pen or a missing one so
// that callers leave out the outline.
bool SetPenSource(cairo_t* cr, const Dc& dc) {
  Pen* p = Get<Pen>(dc.pen, Kind::kPen);
  if (!p || p->style == PS_NULL) return false;
  SetColour(cr, p->colour);
  double width = std::max(1, p->width);
  // The scale would shrink a width of 1 to about 0.04 pixel; 2540 / 96, about 26.5 units, comes
  // out as one pixel.
  if (dc.mapMode == MM_HIMETRIC && p->width <= 1) width = 2540.0 / 96.0;  // a thin pen stays one pixel
  cairo_set_line_width(cr, width);
  static const double dash[] = {18, 6}, dot[] = {3, 3}, dashdot[] = {9, 6, 3, 6}, dashdotdot[] = {9, 3, 3, 3, 3, 3};
  switch (p->style) {
    case PS_DASH: cairo_set_dash(cr, dash, 2, 0); break;
    case PS_DOT: cairo_set_dash(cr, dot, 2, 0); break;
    case PS_DASHDOT: cairo_set_dash(cr, dashdot, 4, 0); break;
    case PS_DASHDOTDOT: cairo_set_dash(cr, dashdotdot, 6, 0); break;
    default: break;
  }
  return true;
}

// Odd pen widths in MM_TEXT land on pixel centres.
double PenOffset(const Dc& dc) {
  // Cairo coordinates name the edges between pixels, so a line of width 1 at x = 3 would straddle
  // two columns. Moved to 3.5 it covers just column 3; a width of 2 needs no shift.
  Pen* p = Get<Pen>(dc.pen, Kind::kPen);
  int width = p ? std::max(1, p->width) : 1;
  return dc.mapMode == MM_TEXT && (width % 2) ? 0.5 : 0.0;
}

// Lays out text in the DC's font, for both drawing and measuring, so that the two agree. The
// caller must unref the layout.
PangoLayout* MakeLayout(cairo_t* cr, const Dc& dc, std::string_view text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  const LOGFONT& lf = DcFontLocked(dc);
  PangoFontDescription* d = DescribeFont(lf, EmPixels(lf));
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  std::string valid(text);
  // Pango needs valid UTF-8. In other text each byte from 0x80 up becomes one '?', which keeps the
  // byte length, so offsets worked out beforehand, such as DrawText's underline, still fit.
  if (!g_utf8_validate(valid.data(), static_cast<gssize>(valid.size()), nullptr)) {
    for (char& c : valid) if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
  if (lf.lfUnderline || lf.lfStrikeOut) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (lf.lfUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (lf.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    // The layout keeps its own reference to the list, so the local one is dropped.
    pango_attr_list_unref(attrs);
  }
  return layout;
}

// A scratch context for measuring text in a DC's mapping.
cairo_t* MeasureContext(const Dc& dc) {
  static cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  // The y factor is positive here, unlike in BeginDraw, because only sizes are taken and nothing
  // is drawn.
  if (dc.mapMode == MM_HIMETRIC) cairo_scale(cr, 96.0 / 2540.0, 96.0 / 2540.0);
  return cr;
}

SIZE Extent(const Dc& dc, std::string_view text) {
  cairo_t* cr = MeasureContext(dc);
  PangoLayout* layout = MakeLayout(cr, dc, text);
  PangoRectangle logical;
  // The logical rectangle includes the advance and line height, not just the inked pixels, so
  // spaces count too. It comes in Pango units and is rounded to whole logical units.
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  cairo_destroy(cr);
  return SIZE{static_cast<int32_t>(std::lround(logical.width / double(PANGO_SCALE))),
              static_cast<int32_t>(std::lround(logical.height / double(PANGO_SCALE)))};
}

// Makes a DC for a window, or an information DC when hwnd is 0. With whole set it covers the
// entire window, otherwise the client area. The caller holds the state lock, and an unknown window
// gives 0.
HDC MakeDcLocked(HWND hwnd, bool whole) {
  State& s = TheState();
  auto dc = std::make_shared<Dc>();
  dc->pen = MakeStockLocked(BLACK_PEN);
  dc->brush = MakeStockLocked(WHITE_BRUSH);
  dc->font = MakeStockLocked(SYSTEM_FONT);
  if (hwnd == 0) {
    dc->information = true;
    dc->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    dc->clip = RECT{0, 0, 1, 1};
    return s.handles.Add(Kind::kDc, dc);
  }
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  Window* top = FindWindowLocked(TopLevelOfLocked(hwnd));
  // Child windows have no surface of their own here; they draw on the top-level window's surface,
  // which must exist before a reference is taken.
  EnsureSurfaceLocked(*top);
  dc->hwnd = hwnd;
  // The DC takes its own reference, so the surface stays alive until the DC is done with it, even
  // if the window lets go first.
  dc->surface = cairo_surface_reference(top->surface);
  dc->origin = whole ? WindowOriginOnTopLocked(*w) : ClientOriginOnTopLocked(*w);
  RECT area = whole ? RECT{0, 0, w->rect.Width(), w->rect.Height()} : ClientRectLocked(*w);
  dc->clip = RECT{dc->origin.x, dc->origin.y, dc->origin.x + area.Width(), dc->origin.y + area.Height()};
  // Clipped by every ancestor's client area.
  for (Window* p = FindWindowLocked(w->parent); p; p = FindWindowLocked(p->parent)) {
    POINT o = ClientOriginOnTopLocked(*p);
    RECT pc = ClientRectLocked(*p);
    // The clip can only shrink. With a child spanning 50 to 200 and a parent client area ending at
    // 150, the right edge becomes 150. A child wholly outside its parent ends with a negative
    // width.
    dc->clip.left = std::max(dc->clip.left, o.x);
    dc->clip.top = std::max(dc->clip.top, o.y);
    dc->clip.right = std::min(dc->clip.right, o.x + pc.right);
    dc->clip.bottom = std::min(dc->clip.bottom, o.y + pc.bottom);
  }
  // Cuts the visible children out of the parent's client drawing, so painting the parent does not
  // cover them. Window DCs made with whole are not cut in this way.
  if (!whole && (w->style & WS_CLIPCHILDREN) && !w->children.empty()) {
    // A clip that ancestors have reduced to nothing can have negative sizes, which a cairo
    // rectangle must not have, hence the limit of zero.
    cairo_rectangle_int_t all{dc->clip.left, dc->clip.top, std::max(0, dc->clip.Width()), std::max(0, dc->clip.Height())};
    dc->clipRegion = cairo_region_create_rectangle(&all);
    for (HWND c : w->children) {
      Window* cw = FindWindowLocked(c);
      if (!cw || !(cw->style & WS_VISIBLE)) continue;
      POINT o = WindowOriginOnTopLocked(*cw);
      cairo_rectangle_int_t r{o.x, o.y, cw->rect.Width(), cw->rect.Height()};
      cairo_region_subtract_rectangle(dc->clipRegion, &r);
    }
  }
  return s.handles.Add(Kind::kDc, dc);
}

}  // namespace

// Maps a face name to an installed family, ignoring case. An unlisted name passes through
// unchanged, so fontconfig can look for it, and an empty one gets the default sans family.
std::string SubstituteFace(const std::string& face) {
  std::string key = Lower(face);
  for (const FaceRow& row : kFaces) {
    if (key == row.face) return row.family;
  }
  return face.empty() ? std::string("Liberation Sans") : face;
}

// Visits each family name once, in sorted order, until the callback returns false. The result
// counts the visits made, including the one that stopped the loop.
int EnumFontFamilies(const std::function<bool(const std::string&)>& visit) {
  // Fontconfig lists styles and files separately, so one family can appear many times; the set
  // removes the repeats. The names are copied, which lets the font set be destroyed before the
  // visits.
  std::set<std::string> families;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, os);
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
      families.insert(reinterpret_cast<const char*>(family));
    }
  }
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(os);
  FcPatternDestroy(pattern);
  int n = 0;
  for (const auto& f : families) {
    ++n;
    if (!visit(f)) break;
  }
  return n;
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) return 0;
  auto p = std::make_shared<Pen>();
  // A width of 0 is kept as given; the drawing code treats it as 1.
  p->style = style, p->width = std::clamp(width, 0, 1000), p->colour = colour;
  auto lock = LockState();
  return TheState().handles.Add(Kind::kPen, p);
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto b = std::make_shared<Brush>();
  b->colour = colour;
  auto lock = LockState();
  return TheState().handles.Add(Kind::kBrush, b);
}

HBRUSH CreateHatchBrush(int hatch, COLORREF colour) {
  // The hatch constants are taken as one continuous range, so anything outside its two ends gets
  // no brush.
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return 0;
  auto b = std::make_shared<Brush>();
  b->style = BS_HATCHED, b->hatch = hatch, b->colour = colour;
  auto lock = LockState();
  return TheState().handles.Add(Kind::kBrush, b);
}

HFONT CreateFontIndirect(const LOGFONT& font) {
  auto f = std::make_shared<Font>();
  f->lf = font;
  // Bounded in both directions, since the sign carries meaning: -5000 becomes -2000 and still asks
  // for an em size.
  f->lf.lfHeight = std::clamp(font.lfHeight, -2000, 2000);
  if (f->lf.lfFaceName.size() > 31) f->lf.lfFaceName.resize(31);  // LF_FACESIZE less the terminator
  auto lock = LockState();
  return TheState().handles.Add(Kind::kFont, f);
}

bool GetObjectFont(HFONT font, LOGFONT& out) {
  auto lock = LockState();
  Font* f = Get<Font>(font, Kind::kFont);
  if (!f) return false;
  out = f->lf;
  return true;
}

// Gives the stored colour whatever the style, so for a hatched brush it is the colour of the
// lines.
bool GetObjectBrushColour(HBRUSH brush, COLORREF& out) {
  auto lock = LockState();
  Brush* b = Get<Brush>(brush, Kind::kBrush);
  if (!b) return false;
  out = b->colour;
  return true;
}

HGDIOBJ GetStockObject(int index) {
  auto lock = LockState();
  return MakeStockLocked(index);
}

// Removes a pen, brush, font or bitmap unless it is stock or still selected into a DC. The object
// has to be selected out first, or its DC deleted. A DC handle matches none of the kinds here and
// gives false; DeleteDC is for those.
bool DeleteObject(HGDIOBJ object) {
  auto lock = LockState();
  HandleTable& t = TheState().handles;
  if (auto* p = Get<Pen>(object, Kind::kPen)) return !p->stock && !p->selected && t.Remove(object, Kind::kPen);
  if (auto* b = Get<Brush>(object, Kind::kBrush)) return !b->stock && !b->selected && t.Remove(object, Kind::kBrush);
  if (auto* f = Get<Font>(object, Kind::kFont)) return !f->stock && !f->selected && t.Remove(object, Kind::kFont);
  if (auto* m = Get<Bitmap>(object, Kind::kBitmap)) return !m->stock && !m->selected && t.Remove(object, Kind::kBitmap);
  return false;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  // The limits reject empty bitmaps and bound the memory: at 4 bytes a pixel, 16384 by 16384
  // already takes 1 GiB.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return 0;
  }
  HBITMAP h = CreateBitmapFromSurface(s);
  // The bitmap has taken its own reference, so this releases only the one from creation.
  cairo_surface_destroy(s);
  return h;
}

// Shares the surface instead of copying its pixels: later drawing on it shows in the bitmap, and
// the caller still has to drop its own reference.
HBITMAP CreateBitmapFromSurface(cairo_surface_t* surface) {
  auto b = std::make_shared<Bitmap>();
  b->surface = cairo_surface_reference(surface);
  auto lock = LockState();
  return TheState().handles.Add(Kind::kBitmap, b);
}

bool GetBitmapSize(HBITMAP bitmap, SIZE& out) {
  auto lock = LockState();
  Bitmap* b = Get<Bitmap>(bitmap, Kind::kBitmap);
  if (!b) return false;
  out = SIZE{cairo_image_surface_get_width(b->surface), cairo_image_surface_get_height(b->surface)};
  return true;
}

// Each call makes a new DC with default pen, brush and font, so settings do not carry over from an
// earlier one, and each must be given back through ReleaseDC or DeleteDC.
HDC GetDC(HWND hwnd) {
  auto lock = LockState();
  return MakeDcLocked(hwnd, false);
}

HDC GetWindowDC(HWND hwnd) {
  auto lock = LockState();
  return MakeDcLocked(hwnd, true);
}

// The window handle plays no part; the DC already records its window.
int ReleaseDC(HWND hwnd, HDC dc) { return DeleteDC(dc) ? 1 : 0; }

HDC CreateIC() {
  auto lock = LockState();
  return MakeDcLocked(0, false);
}

// Starts from an information DC and turns it into one that can draw. The argument is not used,
// because bitmaps made here share one pixel format.
HDC CreateCompatibleDC(HDC) {
  auto lock = LockState();
  HDC h = MakeDcLocked(0, false);
  Dc* dc = GetDcLocked(h);
  dc->information = false;
  dc->memory = true;
  // One small bitmap stands in as the initial selection of the memory DCs. It is stock, so it can
  // sit in many DCs at once and be selected back to release a real bitmap.
  static HBITMAP one = 0;
  if (!Get<Bitmap>(one, Kind::kBitmap)) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    auto b = std::make_shared<Bitmap>();
    b->surface = s;
    b->stock = true;
    one = TheState().handles.Add(Kind::kBitmap, b);
  }
  dc->bitmap = one;
  return h;
}

// Lowers the counts of the selected objects before the DC goes, so that they can be deleted
// afterwards. The objects themselves are not destroyed.
bool DeleteDC(HDC h) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return false;
  auto unselect = [](auto* o) {
    if (o) --o->selected;
  };
  unselect(Get<Pen>(dc->pen, Kind::kPen));
  unselect(Get<Brush>(dc->brush, Kind::kBrush));
  unselect(Get<Font>(dc->font, Kind::kFont));
  unselect(Get<Bitmap>(dc->bitmap, Kind::kBitmap));
  if (dc->hwnd) {
    // For a window DC the top-level's counter advances, since that is the window whose surface the
    // DC could have changed.
    if (Window* top = FindWindowLocked(TopLevelOfLocked(dc->hwnd))) ++top->paintGeneration;
  }
  return TheState().handles.Remove(h, Kind::kDc);
}

// Finds out what kind of object the handle is, puts it in the matching slot and returns the handle
// that was there. Callers keep that handle to restore it later. The result is 0 when the DC or
// object is unknown.
HGDIOBJ SelectObject(HDC h, HGDIOBJ object) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return 0;
  auto swap = [&](HGDIOBJ& slot, auto* incoming, auto* outgoing) {
    HGDIOBJ old = slot;
    // The new object is counted up before the old one is counted down, so selecting the same pen
    // again leaves its count unchanged.
    ++incoming->selected;
    if (outgoing) --outgoing->selected;
    slot = object;
    return old;
  };
  if (auto* p = Get<Pen>(object, Kind::kPen)) return swap(dc->pen, p, Get<Pen>(dc->pen, Kind::kPen));
  if (auto* b = Get<Brush>(object, Kind::kBrush)) return swap(dc->brush, b, Get<Brush>(dc->brush, Kind::kBrush));
  if (auto* f = Get<Font>(object, Kind::kFont)) return swap(dc->font, f, Get<Font>(dc->font, Kind::kFont));
  if (auto* m = Get<Bitmap>(object, Kind::kBitmap)) {
    if (!dc->memory || (m->selected && !m->stock)) return 0;  // a bitmap is selected into one memory DC
    HGDIOBJ old = swap(dc->bitmap, m, Get<Bitmap>(dc->bitmap, Kind::kBitmap));
    // The DC moves to the bitmap's surface by dropping the reference to its old one and taking one
    // to the new. The clip must follow, or drawing would stay confined to the former size, which
    // starts at 1 by 1.
    cairo_surface_destroy(dc->surface);
    dc->surface = cairo_surface_reference(m->surface);
    dc->clip = RECT{0, 0, cairo_image_surface_get_width(m->surface), cairo_image_surface_get_height(m->surface)};
    return old;
  }
  return 0;
}

HGDIOBJ GetCurrentObject(HDC h, int objectType) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return 0;
  switch (objectType) {
    case OBJ_PEN: return dc->pen;
    case OBJ_BRUSH: return dc->brush;
    case OBJ_FONT: return dc->font;
    case OBJ_BITMAP: return dc->bitmap;
    default: return 0;
  }
}

COLORREF SetTextColor(HDC h, COLORREF colour) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return 0xFFFFFFFF;
  // The swap stores the new colour and leaves the old one in the parameter to be returned. The
  // other setters here do the same.
  std::swap(dc->text, colour);
  return colour;
}

COLORREF SetBkColor(HDC h, COLORREF colour) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return 0xFFFFFFFF;
  std::swap(dc->background, colour);
  return colour;
}

int SetBkMode(HDC h, int mode) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  // Zero is the failure result, and an unknown mode leaves the DC as it was.
  if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  std::swap(dc->bkMode, mode);
  return mode;
}

int SetMapMode(HDC h, int mode) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  // Only these two modes are accepted, and the drawing and conversion code relies on that:
  // whatever is not MM_HIMETRIC is treated as pixels.
  if (!dc || (mode != MM_TEXT && mode != MM_HIMETRIC)) return 0;
  std::swap(dc->mapMode, mode);
  return mode;
}

int GetMapMode(HDC h) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  return dc ? dc->mapMode : 0;
}

bool SetViewportOrgEx(HDC h, int x, int y, POINT* old) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return false;
  if (old) *old = dc->viewportOrigin;
  dc->viewportOrigin = POINT{x, y};
  return true;
}

// Answers from the screen settings alone; the DC handle is not looked at, so every DC gives the
// same values.
int GetDeviceCaps(HDC h, int index) {
  auto lock = LockState();
  State& s = TheState();
  switch (index) {
    case LOGPIXELSX: case LOGPIXELSY: return 96;
    case HORZRES: return s.screenWidth;
    case VERTRES: return s.screenHeight;
    // Millimetres at 96 pixels to 25.4 mm: 1024 pixels give 1024 * 254 / 960 = 270, with the
    // fraction dropped.
    case HORZSIZE: return s.screenWidth * 254 / 960;
    case VERTSIZE: return s.screenHeight * 254 / 960;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    default: return 0;
  }
}

// Converts points in place: scale first, then the viewport origin, which is in pixels. In
// MM_HIMETRIC with no offset, (2540, -2540) becomes (96, 96).
bool LPtoDP(HDC h, POINT* points, int count) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc || count < 0) return false;
  for (int i = 0; i < count; ++i) {
    if (dc->mapMode == MM_HIMETRIC) {
      points[i].x = static_cast<int32_t>(std::lround(points[i].x * 96.0 / 2540.0));
      points[i].y = static_cast<int32_t>(std::lround(-points[i].y * 96.0 / 2540.0));
    }
    points[i].x += dc->viewportOrigin.x;
    points[i].y += dc->viewportOrigin.y;
  }
  return true;
}

bool DPtoLP(HDC h, POINT* points, int count) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc || count < 0) return false;
  for (int i = 0; i < count; ++i) {
    // The steps of LPtoDP run backwards, so the origin comes off before scaling. Rounding means
    // that a round trip need not restore MM_HIMETRIC values: 1 unit becomes 0 pixels and returns
    // as 0.
    points[i].x -= dc->viewportOrigin.x;
    points[i].y -= dc->viewportOrigin.y;
    if (dc->mapMode == MM_HIMETRIC) {
      points[i].x = static_cast<int32_t>(std::lround(points[i].x * 2540.0 / 96.0));
      points[i].y = static_cast<int32_t>(std::lround(-points[i].y * 2540.0 / 96.0));
    }
  }
  return true;
}

bool MoveToEx(HDC h, int x, int y, POINT* old) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return false;
  if (old) *old = dc->position;
  dc->position = POINT{x, y};
  return true;
}

// Draws from the current position to the given point, then makes that point the new position.
bool LineTo(HDC h, int x, int y) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return false;
  if (!dc->information) {
    cairo_t* cr = BeginDraw(*dc);
    if (SetPenSource(cr, *dc)) {
      double o = PenOffset(*dc);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      cairo_move_to(cr, dc->position.x + o, dc->position.y + o);
      cairo_line_to(cr, x + o, y + o);
      cairo_stroke(cr);
    }
    EndDraw(cr);
  }
  // The position moves even if nothing was drawn, with a null pen or an information DC, so a chain
  // of calls keeps its place.
  dc->position = POINT{x, y};
  return true;
}

bool Rectangle(HDC h, int left, int top, int right, int bottom) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return false;
  if (dc->information) return true;
  cairo_t* cr = BeginDraw(*dc);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  double o = PenOffset(*dc);
  // The outline lies inside the rectangle: right and bottom are excluded.
  double l = std::min(left, right), t = std::min(top, bottom), r = std::max(left, right), b = std::max(top, bottom);
  // The fill comes first so that the outline lies on top of it.
  if (SetBrushSource(cr, *dc, dc->brush)) {
    cairo_rectangle(cr, l, t, r - l, b - t);
    cairo_fill(cr);
  }
  if (SetPenSource(cr, *dc)) {
    // With a pen of width 1, a rectangle from 0 to 10 is stroked from 0.5 to 9.5, which covers
    // pixels 0 to 9 and leaves pixel 10 alone.
    cairo_rectangle(cr, l + o, t + o, r - l - 1, b - t - 1);
    cairo_stroke(cr);
  }
  EndDraw(cr);
  return true;
}

bool Ellipse(HDC h, int left, int top, int right, int bottom) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return false;
  if (dc->information) return true;
  cairo_t* cr = BeginDraw(*dc);
  double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  // Half a pixel comes off each radius so that a thin outline stays within the box: a width of 10
  // gives 4.5. A box of one pixel or less leaves no radius and draws nothing.
  double rx = std::abs(right - left) / 2.0 - 0.5, ry = std::abs(bottom - top) / 2.0 - 0.5;
  if (rx > 0 && ry > 0) {
    // The scale turns a unit circle into the ellipse. It is undone before stroking, because the
    // pen would otherwise be stretched along with the shape.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    // The fill keeps the path, so the same outline serves for the stroke.
    if (SetBrushSource(cr, *dc, dc->brush)) cairo_fill_preserve(cr);
    if (SetPenSource(cr, *dc)) cairo_stroke(cr);
    cairo_new_path(cr);
  }
  EndDraw(cr);
  return true;
}

bool RoundRect(HDC h, int left, int top, int right, int bottom, int cornerWidth, int cornerHeight) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return false;
  if (dc->information) return true;
  cairo_t* cr = BeginDraw(*dc);
  double o = PenOffset(*dc);
  double l = std::min(left, right) + o, t = std::min(top, bottom) + o;
  double r = std::max(left, right) - 1 + o, b = std::max(top, bottom) - 1 + o;
  // The corner ellipse is at most as large as the rectangle.
  double rx = std::min(std::abs(cornerWidth) / 2.0, (r - l) / 2.0);
  double ry = std::min(std::abs(cornerHeight) / 2.0, (b - t) / 2.0);
  if (r > l && b > t) {
    // Adds a quarter of the corner ellipse beginning at the given angle. Cairo joins each arc to
    // the previous point with a straight line, so the four calls also make the sides.
    auto corner = [&](double cx, double cy, double from) {
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      // A scale of zero cannot be inverted and would put the context into an error state. A tiny
      // radius gives a square corner instead.
      cairo_scale(cr, rx > 0 ? rx : 1e-6, ry > 0 ? ry : 1e-6);
      cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
      cairo_restore(cr);
    };
    cairo_new_path(cr);
    // Goes round from the top right to the bottom right, bottom left and top left. With y
    // downwards, growing angles run clockwise, so each arc ends where the next side starts.
    corner(r - rx, t + ry, -M_PI / 2);
    corner(r - rx, b - ry, 0);
    corner(l + rx, b - ry, M_PI / 2);
    corner(l + rx, t + ry, M_PI);
    cairo_close_path(cr);
    if (SetBrushSource(cr, *dc, dc->brush)) cairo_fill_preserve(cr);
    if (SetPenSource(cr, *dc)) cairo_stroke(cr);
    cairo_new_path(cr);
  }
  EndDraw(cr);
  return true;
}

bool Polygon(HDC h, const POINT* points, int count) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc || count < 2 || !points) return false;
  if (dc->information) return true;
  cairo_t* cr = BeginDraw(*dc);
  double o = PenOffset(*dc);
  cairo_move_to(cr, points[0].x + o, points[0].y + o);
  for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x + o, points[i].y + o);
  // Joins the last point to the first, so callers need not repeat it.
  cairo_close_path(cr);
  if (SetBrushSource(cr, *dc, dc->brush)) cairo_fill_preserve(cr);
  if (SetPenSource(cr, *dc)) cairo_stroke(cr);
  cairo_new_path(cr);
  EndDraw(cr);
  return true;
}

// Fills with the given brush, not the one selected in the DC. It returns 0 for an unknown DC or a
// brush that paints nothing.
int FillRect(HDC h, const RECT& rect, HBRUSH brush) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return 0;
  if (dc->information) return 1;
  // The argument may be a small system colour number instead of a handle, so it is translated
  // before the lookup.
  brush = BackgroundBrush(brush);
  cairo_t* cr = BeginDraw(*dc);
  bool ok = SetBrushSource(cr, *dc, brush);
  if (ok) {
    cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_fill(cr);
  }
  EndDraw(cr);
  return ok ? 1 : 0;
}

int FrameRect(HDC h, const RECT& rect, HBRUSH brush) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc || rect.Empty()) return 0;
  if (dc->information) return 1;
  brush = BackgroundBrush(brush);
  cairo_t* cr = BeginDraw(*dc);
  bool ok = SetBrushSource(cr, *dc, brush);
  if (ok) {
    cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
    // The even-odd rule leaves the inner rectangle empty, which makes a ring one unit wide: for 0
    // to 10, the hole runs from 1 to 9. Filling the ring allows a brush to be used, even a hatched
    // one.
    cairo_rectangle(cr, rect.left + 1, rect.top + 1, rect.Width() - 2, rect.Height() - 2);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
  }
  EndDraw(cr);
  return ok ? 1 : 0;
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF colour) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  // This value also signals failure in GetPixel. It cannot be mistaken for a colour made by RGB,
  // whose top byte is zero.
  if (!dc || dc->information) return 0xFFFFFFFF;
  cairo_t* cr = BeginDraw(*dc);
  SetColour(cr, colour);
  cairo_rectangle(cr, x, y, 1, 1);
  cairo_fill(cr);
  EndDraw(cr);
  return colour;
}

COLORREF GetPixel(HDC h, int x, int y) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc || dc->information) return 0xFFFFFFFF;
  POINT p{x, y};
  if (dc->mapMode == MM_HIMETRIC) LPtoDP(h, &p, 1);
  int sx = p.x + dc->origin.x, sy = p.y + dc->origin.y;
  if (!RECT{dc->clip}.Contains(POINT{sx, sy})) return 0xFFFFFFFF;
  // Cairo may hold back drawing, so it must be flushed before the pixels are read straight from
  // memory.
  cairo_surface_flush(dc->surface);
  int width = cairo_image_surface_get_width(dc->surface), height = cairo_image_surface_get_height(dc->surface);
  // The clip alone does not prove that the point lies on the surface, so the surface's own size is
  // checked before the address is formed.
  if (sx < 0 || sy < 0 || sx >= width || sy >= height) return 0xFFFFFFFF;
  const uint8_t* data = cairo_image_surface_get_data(dc->surface);
  uint32_t px;
  std::memcpy(&px, data + static_cast<size_t>(sy) * cairo_image_surface_get_stride(dc->surface) + sx * 4, 4);
  // The pixel holds red in bits 16 to 23 and blue in the lowest byte, while a COLORREF has them
  // the other way round, so the channels are taken apart and rebuilt.
  return RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
}

bool TextOut(HDC h, int x, int y, std::string_view text) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return false;
  if (dc->information) return true;
  cairo_t* cr = BeginDraw(*dc);
  if (dc->mapMode == MM_HIMETRIC) {
    // With y upwards the glyphs would come out upside down. The origin moves to the text position
    // and y is turned back, after which drawing starts at 0, 0.
    cairo_translate(cr, x, y);
    cairo_scale(cr, 1, -1);
    x = y = 0;
  }
  PangoLayout* layout = MakeLayout(cr, *dc, text);
  int w = 0, hgt = 0;
  pango_layout_get_pixel_size(layout, &w, &hgt);
  // The background box has the size of the laid-out text and must be painted before the glyphs, or
  // it would hide them.
  if (dc->bkMode == OPAQUE) {
    SetColour(cr, dc->background);
    cairo_rectangle(cr, x, y, w, hgt);
    cairo_fill(cr);
  }
  SetColour(cr, dc->text);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  EndDraw(cr);
  return true;
}

// Lays out text in rect and returns its height. With DT_CALCRECT it draws nothing and only sets
// the right and bottom of rect. The mnemonic marks are removed first, so measuring and drawing see
// the same characters.
int DrawText(HDC h, std::string_view text, RECT& rect, UINT format) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return 0;
  std::string shown;
  bool mnemonic = false;
  size_t underlineAt = std::string::npos;
  // '&' marks the next character as the mnemonic ("&&" is one '&') unless DT_NOPREFIX.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && !(format & DT_NOPREFIX) && i + 1 < text.size()) {
      ++i;
      // Only the first mnemonic is kept, as a byte offset in the stripped text: "Save &As" becomes
      // "Save As" with the underline at 5. "A&&B" becomes "A&B" without one, and an '&' at the
      // very end stays as it is.
      if (text[i] != '&' && underlineAt == std::string::npos) underlineAt = shown.size(), mnemonic = true;
    }
    shown.push_back(text[i]);
  }
  // Measuring uses the scratch context, so it needs no clip from the DC and cannot touch its
  // surface.
  cairo_t* cr = dc->information || (format & DT_CALCRECT) ? MeasureContext(*dc) : BeginDraw(*dc);
  PangoLayout* layout = MakeLayout(cr, *dc, shown);
  if (mnemonic) {
    PangoAttrList* attrs = pango_layout_get_attributes(layout);
    // The font's own underline or strikeout may already be in the list, so a copy is extended
    // instead of starting afresh and losing them.
    attrs = attrs ? pango_attr_list_copy(attrs) : pango_attr_list_new();
    PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    u->start_index = static_cast<guint>(underlineAt);
    u->end_index = static_cast<guint>(underlineAt + 1);
    pango_attr_list_insert(attrs, u);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
    // Pango wraps only when it has a width, given in its own units. The lower limit of 1 matters
    // because a negative width would turn wrapping off.
    pango_layout_set_width(layout, std::max(1, rect.Width()) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  }
  if (format & DT_SINGLELINE) pango_layout_set_single_paragraph_mode(layout, TRUE);
  if (format & DT_CENTER) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  if (format & DT_RIGHT) pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  int w = 0, hgt = 0;
  pango_layout_get_pixel_size(layout, &w, &hgt);
  if (format & DT_CALCRECT) {
    rect.right = rect.left + w;
    rect.bottom = rect.top + hgt;
  } else if (!dc->information) {
    double x = rect.left, y = rect.top;
    // Text that is not wrapped has no layout width to align within, so the block is placed by its
    // measured width: 40 wide in a rectangle from 0 to 100, centred, starts at 30. Wrapped text is
    // aligned by Pango across the full rectangle.
    if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
      if (format & DT_CENTER) x = rect.left + (rect.Width() - w) / 2.0;
      if (format & DT_RIGHT) x = rect.right - w;
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    }
    // Vertical placement applies only to single-line text; other text starts at the top.
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) y = rect.top + (rect.Height() - hgt) / 2;
    if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) y = rect.bottom - hgt;
    if (!(format & DT_NOCLIP)) {
      // Keeps long text inside the rectangle. The clip lasts only for this call, since the context
      // is destroyed at the end.
      cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
      cairo_clip(cr);
    }
    if (dc->bkMode == OPAQUE) {
      SetColour(cr, dc->background);
      cairo_rectangle(cr, x, y, (format & DT_WORDBREAK) ? rect.Width() : w, hgt);
      cairo_fill(cr);
    }
    SetColour(cr, dc->text);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
  }
  g_object_unref(layout);
  EndDraw(cr);
  return hgt;
}

bool GetTextExtentPoint32(HDC h, std::string_view text, SIZE& out) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return false;
  out = Extent(*dc, text);
  // An empty layout still has the height of a line, but an empty string is reported as having no
  // height.
  if (text.empty()) out.cy = 0;
  return true;
}

// Describes the selected font by measuring it at the em size that EmPixels derives, so the figures
// match the text that MakeLayout produces.
bool GetTextMetrics(HDC h, TEXTMETRIC& out) {
  auto lock = LockState();
  Dc* dc = GetDcLocked(h);
  if (!dc) return false;
  const LOGFONT& lf = DcFontLocked(*dc);
  double em = EmPixels(lf);
  int ascent, descent, average, widest;
  FaceMetrics(lf, em, ascent, descent, average, widest);
  out = TEXTMETRIC{};
  out.tmAscent = ascent;
  out.tmDescent = descent;
  out.tmHeight = ascent + descent;
  // The part of the height beyond the em: a height of 18 with an em of 14.2 gives 18 - 14 = 4. It
  // is kept from going negative for fonts whose cell is smaller than the em.
  out.tmInternalLeading = std::max(0, out.tmHeight - static_cast<int>(std::lround(em)));
  out.tmAveCharWidth = average;
  out.tmMaxCharWidth = std::max(average, widest);
  out.tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
  out.tmItalic = lf.lfItalic;
  out.tmUnderlined = lf.lfUnderline;
  out.tmStruckOut = lf.lfStrikeOut;
  out.tmCharSet = lf.lfCharSet;
  std::string family = Lower(SubstituteFace(lf.lfFaceName));
  // Pitch is judged by the name of the substituted family, not by measuring, so a fixed-pitch font
  // without "mono" in its name counts as variable.
  bool fixed = family.find("mono") != std::string::npos;
  // The low bit set means a variable pitch, as the platform has it.
  out.tmPitchAndFamily = static_cast<uint8_t>((fixed ? 0 : TMPF_FIXED_PITCH) | 0x04);
  out.tmFirstChar = 0x20;
  out.tmLastChar = 0xFF;
  out.tmDefaultChar = 0x1F;
  out.tmBreakChar = 0x20;
  return true;
}

COLORREF GetNearestColor(HDC h, COLORREF colour) {
  auto lock = LockState();
  return GetDcLocked(h) ? (colour & 0x00FFFFFF) : 0xFFFFFFFF;
}

int32_t GetDialogBaseUnits() {
  HDC ic = CreateIC();
  SelectObject(ic, GetStockObject(SYSTEM_FONT));
  TEXTMETRIC tm;
  GetTextMetrics(ic, tm);
  DeleteDC(ic);
  // Height goes in the high word and average width in the low one: 16 and 7 give 0x00100007.
  return static_cast<int32_t>((static_cast<uint32_t>(tm.tmHeight) << 16) | (static_cast<uint32_t>(tm.tmAveCharWidth) & 0xFFFF));
}

// Copies or combines a block, stretching it to the destination size. The source may be 0 for the
// operations that need none; a source handle that is given must be a DC. Other failures are an
// information DC as the destination and a copy without a source or with a source size of zero.
bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh, uint32_t rop) {
  auto lock = LockState();
  Dc* d = GetDcLocked(dest);
  Dc* s = source ? GetDcLocked(source) : nullptr;
  if (!d || (source && !s) || d->information) return false;
  cairo_t* cr = BeginDraw(*d);
  cairo_rectangle(cr, x, y, width, height);
  // The clip confines the work to the destination block, so the unbounded paints below cannot
  // spill over the rest of the surface.
  cairo_clip(cr);
  if (rop == BLACKNESS || rop == WHITENESS) {
    SetColour(cr, rop == BLACKNESS ? RGB(0, 0, 0) : RGB(255, 255, 255));
    cairo_paint(cr);
  } else if (rop == PATCOPY) {
    if (SetBrushSource(cr, *d, d->brush)) cairo_paint(cr);
  } else if (rop == DSTINVERT) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The difference from white is 255 minus the present value in each channel, which inverts the
    // destination.
    cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    cairo_paint(cr);
  } else if (s && sw != 0 && sh != 0) {
    cairo_translate(cr, x, y);
    cairo_scale(cr, static_cast<double>(width) / sw, static_cast<double>(height) / sh);
    // After the scale, one unit is one source pixel: copying 10 pixels to a width of 20 gives a
    // factor of 2. The negative offset brings the source point, including that DC's own origin, to
    // the corner of the destination block.
    cairo_set_source_surface(cr, s->surface, -(sx + s->origin.x), -(sy + s->origin.y));
    // Nearest keeps the pixels hard-edged when stretched, instead of blending neighbouring
    // colours.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    if (rop == SRCINVERT) cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    // These operators stand in for the bitwise ones and agree with them for black and white, as in
    // masks: multiplying by white keeps the destination, by black clears it. Intermediate colours
    // can differ from a true AND. An operation not named in this function is drawn as a plain
    // copy.
    if (rop == SRCAND) cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
    if (rop == SRCPAINT) cairo_set_operator(cr, CAIRO_OPERATOR_LIGHTEN);
    cairo_paint(cr);
  } else {
    EndDraw(cr);
    return false;
  }
  EndDraw(cr);
  return true;
}

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, uint32_t rop) {
  return StretchBlt(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

// A background value from 1 to 31 is a system colour index plus one, so 6 means the brush for
// colour 5. The added one leaves 0 free to mean no brush. Larger values are real handles and pass
// through, as does 0.
HBRUSH BackgroundBrush(HBRUSH classBackground) {
  if (classBackground >= 1 && classBackground <= 31) return GetSysColorBrush(static_cast<int>(classBackground) - 1);
  return classBackground;
}

}  // namespace zep::window

namespace zep::window::detail {

// Narrows a DC to the given region, in surface pixels. A region already there, such as the one
// leaving out children, is intersected and not replaced, so the drawable area never grows.
void ClipDcToRegionLocked(HDC h, cairo_region_t* region) {
  Dc* dc = GetDcLocked(h);
  if (!dc) return;
  if (dc->clipRegion) {
    cairo_region_intersect(dc->clipRegion, region);
  } else {
    // A copy is stored because the DC destroys its region when it goes; the caller keeps ownership
    // of the one passed in.
    dc->clipRegion = cairo_region_copy(region);
  }
}

}  // namespace zep::window::detail
