#pragma once
// The web server's extension interface: what a web server host hands an extension library for
// each request (the extension control block with its call-backs) and the three entry points
// that the library exports. Plain C types, so that a host and an extension built apart agree
// on the layout; field names, codes and meanings are the web server's own.
#include <cstdint>

extern "C" {

using DWORD = uint32_t;
using BOOL = int32_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPBYTE = unsigned char*;
using LPVOID = void*;
using LPDWORD = DWORD*;
using HCONN = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

inline constexpr DWORD HSE_VERSION_MAJOR = 8;
inline constexpr DWORD HSE_VERSION_MINOR = 0;
inline constexpr DWORD HSE_VERSION = HSE_VERSION_MAJOR << 16 | HSE_VERSION_MINOR;
inline constexpr DWORD HSE_MAX_EXT_DLL_NAME_LEN = 256;
inline constexpr DWORD HSE_LOG_BUFFER_LEN = 80;

// Results of HttpExtensionProc.
inline constexpr DWORD HSE_STATUS_SUCCESS = 1;
inline constexpr DWORD HSE_STATUS_SUCCESS_AND_KEEP_CONN = 2;
inline constexpr DWORD HSE_STATUS_PENDING = 3;  // the extension ends it with HSE_REQ_DONE_WITH_SESSION
inline constexpr DWORD HSE_STATUS_ERROR = 4;

// Requests of ServerSupportFunction.
inline constexpr DWORD HSE_REQ_SEND_URL_REDIRECT_RESP = 1;  // data: the URL (a 302 answer)
inline constexpr DWORD HSE_REQ_SEND_URL = 2;
inline constexpr DWORD HSE_REQ_SEND_RESPONSE_HEADER = 3;  // data: status text; type: header lines
inline constexpr DWORD HSE_REQ_DONE_WITH_SESSION = 4;     // ends a request that returned PENDING
inline constexpr DWORD HSE_REQ_MAP_URL_TO_PATH = 1001;    // data: URL in, path out; size: buffer size
inline constexpr DWORD HSE_REQ_GET_SSPI_INFO = 1002;
inline constexpr DWORD HSE_REQ_IS_KEEP_CONN = 1008;             // data: BOOL out
inline constexpr DWORD HSE_REQ_SEND_RESPONSE_HEADER_EX = 1016;  // data: HSE_SEND_HEADER_EX_INFO
inline constexpr DWORD HSE_REQ_CLOSE_CONNECTION = 1017;
inline constexpr DWORD HSE_REQ_GET_IMPERSONATION_TOKEN = 1011;

// The system error codes that the call-backs set (errno stands in for the thread's last error).
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;

struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
};

struct HSE_SEND_HEADER_EX_INFO {
  LPCSTR pszStatus;  // "200 OK"
  LPCSTR pszHeader;  // header lines, each ending in "\r\n", then an empty line
  DWORD cchStatus;
  DWORD cchHeader;
  BOOL fKeepConn;
};

struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;
  DWORD dwVersion;
  HCONN ConnID;
  DWORD dwHttpStatusCode;
  char lpszLogData[HSE_LOG_BUFFER_LEN];
  LPSTR lpszMethod;
  LPSTR lpszQueryString;
  LPSTR lpszPathInfo;
  LPSTR lpszPathTranslated;
  DWORD cbTotalBytes;  // the request body's length (0xFFFFFFFF: 4 GiB or more, or unknown)
  DWORD cbAvailable;   // of which lpbData holds this many
  LPBYTE lpbData;
  LPSTR lpszContentType;

  // A variable's value into the buffer with its terminating NUL. Too small: FALSE with
  // ERROR_INSUFFICIENT_BUFFER and *size set to what is needed; unknown: ERROR_INVALID_INDEX.
  BOOL (*GetServerVariable)(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);
  BOOL (*WriteClient)(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved);
  // Reads more of the body than lpbData held; *size 0 at the end of the body.
  BOOL (*ReadClient)(HCONN conn, LPVOID buffer, LPDWORD size);
  BOOL (*ServerSupportFunction)(HCONN conn, DWORD request, LPVOID data, LPDWORD size, LPDWORD type);
};

// The entry points of an extension library.
using PFN_GETEXTENSIONVERSION = BOOL (*)(HSE_VERSION_INFO* version);
using PFN_HTTPEXTENSIONPROC = DWORD (*)(EXTENSION_CONTROL_BLOCK* ecb);
using PFN_TERMINATEEXTENSION = BOOL (*)(DWORD flags);

inline constexpr DWORD HSE_TERM_MUST_UNLOAD = 1;
inline constexpr DWORD HSE_TERM_ADVISORY_UNLOAD = 2;

}  // extern "C"
