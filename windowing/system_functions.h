#pragma once
// What the system, profile and program functions decide on this platform.
#include <cstdint>
#include <string>
#include <vector>

namespace zep::kaz {

// The version every version function answers: 6.2, build 9200.
inline constexpr uint32_t kVersionMajor = 6;
inline constexpr uint32_t kVersionMinor = 2;
inline constexpr uint32_t kVersionBuild = 9200;

// The runtime's configuration directory: where its settings file lies.
std::string ConfigurationDirectory();
// A profile file's path: "" is the profile (win.ini in the configuration directory); a name
// without a directory lies in the configuration directory; '\' separates like '/'.
std::string ProfilePath(const std::string& fileName);
// A command line split into words by the platform's rules: blanks separate, quotes group, a
// doubled quote inside quotes is one, 2n backslashes before a quote are n and the quote's
// meaning stays, 2n+1 are n and a literal quote; other backslashes are themselves.
std::vector<std::string> SplitCommandLine(const std::string& line);

// A locale name a program gives ("English_United States.1252", "deu", "fr-FR") as its
// canonical name and the glibc locale it stands for; false for a name the table lacks.
bool MapLocaleName(const std::string& name, std::string& canonical, std::string& glibc);
// Makes the locale the calling thread's for the category (LC_NUMERIC or LC_MONETARY), and its
// numeric characters the runtime's: the canonical name, or "" when no such locale exists
// (nothing changes then). A name the table lacks is tried as a glibc name; glibc receives the
// locale used.
std::string SetThreadLocale(int category, const std::string& name, std::string& glibc);

}  // namespace zep::kaz
