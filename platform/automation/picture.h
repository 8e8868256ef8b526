#pragma once
// Pictures: a bitmap of the window layer wrapped as an object (IPicture) with a dispatch face
// (IPictureDisp), so that a picture property of a control can take and give one.
#include <cstdint>

#include "platform/automation/dispatch.h"
#include "platform/window/types.h"

namespace zep::platform::automation {

using OLE_HANDLE = uint32_t;
using OLE_XSIZE_HIMETRIC = int32_t;
using OLE_YSIZE_HIMETRIC = int32_t;

inline constexpr int16_t PICTYPE_UNINITIALIZED = -1;
inline constexpr int16_t PICTYPE_NONE = 0;
inline constexpr int16_t PICTYPE_BITMAP = 1;

// What a picture is made of. A zeroed description (type PICTYPE_NONE) makes an empty picture.
struct PICTDESC {
  uint32_t size = sizeof(PICTDESC);
  int16_t picType = PICTYPE_NONE;
  struct {
    zep::window::HBITMAP hbitmap = 0;
    zep::window::HANDLE hpal = 0;
  } bmp;
};

// Properties of IPictureDisp.
inline constexpr DISPID DISPID_PICT_HANDLE = 0;
inline constexpr DISPID DISPID_PICT_HPAL = 2;
inline constexpr DISPID DISPID_PICT_TYPE = 3;
inline constexpr DISPID DISPID_PICT_WIDTH = 4;
inline constexpr DISPID DISPID_PICT_HEIGHT = 5;

class IPicture : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{7BF80980-BF32-101A-8BBB-00AA00300CAB}");
  virtual HRESULT get_Handle(OLE_HANDLE* handle) = 0;
  virtual HRESULT get_hPal(OLE_HANDLE* palette) = 0;
  virtual HRESULT get_Type(int16_t* type) = 0;
  // The size in HIMETRIC units (hundredths of a millimetre) at 96 dots per inch.
  virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
  virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;

 protected:
  ~IPicture() = default;
};

// The picture's dispatch face: the properties Handle, hPal, Type, Width and Height, read only.
class IPictureDisp : public IDispatch {
 public:
  using Parent = IDispatch;
  static constexpr Guid kIid = MakeGuid("{7BF80981-BF32-101A-8BBB-00AA00300CAB}");

 protected:
  ~IPictureDisp() = default;
};

// A picture from a description, asked for as iid (IPicture, IPictureDisp, IDispatch). own: the
// picture deletes the bitmap (DeleteObject) when it goes. E_INVALIDARG for a description of
// the wrong size or an unknown type, E_NOINTERFACE for another iid.
HRESULT OleCreatePictureIndirect(const PICTDESC* description, const IID& iid, bool own, void** picture);

// The pixel size of a length in HIMETRIC units at 96 dots per inch and back (rounded).
int32_t PixelsFromHimetric(int32_t himetric);
int32_t HimetricFromPixels(int32_t pixels);

}  // namespace zep::platform::automation
