#pragma once
// The ActiveX functions (properties, indexed properties, methods, event arguments) and the
// conversions between COBOL items and automation values they share.
#include <cstdint>
#include <string>

#include "windowing/activex.h"
#include "windowing/frame.h"

namespace zep::kaz {

// The control an ActiveX handle argument names (bytes 4 to 7, most significant first), or
// null, with the "Invalid ActiveX handle" box when reporting; it keeps the last form and
// control names for the boxes. A reference that names no live control is taken as none.
CKazActiveXWnd* DecodeActiveXHandle(Descriptor* args, int index, bool report);
// Writes an ActiveX handle: four zero bytes, then the identity big-endian.
void ActiveXHandleToArg(uint32_t identity, Descriptor* args, int index);

// A COBOL item as a value, by its work code: texts as VT_BSTR, a pointer as VT_I4, an omitted
// item as VT_EMPTY, anything else its numeric text as VT_BSTR (numeric unless work code 0).
void ItemToVariant(Descriptor* args, int index, ax::VARIANT& out, bool& numeric);
// The value changed in place to the target type (VT_USERDEFINED: VT_I4; VT_VARIANT: VT_DECIMAL
// for a numeric value when decimalForVariant, else as it is).
platform::HRESULT AdaptToTarget(ax::VARIANT& value, ax::VARTYPE target, bool numeric, bool decimalForVariant);
// A value stored into a COBOL item as its text (VT_EMPTY stores nothing).
enum class StoreResult { kStored, kNotText };
StoreResult StoreVariant(const ax::VARIANT& value, Descriptor* args, int index, uint32_t options);
// The name of a standard automation failure code, "Unknown error" for any other.
std::string DispErrorText(platform::HRESULT code);

// The properties of an ActiveX control read and set by name (the property argument block:
// status, ActiveX handle, name, value), for the property entry functions.
int32_t AXGetProp(uint16_t argc, Descriptor* args);
int32_t AXSetProp(uint16_t argc, Descriptor* args);

// A bitmap file as a picture object (an empty picture when the file does not load), or null
// when no picture could be made.
ax::IDispatch* LoadPictureFile(const std::string& fileName);
// The control's window and what lies under it repainted.
void InvalidateControlWindow(HWND window);

// The entry functions.
int32_t AXDoMethod(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                   const RtCallBackTable*);
int32_t AXGetIndexProp(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                       const RtCallBackTable*);
int32_t AXSetIndexProp(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                       const RtCallBackTable*);
int32_t BindEventArgs(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                      const RtCallBackTable*);
int32_t UnBindEventArgs(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                        const RtCallBackTable*);

}  // namespace zep::kaz
