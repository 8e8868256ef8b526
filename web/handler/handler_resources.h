#pragma once
// The HTML resources the handler library carries: the trace page sections (200 to 207), the
// error page (209) and the credits page (210); and its project name (string 100).
#include <string>

namespace zep::web {

inline constexpr int kTraceStyleResource = 200;
inline constexpr int kTraceRequestResource = 201;
inline constexpr int kTraceHeaderResource = 202;
inline constexpr int kTraceInformationResource = 203;
inline constexpr int kTraceServerVariablesResource = 204;
inline constexpr int kTraceQueryResource = 205;
inline constexpr int kTraceFormResource = 206;
inline constexpr int kTraceCookiesResource = 207;
inline constexpr int kErrorPageResource = 209;
inline constexpr int kCreditsResource = 210;

// The resource's text ("" for a number the library does not have).
std::string LoadHtmlResource(int number);
inline constexpr const char* kProjectName = "ZepHandler";

}  // namespace zep::web
