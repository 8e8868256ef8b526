#pragma once
// The ActiveX properties file: the persistent state of a hosted control saved to a file and
// loaded back into a control of the same class. Little-endian:
//   u32 n, the class identifier text (n bytes, no terminator), u32 m, the m bytes the control
//   wrote into an empty memory stream.
// The file is written beside its final name and renamed into place only when it is whole, so a
// failed save never leaves a cut file (nor replaces a good one).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zep::kaz {

// The longest class identifier text a properties file may hold (a braced CLSID is 38
// characters, a ProgID at most 39); a longer length word marks a damaged file.
inline constexpr uint32_t kMaxPropertiesClassIdLength = 256;

// Writes the file through a temporary file in the same directory. The data comes from
// `readChunk`, asked for at most 512 bytes at a time; it answers how many it gave (0: none
// left or a failure). An empty result: done. Otherwise the text of the failure's box.
std::string WritePropertiesFile(const std::string& path, const std::string& classId, uint64_t dataLength,
                                const std::function<uint32_t(uint8_t*, uint32_t)>& readChunk);

// Reads the file for a control whose class identifier text is `classId`; the data goes to
// `writeChunk` in pieces of at most 512 bytes (it answers how many it took). An empty result:
// done. Otherwise the text of the failure's box.
std::string ReadPropertiesFile(const std::string& path, const std::string& classId,
                               const std::function<uint32_t(const uint8_t*, uint32_t)>& writeChunk);

// The texts of the properties file's boxes.
inline constexpr const char* kPropsCreateFailed = "Failed to create file for saving ActiveX properties";
inline constexpr const char* kPropsStreamFailed = "Failed to create stream for serialization";
inline constexpr const char* kPropsSaveFailed = "Failed to save control to stream";
inline constexpr const char* kPropsTooLarge = "Control persistent data is too large to write to file";
inline constexpr const char* kPropsWriteFailed = "Error writing properties to file";
inline constexpr const char* kPropsReadFailed = "Error reading properties from file";
inline constexpr const char* kPropsOtherClass = "Properties file did not come from same time of ActiveX";
inline constexpr const char* kPropsOpenFailed = "Failed to open file of ActiveX properties";
inline constexpr const char* kPropsCopyFailed = "Failed to copy ActiveX properties from file to stream";
inline constexpr const char* kPropsLoadFailed = "Failed to load control from stream";

}  // namespace zep::kaz
