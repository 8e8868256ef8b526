#pragma once
// Where the configuration reader takes the attached configuration from: the lines that the
// automatic-configuration add-on or the host supplies. The add-on loader installs the source
// at start-up; without it there is no attached configuration.
namespace zep::engine {

struct AttachedConfigurationSource {
  // A NULL-ended array of configuration lines, or null when there is none.
  const char* const* (*get)() = nullptr;
  // Gives the lines back once they are read.
  void (*release)(const char* const* lines) = nullptr;
  // True when the lines last handed out came from the automatic-configuration add-on.
  bool (*fromAddOn)() = nullptr;
  // Why the last get found the host's configuration unfit to read (kAttachedRefused*).
  int (*refusal)() = nullptr;
};

inline constexpr int kAttachedAccepted = 0;
inline constexpr int kAttachedRefusedTooLong = 1;   // more than 65,535 bytes
inline constexpr int kAttachedRefusedNotEnded = 2;  // no empty line ends it

inline AttachedConfigurationSource& AttachedConfiguration() {
  static AttachedConfigurationSource source;
  return source;
}

}  // namespace zep::engine
