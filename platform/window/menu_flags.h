/*
 * Defines the menu item, pop-up tracking and dialog constants from three X-macro lists, each
 * expanded once with ZEP_DEFINE_CONSTANT_U32, so a new constant is added in one place. The zero
 * entries name the absence of a bit and can't be tested with '&'.
 */
#pragma once
// Menu item flags and pop-up tracking flags.
#include "platform/window/constant_list.h"

// MF_BYCOMMAND is the lack of MF_BYPOSITION, and the item lookups read it that way; a grayed,
// checked item holds 0x0001 | 0x0008 = 0x0009.
#define ZEP_MENU_FLAGS(X)                                                                        \
  X(MF_STRING, 0x0000) X(MF_BYCOMMAND, 0x0000) X(MF_ENABLED, 0x0000) X(MF_UNCHECKED, 0x0000)     \
  X(MF_GRAYED, 0x0001) X(MF_DISABLED, 0x0002) X(MF_CHECKED, 0x0008) X(MF_POPUP, 0x0010)          \
  X(MF_MENUBARBREAK, 0x0020) X(MF_MENUBREAK, 0x0040) X(MF_HILITE, 0x0080) X(MF_OWNERDRAW, 0x0100) \
  X(MF_BYPOSITION, 0x0400) X(MF_SEPARATOR, 0x0800) X(MF_DEFAULT, 0x1000)                         \
  X(MF_SYSMENU, 0x2000) X(MF_RIGHTJUSTIFY, 0x4000) X(MF_MOUSESELECT, 0x8000)
#define ZEP_TRACK_POPUP_FLAGS(X)                                                                 \
  X(TPM_LEFTBUTTON, 0x0000) X(TPM_RIGHTBUTTON, 0x0002) X(TPM_LEFTALIGN, 0x0000)                  \
  X(TPM_CENTERALIGN, 0x0004) X(TPM_RIGHTALIGN, 0x0008) X(TPM_TOPALIGN, 0x0000)                   \
  X(TPM_VCENTERALIGN, 0x0010) X(TPM_BOTTOMALIGN, 0x0020) X(TPM_NONOTIFY, 0x0080)                 \
  X(TPM_RETURNCMD, 0x0100)
// DLGC_WANTALLKEYS and DLGC_WANTMESSAGE share 0x0004, so a test for one also finds the other.
#define ZEP_DIALOG_CODES(X)                                                                      \
  X(DLGC_WANTARROWS, 0x0001) X(DLGC_WANTTAB, 0x0002) X(DLGC_WANTALLKEYS, 0x0004)                 \
  X(DLGC_WANTMESSAGE, 0x0004) X(DLGC_HASSETSEL, 0x0008) X(DLGC_DEFPUSHBUTTON, 0x0010)            \
  X(DLGC_UNDEFPUSHBUTTON, 0x0020) X(DLGC_RADIOBUTTON, 0x0040) X(DLGC_WANTCHARS, 0x0080)          \
  X(DLGC_STATIC, 0x0100) X(DLGC_BUTTON, 0x2000) X(DM_GETDEFID, 0x0400) X(DM_SETDEFID, 0x0401)

namespace zep::window {
ZEP_MENU_FLAGS(ZEP_DEFINE_CONSTANT_U32)
ZEP_TRACK_POPUP_FLAGS(ZEP_DEFINE_CONSTANT_U32)
ZEP_DIALOG_CODES(ZEP_DEFINE_CONSTANT_U32)
}  // namespace zep::window
