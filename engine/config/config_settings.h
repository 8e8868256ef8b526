#pragma once
// Settings of the configuration records that the layers above the configuration read
// (start-up's character sets, logs and object extension), with their defaults.
// The configuration reader writes them; every other record writes the settings of the layer
// that reads it.
#include <cstdint>
#include <string>

namespace zep::engine {

// Execution-flag bits that configuration keywords set or clear.
inline constexpr uint32_t kExecFlagMessagesToScreen = 0x00000002;  // ERROR-MESSAGE-DESTINATION
inline constexpr uint32_t kExecFlagNoReverse = 0x00000004;         // REVERSE=NO
inline constexpr uint32_t kExecFlagNoBlink = 0x00000008;           // BLINK=NO
inline constexpr uint32_t kExecFlagNoBeep = 0x00000010;            // BEEP=NO
inline constexpr uint32_t kExecFlagLowDisplay = 0x00000020;        // DISPLAY-INTENSITY=LOW
inline constexpr uint32_t kExecFlagLowAccept = 0x00000040;         // ACCEPT-INTENSITY=LOW
inline constexpr uint32_t kExecFlagNoUnderline = 0x00010000;       // UNDERLINE=NO
inline constexpr uint32_t kExecFlagAcceptFromScreen = 0x00100000;  // ACCEPT-FIELD-FROM-SCREEN=YES
inline constexpr uint32_t kExecFlagKeepFloppyOpen = 0x00400000;    // KEEP-FLOPPY-OPEN=YES
inline constexpr uint32_t kExecFlagForcedAcceptBeep = 0x00800000;  // BEEP=FORCED-ACCEPT
inline constexpr uint32_t kExecFlagTab = 0x01000000;               // TAB=YES
inline constexpr uint32_t kExecFlagKeepLikeTrailing = 0x04000000;  // STRIP-LIKE-PATTERN-TRAILING-SPACES=NO

struct RunConfigSettings {
  // RUN-ATTR
  uint8_t acceptPromptChar = '_';
  uint16_t exceptionHandling = 0;  // TRY-FINALLY 0, TRY-EXCEPT 1, NONE 2
  uint16_t fileMode = 0;           // TEXT 0, BINARY 1, NONE 2
  uint8_t scrollScreenAtTermination = 1;
  // RUN-OPTION
  std::string logPath;
  uint32_t loggingMask = 0;
  bool mainProgramSet = false;  // only the first MAIN-PROGRAM counts
  // EXTENSION-NAMES OBJECT: the object-file extension ("" none; "." and 1 to 3 characters)
  std::string objectExtension;
  bool objectExtensionGiven = false;
  // INTERNATIONALIZATION
  uint16_t euroCodepointAnsi = 65535;  // 65535: not set
  uint16_t euroCodepointOem = 65535;
  uint8_t euroSupportEnable = 1;
  uint16_t oemAnsiTranslations = 1;   // MICROSOFT 1, REVERSIBLE 2
  uint16_t windowsNativeCharset = 2;  // ANSI 6, OEM 2, NONE 8
  bool windowsNativeCharsetGiven = false;
};
RunConfigSettings& TheRunConfigSettings();

}  // namespace zep::engine
