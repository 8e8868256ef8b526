// SendMessage and PostMessage: the message's parameters taken from COBOL items, turned into
// the numbers, texts and records the controls expect, and the answers copied back.
//
// A number never goes where a control reads a pointer: the window layer's 32-bit entries
// refuse such a message (answer 0, with the Developer box). Counts taken from wParam are held
// to what the item can carry; text buffers are as large as the item (and the size the message
// asks for) and are copied back bounded by the item. A posted message carries copies the
// runtime owns, which outlive the post.
#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>

#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/narrow.h"
#include "platform/window/window.h"
#include "windowing/function_support.h"
#include "windowing/window_functions.h"

namespace zep::kaz {

namespace {

using window::LPARAM;
using window::WPARAM;

// The largest text buffer a message's wParam may ask for.
constexpr size_t kLargestAskedBuffer = 1 << 20;
// The posted messages' parameter copies kept alive (the oldest go first).
constexpr size_t kKeptPostCopies = 256;

// The buffers of one delivery: for a post, moved to the runtime's keeping.
struct Parameters {
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  template <class T>
  T* Make(size_t count = 1) {
    auto block = std::make_unique<uint8_t[]>(sizeof(T) * std::max<size_t>(count, 1));
    std::memset(block.get(), 0, sizeof(T) * std::max<size_t>(count, 1));
    T* p = reinterpret_cast<T*>(block.get());
    blocks.push_back(std::move(block));
    return p;
  }
};

std::deque<Parameters>& PostCopies() {
  static std::deque<Parameters> kept;
  return kept;
}

class Delivery {
 public:
  Delivery(bool post, HWND hwnd, UINT message) : post_(post), hwnd_(hwnd), message_(message) {}
  bool post() const { return post_; }
  UINT message() const { return message_; }
  Parameters& parameters() { return parameters_; }

  // Numbers for both parameters: refused where the control reads a pointer.
  int32_t Numbers(uint32_t wParam, int32_t lParam) {
    bool refused = false;
    int32_t r = post_ ? (window::PostMessage32(hwnd_, message_, wParam, lParam, &refused) ? 1 : 0)
                      : window::SendMessage32(hwnd_, message_, wParam, lParam, &refused);
    if (refused) {
      App().DeveloperError(FormatText256("Message %u takes a data item, not a number, for its parameter", message_));
      return 0;
    }
    return r;
  }

  // wParam a number, lParam one of this delivery's buffers.
  int32_t Pointer(WPARAM wParam, const void* lParam) {
    auto l = reinterpret_cast<LPARAM>(lParam);
    if (post_) {
      bool ok = window::PostMessage(hwnd_, message_, wParam, l);
      if (ok) {
        std::deque<Parameters>& kept = PostCopies();
        kept.push_back(std::move(parameters_));
        while (kept.size() > kKeptPostCopies) kept.pop_front();
      }
      return ok ? 1 : 0;
    }
    return static_cast<int32_t>(window::SendMessage(hwnd_, message_, wParam, l));
  }

 private:
  bool post_;
  HWND hwnd_;
  UINT message_;
  Parameters parameters_;
};

bool IsListOrCombo(HWND hwnd, bool& sorted) {
  auto style = static_cast<uint32_t>(window::GetWindowLong(hwnd, window::GWL_STYLE));
  if (ClassNameIs(hwnd, "ListBox")) {
    sorted = (style & window::LBS_SORT) != 0;
    return true;
  }
  if (ClassNameIs(hwnd, "ComboBox")) {
    sorted = (style & window::CBS_SORT) != 0;
    return true;
  }
  return false;
}

// The header item record: flag bytes, cxy, 240 text bytes, bitmap, cchTextMax, format digit.
constexpr uint32_t kHeaderItemSize = 269;
constexpr size_t kHeaderTextSize = 240;

UINT HeaderMask(const uint8_t* r) {
  UINT mask = 0;
  if (r[0] == 'Y') mask |= window::HDI_FORMAT;
  if (r[1] == 'Y' || r[3] == 'Y') mask |= window::HDI_WIDTH;
  if (r[2] == 'Y') mask |= window::HDI_TEXT;
  return mask;
}

int32_t HeaderMessage(Delivery& d, WPARAM wParam, Descriptor* args, bool& sizeRefused) {
  const UINT m = d.message();
  uint32_t needed = m == window::HDM_LAYOUT ? 32 : m == window::HDM_HITTEST ? 12 : kHeaderItemSize;
  if (!CheckArgSize(args[4].length, 4, needed)) {
    sizeRefused = true;
    return 0;
  }
  uint8_t* r = Data(args[4]);
  if (m == window::HDM_LAYOUT) {
    auto* rect = d.parameters().Make<window::RECT>();
    *rect = RecordToRect(r);
    auto* pos = d.parameters().Make<window::WINDOWPOS>();
    auto* layout = d.parameters().Make<window::HDLAYOUT>();
    layout->prc = rect;
    layout->pwpos = pos;
    int32_t result = d.Pointer(wParam, layout);
    if (!d.post()) {
      PutBig32(r + 16, static_cast<uint32_t>(pos->x));
      PutBig32(r + 20, static_cast<uint32_t>(pos->y));
      PutBig32(r + 24, static_cast<uint32_t>(pos->cx));
      PutBig32(r + 28, static_cast<uint32_t>(pos->cy));
    }
    return result;
  }
  if (m == window::HDM_HITTEST) {
    auto* hit = d.parameters().Make<window::HDHITTESTINFO>();
    hit->pt = window::POINT{GetBig16(r), GetBig16(r + 2)};
    int32_t result = d.Pointer(0, hit);
    if (!d.post()) {
      static const UINT flags[] = {0x1, 0x4, 0x8, 0x2, 0x800, 0x400};
      for (size_t i = 0; i < std::size(flags); ++i) r[4 + i] = (hit->flags & flags[i]) != 0 ? 'Y' : ' ';
      PutBig16(r + 10, static_cast<uint16_t>(hit->iItem));
    }
    return result;
  }
  auto* item = d.parameters().Make<window::HDITEM>();
  char* text = d.parameters().Make<char>(kHeaderTextSize * 3 + 1);
  item->mask = HeaderMask(r);
  item->pszText = text;
  if (m == window::HDM_GETITEM) {
    item->cchTextMax = static_cast<int32_t>(kHeaderTextSize * 3);
    int32_t result = d.Pointer(wParam, item);
    if (result != 0 && !d.post()) {
      std::memset(r + 4, 0, kHeaderItemSize - 4);
      PutBig32(r + 8, static_cast<uint32_t>(item->cxy));
      if (item->mask & window::HDI_TEXT) {
        std::string back = window::Windows1252FromUtf8(text);
        std::memcpy(r + 12, back.data(), std::min(back.size(), kHeaderTextSize - 1));
      }
      PutBig32(r + 256, static_cast<uint32_t>(item->hbm));
      PutBig32(r + 264, static_cast<uint32_t>(item->cchTextMax));
      r[268] = static_cast<uint8_t>('0' + (item->fmt & 0x3));
    }
    return result;
  }
  std::string_view field(reinterpret_cast<const char*>(r + 12), kHeaderTextSize);
  size_t end = field.find_last_not_of(' ');
  std::string utf8 = window::Utf8FromWindows1252(end == std::string_view::npos ? std::string_view() : field.substr(0, end + 1));
  std::memcpy(text, utf8.data(), std::min(utf8.size(), kHeaderTextSize * 3));
  item->cxy = GetBig32(r + 8);
  item->hbm = static_cast<uint32_t>(GetBig32(r + 256));
  item->cchTextMax = GetBig32(r + 264);
  item->fmt = r[268] - '0';
  item->lParam = 0;
  return d.Pointer(wParam, item);
}

// The size a message's wParam asks its text buffer to be, 0 when it asks none.
size_t AskedBufferSize(HWND hwnd, UINT message, uint32_t wParam) {
  switch (message) {
    case window::WM_GETTEXT:
      return std::min<size_t>(wParam, kLargestAskedBuffer);
    case window::LB_GETTEXT: {
      auto n = static_cast<int32_t>(window::SendMessage(hwnd, window::LB_GETTEXTLEN, wParam, 0));
      return n >= 0 ? std::min<size_t>(static_cast<size_t>(n) + 1, kLargestAskedBuffer) : 0;
    }
    case window::CB_GETLBTEXT: {
      auto n = static_cast<int32_t>(window::SendMessage(hwnd, window::CB_GETLBTEXTLEN, wParam, 0));
      return n >= 0 ? std::min<size_t>(static_cast<size_t>(n) + 1, kLargestAskedBuffer) : 0;
    }
    default:
      return 0;
  }
}

// A text argument 5 by the general rule: the text goes in a buffer, and comes back from it.
int32_t TextParameter(Delivery& d, HWND hwnd, uint32_t wParam, Descriptor* args, uint32_t options) {
  std::string text = window::Utf8FromWindows1252(ArgToString(args, 4, true, options));
  // The layer's text is UTF-8: up to three bytes for each of the item's characters.
  size_t size = std::max({text.size() + 1, size_t{args[4].length} * 3 + 1, AskedBufferSize(hwnd, d.message(), wParam)});
  char* buffer = d.parameters().Make<char>(size);
  std::memcpy(buffer, text.data(), text.size());
  int32_t result = d.Pointer(wParam, buffer);
  if (!d.post()) StoreLayerText(std::string_view(buffer, strnlen(buffer, size)), args, 4, true);
  return result;
}

// The delivery of SendMessage (post false) or PostMessage (post true), its answer in argument 1.
// False when an argument-size check ends the call.
bool SendOrPostMessage(bool post, uint16_t argc, Descriptor* args) {
  HWND hwnd = GetWindowHandleArg(args, 1, true);
  if (hwnd == 0) {
    IntegerToArg(0, 0, -1, args, 0);
    return true;
  }
  const UINT message = ArgToUnsigned(args, 2, 0);
  Delivery d(post, hwnd, message);
  const int n = argc;
  int32_t result = 0;
  if (n == 3) {
    result = d.Numbers(0, 0);
  } else if (message == window::EM_GETRECT || message == window::EM_SETRECT) {
    if (!CheckArgSize(args[3].length, 3, kRectRecordLength)) return false;
    auto* rect = d.parameters().Make<window::RECT>();
    if (message == window::EM_SETRECT) *rect = RecordToRect(Data(args[3]));
    result = d.Pointer(0, rect);
    if (message == window::EM_GETRECT && !post) RectToRecord(*rect, Data(args[3]));
  } else {
    const bool dir = message == window::CB_DIR || message == window::LB_DIR;
    if (dir && n >= 5 && !CheckArgSize(args[3].length, 3, kDirListFlagRecordLength)) return false;
    uint32_t wParam = dir ? (n >= 5 ? DirListFlagsToFileType(Data(args[3])) : 0)
                          : static_cast<uint32_t>(ArgToInteger(args, 3, 0));
    bool refusedSize = false;
    if (n == 4) {
      result = d.Numbers(dir ? 0 : wParam, 0);
    } else if (message == window::EM_GETLINE) {
      size_t length = size_t{args[4].length} * 3;  // the line comes back in the layer's UTF-8
      char* buffer = d.parameters().Make<char>(length + 3);
      uint16_t size = static_cast<uint16_t>(std::min<size_t>(length, 0xFFFF));
      std::memcpy(buffer, &size, sizeof size);
      result = d.Pointer(wParam, buffer);
      if (result != -1 && !post) {
        size_t end = std::min<size_t>(static_cast<size_t>(std::max(result, 0)), length);
        StoreLayerText(std::string_view(buffer, end), args, 4, true);
      }
    } else if (message == window::EM_SETTABSTOPS || message == window::LB_SETTABSTOPS) {
      uint32_t count = std::min<uint32_t>(wParam, args[4].length / 2);
      auto* stops = d.parameters().Make<int32_t>(count);
      for (uint32_t i = 0; i < count; ++i) stops[i] = GetBig16(Data(args[4]) + 2 * i);
      result = d.Pointer(count, stops);
    } else if (message == window::CB_ADDSTRING || message == window::CB_INSERTSTRING ||
               message == window::LB_ADDSTRING || message == window::LB_INSERTSTRING) {
      bool sorted = false;
      if (!IsListOrCombo(hwnd, sorted)) {
        App().DeveloperError("Argument 1 must a handle of a Combo box or a List box");
        IntegerToArg(1, 0, -1, args, 0);
        return true;
      }
      std::string text = window::Utf8FromWindows1252(ArgToString(args, 4, true, sorted ? 0 : 0x100));
      char* buffer = d.parameters().Make<char>(text.size() + 1);
      std::memcpy(buffer, text.data(), text.size());
      result = d.Pointer(wParam, buffer);
    } else if (message == window::LB_GETSELITEMS) {
      uint32_t count = std::min<uint32_t>(wParam, args[4].length / 2);
      auto* items = d.parameters().Make<int32_t>(count);
      result = d.Pointer(count, items);
      if (!post) {
        for (uint32_t i = 0; i < count; ++i) PutBig16(Data(args[4]) + 2 * i, static_cast<uint16_t>(items[i]));
      }
    } else if (message == window::HDM_INSERTITEM || message == window::HDM_SETITEM ||
               message == window::HDM_GETITEM || message == window::HDM_LAYOUT || message == window::HDM_HITTEST) {
      result = HeaderMessage(d, wParam, args, refusedSize);
      if (refusedSize) return false;
    } else if (args[4].type >= 16) {
      result = TextParameter(d, hwnd, wParam, args, 0x100);
    } else {
      int32_t lParam = n == 5 ? ArgToInteger(args, 4, 0)
                              : static_cast<int32_t>(((static_cast<uint32_t>(ArgToInteger(args, 4, 0)) & 0xFFFF) << 16) |
                                                     (static_cast<uint32_t>(ArgToInteger(args, 5, 0)) & 0xFFFF));
      result = d.Numbers(wParam, lParam);
    }
  }
  IntegerToArg(result, 0, -1, args, 0);
  return true;
}

}  // namespace

ZEP_KAZ_ENTRY(SendMessageEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3}, result)) return result;
  bool post = std::strcmp(name, "KF0B3") == 0;
  bool done = SendOrPostMessage(post, argc, args);
  EndFunctionCall();
  return done ? 0 : 1;
}

namespace {

const BuiltEntry kRows[] = {{"KF06D", &SendMessageEntry}, {"KF0B3", &SendMessageEntry}};

}  // namespace

BuiltEntries MessageFunctionEntries() { return {kRows, std::size(kRows)}; }

}  // namespace zep::kaz
