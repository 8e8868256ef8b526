/*
 * Keeps each group of constants as a list macro that hands name and value pairs to a parameter X,
 * then expands all the lists once inside the namespace. The macro passed as X comes from
 * constant_list.h and is chosen per list at the bottom, so a constant's type is set there and not
 * beside its value. The same list can be expanded elsewhere with a different X. All lists land in
 * one namespace, so a name may appear only once across them.
 */
#pragma once
// Drawing constants: pen and brush styles, hatches, mapping modes, raster operations,
// background modes, DrawText formats, font weights, stock objects, device capabilities,
// cursor and icon ids.
#include "platform/window/constant_list.h"

#define ZEP_PEN_STYLES(X)                                                                        \
  X(PS_SOLID, 0) X(PS_DASH, 1) X(PS_DOT, 2) X(PS_DASHDOT, 3) X(PS_DASHDOTDOT, 4) X(PS_NULL, 5)   \
  X(PS_INSIDEFRAME, 6)
// BS_NULL and BS_HOLLOW are one value under two names, so a switch cannot have a case for both.
// The HS_ hatches count from 0 again: 2 is BS_HATCHED as a style but HS_FDIAGONAL as a hatch.
#define ZEP_BRUSH_STYLES(X)                                                                      \
  X(BS_SOLID, 0) X(BS_NULL, 1) X(BS_HOLLOW, 1) X(BS_HATCHED, 2) X(HS_HORIZONTAL, 0)              \
  X(HS_VERTICAL, 1) X(HS_FDIAGONAL, 2) X(HS_BDIAGONAL, 3) X(HS_CROSS, 4) X(HS_DIAGCROSS, 5)
#define ZEP_MAPPING_MODES(X)                                                                     \
  X(MM_TEXT, 1) X(MM_LOMETRIC, 2) X(MM_HIMETRIC, 3) X(MM_LOENGLISH, 4) X(MM_HIENGLISH, 5)        \
  X(MM_TWIPS, 6) X(MM_ISOTROPIC, 7) X(MM_ANISOTROPIC, 8)
#define ZEP_RASTER_OPERATIONS(X)                                                                 \
  X(SRCCOPY, 0x00CC0020) X(SRCPAINT, 0x00EE0086) X(SRCAND, 0x008800C6) X(SRCINVERT, 0x00660046)  \
  X(BLACKNESS, 0x00000042) X(WHITENESS, 0x00FF0062) X(PATCOPY, 0x00F00021)                       \
  X(DSTINVERT, 0x00550009)
#define ZEP_BACKGROUND_MODES(X) X(TRANSPARENT, 1) X(OPAQUE, 2)
// DT_TOP and DT_LEFT are 0, so masking a format with them always gives 0; they hold when the other
// alignment bits are absent. The rest combine by or: DT_CENTER, DT_VCENTER and DT_SINGLELINE make
// 0x0025.
#define ZEP_DRAW_TEXT_FORMATS(X)                                                                 \
  X(DT_TOP, 0x0000) X(DT_LEFT, 0x0000) X(DT_CENTER, 0x0001) X(DT_RIGHT, 0x0002)                  \
  X(DT_VCENTER, 0x0004) X(DT_BOTTOM, 0x0008) X(DT_WORDBREAK, 0x0010) X(DT_SINGLELINE, 0x0020)    \
  X(DT_EXPANDTABS, 0x0040) X(DT_NOCLIP, 0x0100) X(DT_CALCRECT, 0x0400) X(DT_NOPREFIX, 0x0800)    \
  X(DT_END_ELLIPSIS, 0x8000)
#define ZEP_FONT_WEIGHTS(X)                                                                      \
  X(FW_DONTCARE, 0) X(FW_THIN, 100) X(FW_LIGHT, 300) X(FW_NORMAL, 400) X(FW_MEDIUM, 500)         \
  X(FW_SEMIBOLD, 600) X(FW_BOLD, 700) X(FW_HEAVY, 900) X(ANSI_CHARSET, 0) X(DEFAULT_CHARSET, 1)  \
  X(OEM_CHARSET, 255) X(FIXED_PITCH, 1) X(VARIABLE_PITCH, 2) X(FF_DONTCARE, 0x00)                \
  X(FF_ROMAN, 0x10) X(FF_SWISS, 0x20) X(FF_MODERN, 0x30) X(TMPF_FIXED_PITCH, 0x01)               \
  X(TRUETYPE_FONTTYPE, 0x004)
// Indexes 9 and 15 have no name here, so the list cannot be walked as an unbroken range.
#define ZEP_STOCK_OBJECTS(X)                                                                     \
  X(WHITE_BRUSH, 0) X(LTGRAY_BRUSH, 1) X(GRAY_BRUSH, 2) X(DKGRAY_BRUSH, 3) X(BLACK_BRUSH, 4)     \
  X(NULL_BRUSH, 5) X(HOLLOW_BRUSH, 5) X(WHITE_PEN, 6) X(BLACK_PEN, 7) X(NULL_PEN, 8)             \
  X(OEM_FIXED_FONT, 10) X(ANSI_FIXED_FONT, 11) X(ANSI_VAR_FONT, 12) X(SYSTEM_FONT, 13)           \
  X(DEVICE_DEFAULT_FONT, 14) X(SYSTEM_FIXED_FONT, 16) X(DEFAULT_GUI_FONT, 17)
// The OBJ_ entries are object types for GetCurrentObject, not capabilities, and the numbers
// overlap: 6 is both VERTSIZE and OBJ_FONT.
#define ZEP_DEVICE_CAPS(X)                                                                       \
  X(HORZSIZE, 4) X(VERTSIZE, 6) X(HORZRES, 8) X(VERTRES, 10) X(BITSPIXEL, 12) X(PLANES, 14)      \
  X(LOGPIXELSX, 88) X(LOGPIXELSY, 90) X(OBJ_PEN, 1) X(OBJ_BRUSH, 2) X(OBJ_FONT, 6) X(OBJ_BITMAP, 7)
// Cursor and icon ids share numbers, as 32512 is both IDC_ARROW and IDI_APPLICATION, so the caller
// must know which kind it holds.
#define ZEP_RESOURCE_IDS(X)                                                                      \
  X(IDC_ARROW, 32512) X(IDC_IBEAM, 32513) X(IDC_WAIT, 32514) X(IDC_CROSS, 32515)                 \
  X(IDC_UPARROW, 32516) X(IDC_SIZENWSE, 32642) X(IDC_SIZENESW, 32643) X(IDC_SIZEWE, 32644)       \
  X(IDC_SIZENS, 32645) X(IDC_SIZEALL, 32646) X(IDC_NO, 32648) X(IDC_HAND, 32649)                 \
  X(IDC_APPSTARTING, 32650) X(IDI_APPLICATION, 32512) X(IDI_HAND, 32513) X(IDI_QUESTION, 32514)  \
  X(IDI_EXCLAMATION, 32515) X(IDI_ASTERISK, 32516)

namespace zep::window {
// The U32 lists match unsigned parameters such as BitBlt's rop.
ZEP_PEN_STYLES(ZEP_DEFINE_CONSTANT_I32)
ZEP_BRUSH_STYLES(ZEP_DEFINE_CONSTANT_I32)
ZEP_MAPPING_MODES(ZEP_DEFINE_CONSTANT_I32)
ZEP_RASTER_OPERATIONS(ZEP_DEFINE_CONSTANT_U32)
ZEP_BACKGROUND_MODES(ZEP_DEFINE_CONSTANT_I32)
ZEP_DRAW_TEXT_FORMATS(ZEP_DEFINE_CONSTANT_U32)
ZEP_FONT_WEIGHTS(ZEP_DEFINE_CONSTANT_I32)
ZEP_STOCK_OBJECTS(ZEP_DEFINE_CONSTANT_I32)
ZEP_DEVICE_CAPS(ZEP_DEFINE_CONSTANT_I32)
ZEP_RESOURCE_IDS(ZEP_DEFINE_CONSTANT_U32)
}  // namespace zep::window
