/*
 * Wraps a bitmap handle as an object that answers both direct IPicture calls and late-bound
 * IDispatch calls. OleCreatePictureIndirect checks the description, builds the object and returns
 * the interface the caller asked for. The constructor measures the bitmap once and stores its size
 * in HIMETRIC units, so both faces answer from the same fields. Late-bound calls go through one
 * type description shared by the pictures, whose properties are bound to the private Get methods.
 */
#include "platform/automation/picture.h"

#include <cmath>
#include <new>

#include "platform/automation/builder.h"
#include "platform/window/gdi.h"

namespace zep::platform::automation {

// An inch is 2540 HIMETRIC units and 96 pixels, and lround picks the nearest whole number. 100
// pixels become 2646 units (2645.83 rounded), and 2646 units come back as 100 pixels.
int32_t PixelsFromHimetric(int32_t himetric) {
  return static_cast<int32_t>(std::lround(himetric * 96.0 / 2540.0));
}
int32_t HimetricFromPixels(int32_t pixels) { return static_cast<int32_t>(std::lround(pixels * 2540.0 / 96.0)); }

namespace {

class Picture final : public ComObject<IPicture, IPictureDisp> {
 public:
  // Handles are taken only from a PICTYPE_BITMAP description. With another type, or when the
  // bitmap's size cannot be had, width and height stay 0.
  Picture(const PICTDESC& description, bool own) : type_(description.picType), own_(own) {
    if (type_ == PICTYPE_BITMAP) {
      bitmap_ = description.bmp.hbitmap;
      palette_ = description.bmp.hpal;
      zep::window::SIZE size;
      if (bitmap_ && zep::window::GetBitmapSize(bitmap_, size)) {
        width_ = HimetricFromPixels(size.cx);
        height_ = HimetricFromPixels(size.cy);
      }
    }
  }
  ~Picture() override {
    if (own_ && bitmap_) zep::window::DeleteObject(bitmap_);
  }

  HRESULT get_Handle(OLE_HANDLE* handle) override { return Give(handle, bitmap_); }
  HRESULT get_hPal(OLE_HANDLE* palette) override { return Give(palette, palette_); }
  HRESULT get_Type(int16_t* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override { return Give(width, width_); }
  HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override { return Give(height, height_); }

  // The dispatch face.
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  // Face lends its pointer, so the caller is given a reference of its own and must release it.
  HRESULT GetTypeInfo(uint32_t index, LCID, ITypeInfo** typeInfo) override {
    if (!typeInfo) return E_POINTER;
    if (index != 0) return DISP_E_BADINDEX;
    *typeInfo = Face();
    (*typeInfo)->AddRef();
    return S_OK;
  }
  HRESULT GetIDsOfNames(const IID&, OLECHAR** names, uint32_t count, LCID, DISPID* ids) override {
    return Face()->GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID member, const IID&, LCID, uint16_t flags, DISPPARAMS* parameters, VARIANT* result,
                 EXCEPINFO* exception, uint32_t* argumentError) override {
    return Face()->Invoke(static_cast<IDispatch*>(this), member, flags, parameters, result, exception, argumentError);
  }

 private:
  template <typename T, typename V>
  static HRESULT Give(T* out, V value) {
    if (!out) return E_POINTER;
    *out = static_cast<T>(value);
    return S_OK;
  }

  HRESULT Read(Call& call, int32_t value) {
    VARIANT* result = call.Result();
    // Frees a string or object the result may still hold before the type and payload are
    // overwritten.
    VariantClear(result);
    result->vt = VT_I4;
    result->i4 = value;
    return S_OK;
  }
  HRESULT GetHandle(Call& call) { return Read(call, static_cast<int32_t>(bitmap_)); }
  HRESULT GetPalette(Call& call) { return Read(call, static_cast<int32_t>(palette_)); }
  HRESULT GetType(Call& call) {
    VARIANT* result = call.Result();
    VariantClear(result);
    result->vt = VT_I2;
    result->i2 = type_;
    return S_OK;
  }
  HRESULT GetWidth(Call& call) { return Read(call, width_); }
  HRESULT GetHeight(Call& call) { return Read(call, height_); }

  // The description is built on the first call and kept in a static, which holds the one lasting
  // reference. The returned pointer is borrowed: add a reference before handing it out.
  static ITypeInfo* Face() {
    static ComPtr<ITypeInfo> face = InterfaceBuilder("IPictureDisp", IPictureDisp::kIid)
                                        .Property(DISPID_PICT_HANDLE, "Handle", VT_I4, Bind(&Picture::GetHandle))
                                        .Property(DISPID_PICT_HPAL, "hPal", VT_I4, Bind(&Picture::GetPalette))
                                        .Property(DISPID_PICT_TYPE, "Type", VT_I2, Bind(&Picture::GetType))
                                        .Property(DISPID_PICT_WIDTH, "Width", VT_I4, Bind(&Picture::GetWidth))
                                        .Property(DISPID_PICT_HEIGHT, "Height", VT_I4, Bind(&Picture::GetHeight))
                                        .Build();
    return face.get();
  }

  int16_t type_;
  bool own_;
  zep::window::HBITMAP bitmap_ = 0;
  zep::window::HANDLE palette_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace

HRESULT OleCreatePictureIndirect(const PICTDESC* description, const IID& iid, bool own, void** picture) {
  if (!picture) return E_POINTER;
  *picture = nullptr;
  // Takes the place of a null description. Its size field has the right default, so it passes the
  // size check below.
  PICTDESC empty;
  empty.picType = PICTYPE_UNINITIALIZED;
  const PICTDESC& d = description ? *description : empty;
  // A caller that zeroed the whole structure has size 0, which is let through only together with
  // PICTYPE_NONE.
  bool zeroed = d.size == 0 && d.picType == PICTYPE_NONE;
  if (!zeroed && d.size != sizeof(PICTDESC)) return E_INVALIDARG;
  if (d.picType != PICTYPE_UNINITIALIZED && d.picType != PICTYPE_NONE && d.picType != PICTYPE_BITMAP) return E_INVALIDARG;
  auto* made = new (std::nothrow) Picture(d, own);
  if (!made) return E_OUTOFMEMORY;
  HRESULT result = made->QueryInterface(iid, picture);
  // Gives up the creation reference, so after success the caller's is the only one. After a failed
  // QueryInterface none is left.
  made->Release();
  return result;
}

}  // namespace zep::platform::automation
