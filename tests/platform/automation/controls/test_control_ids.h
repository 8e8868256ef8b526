#pragma once
// The class and interface identifiers of the test controls, for the controls and the tests
// that host them.
#include "platform/com.h"

namespace zep::testcontrols {

inline constexpr platform::CLSID kPropertiesClsid = platform::MakeGuid("{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000001}");
inline constexpr platform::CLSID kFrameClsid = platform::MakeGuid("{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000002}");
inline constexpr platform::CLSID kInvisibleClsid = platform::MakeGuid("{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000003}");
inline constexpr platform::CLSID kLicensedClsid = platform::MakeGuid("{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000004}");

inline constexpr platform::IID kPropertiesEventsIid = platform::MakeGuid("{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000021}");
inline constexpr platform::IID kFrameEventsIid = platform::MakeGuid("{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000022}");
inline constexpr platform::IID kInvisibleEventsIid = platform::MakeGuid("{5A3E0C01-7D2B-4F11-9C3A-2E6B1D000023}");

// The licence key of the licensed class.
inline constexpr char16_t kLicenceKey[] = u"ZEPTEST-LICENCE-1";

}  // namespace zep::testcontrols
