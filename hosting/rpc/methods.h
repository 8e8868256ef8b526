/*
 * Supplies the method byte of a frame, which has a meaning only together with the interface byte:
 * 0 is kRunCommand for the application but kGetProcessID for the runtime. Both ends of the socket
 * must agree on these values, so changing one breaks calls to a host built with the old number.
 */
#pragma once
// Method numbers on the wire: each interface's methods in their table order, from 0.
#include <cstdint>

namespace zep::hosting::rpc::method {

namespace runtime {
inline constexpr uint8_t kGetProcessID = 0;
}
namespace application {
inline constexpr uint8_t kRunCommand = 0;
inline constexpr uint8_t kRunCommandAsync = 1;
inline constexpr uint8_t kWaitForAsyncFinish = 2;
inline constexpr uint8_t kRequestTermination = 3;
inline constexpr uint8_t kShowOutputWindow = 4;
inline constexpr uint8_t kDebugBreakAtNextStatement = 5;
}  // namespace application
namespace webserver {
inline constexpr uint8_t kBeginISAPISession = 0;
inline constexpr uint8_t kEndISAPISession = 1;
inline constexpr uint8_t kModifyEnvironmentVariable = 2;
inline constexpr uint8_t kProcessXMLExchange = 3;
inline constexpr uint8_t kGetDisplayData = 4;
inline constexpr uint8_t kGetLogInformation = 5;
}  // namespace webserver
namespace configuration {
inline constexpr uint8_t kGetServerModuleName = 0;
inline constexpr uint8_t kGetDefaultRegistryKey = 1;
inline constexpr uint8_t kPutDefaultRegistryKey = 2;
inline constexpr uint8_t kPutAttachedConfiguration = 3;
}  // namespace configuration
namespace dapo {
inline constexpr uint8_t kAcceptDapoResponse = 0;
}
namespace commandline {
inline constexpr uint8_t kParseCommandLine = 0;
}
namespace events {
// These travel the other way, from the host to the client, where SessionHost::DispatchEvent
// switches on them; a number it does not know reaches no listener method.
inline constexpr uint8_t kOnDapoConnected = 0;
inline constexpr uint8_t kOnDapoDisconnecting = 1;
inline constexpr uint8_t kAcceptDapoRequest = 2;
inline constexpr uint8_t kAbortDapoRequest = 3;
}  // namespace events

}  // namespace zep::hosting::rpc::method
