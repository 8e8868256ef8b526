// The system, profile and program functions: the system's version and memory, directories
// and temporary files, the environment, profile files, starting programs, and help.
//
// On this platform: the version is a fixed one (6.2, build 9200, the NT platform); memory
// counts are the machine's, held to the records' 32-bit fields; the Windows and system
// directories are the runtime's configuration directory (where its settings file lies), the
// temporary directory is $TMPDIR (else /tmp); a drive type is DRIVE_FIXED for a directory that
// exists and DRIVE_NO_ROOT_DIR otherwise. The profile is the file "win.ini" in the
// configuration directory, and a private profile named without a directory lies there too.
// Help files cannot be shown: WinHelp and HtmlHelp answer 0. Locales set by programs are the
// GUI thread's own (newlocale/uselocale): the process's locale is never changed here.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/window/narrow.h"
#include "windowing/function_support.h"
#include "windowing/system_functions.h"
#include "windowing/window_functions.h"

extern char** environ;

namespace zep::kaz {

namespace {

// Locale names programs give, their canonical names and the glibc locales they stand for.
struct LocaleRow {
  const char* names[6];  // compared without case, before any '.'
  const char* canonical;
  const char* glibc;
};
constexpr LocaleRow kLocales[] = {
    {{"English_United States", "English", "enu", "en-US", "American", "en_US"},
     "English_United States.1252",
     "en_US.UTF-8"},
    {{"German_Germany", "German", "deu", "de-DE", "de_DE", nullptr}, "German_Germany.1252", "de_DE.UTF-8"},
    {{"French_France", "French", "fra", "fr-FR", "fr_FR", nullptr}, "French_France.1252", "fr_FR.UTF-8"},
    {{"C", "POSIX", nullptr, nullptr, nullptr, nullptr}, "C", "C"},
};

// The GUI thread's locale object while a program's locale is in force (0: the process's).
locale_t theThreadLocale = static_cast<locale_t>(0);

// The first byte of a locale text in the program's encoding (a narrow no-break space is the
// code page's no-break space); `fallback` for an empty text.
char LocaleCharacter(const char* utf8, char fallback) {
  if (utf8 == nullptr || *utf8 == '\0') return fallback;
  if (std::strcmp(utf8, "\u202f") == 0) return static_cast<char>(0xA0);
  const std::string text = window::Windows1252FromUtf8(utf8);
  return text.empty() ? fallback : text[0];
}

}  // namespace

bool MapLocaleName(const std::string& name, std::string& canonical, std::string& glibc) {
  const std::string stem = name.substr(0, name.find('.'));
  for (const LocaleRow& row : kLocales) {
    for (const char* n : row.names) {
      if (n != nullptr && strcasecmp(n, stem.c_str()) == 0) {
        canonical = row.canonical;
        glibc = row.glibc;
        return true;
      }
    }
  }
  return false;
}

std::string SetThreadLocale(int category, const std::string& name, std::string& glibc) {
  std::string canonical;
  if (!MapLocaleName(name, canonical, glibc)) canonical = glibc = name;  // a glibc name as it is
  const int mask = category == LC_MONETARY ? LC_MONETARY_MASK : LC_NUMERIC_MASK;
  locale_t base = duplocale(theThreadLocale != static_cast<locale_t>(0) ? theThreadLocale : LC_GLOBAL_LOCALE);
  if (base == static_cast<locale_t>(0)) return std::string();
  locale_t made = newlocale(mask, glibc.c_str(), base);
  if (made == static_cast<locale_t>(0)) {
    freelocale(base);
    return std::string();
  }
  uselocale(made);
  if (theThreadLocale != static_cast<locale_t>(0)) freelocale(theThreadLocale);
  theThreadLocale = made;
  // The numeric characters of the locale now in force, and the valid numeric characters.
  CKazRuntimeApp& app = App();
  app.decimalPoint = LocaleCharacter(nl_langinfo_l(RADIXCHAR, made), '.');
  app.thousandsSeparator = LocaleCharacter(nl_langinfo_l(THOUSEP, made), app.thousandsSeparator);
  const char* currency = nl_langinfo_l(CRNCYSTR, made);
  if (currency != nullptr && (*currency == '-' || *currency == '+' || *currency == '.')) ++currency;
  app.currencyChar = LocaleCharacter(currency, app.currencyChar);
  app.settings.validNumericChars =
      std::string{app.thousandsSeparator, app.decimalPoint, app.currencyChar} + "0123456789+-";
  return canonical;
}

std::string ConfigurationDirectory() {
  const std::string& settings = App().settingsPath;
  size_t slash = settings.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : settings.substr(0, slash);
}

std::string ProfilePath(const std::string& fileName) {
  if (fileName.empty()) return ConfigurationDirectory() + "/win.ini";
  std::string path = fileName;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.find('/') == std::string::npos) return ConfigurationDirectory() + "/" + path;
  return path;
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> argv;
  size_t i = 0;
  const size_t n = line.size();
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');  // 2n backslashes and a quote: n backslashes, then the quote's meaning
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {  // "" inside quotes: one quote
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    argv.push_back(std::move(arg));
  }
  return argv;
}

namespace {

// An empty text stands for none.
const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

std::string Text(Descriptor* args, int index) { return ArgToString(args, index, false, 0x100); }

size_t CountOr(Descriptor* args, uint16_t argc, int countIndex, int textIndex) {
  int32_t count = countIndex < argc ? ArgToInteger(args, countIndex, 0) : 0;
  return count > 0 ? static_cast<size_t>(count) : args[textIndex].length;
}

// Replaces the NULs among the first (length - 1) characters by the separator.
void JoinList(std::vector<char>& buffer, uint32_t length, char separator) {
  for (uint32_t i = 0; i + 1 < length && i < buffer.size(); ++i) {
    if (buffer[i] == '\0') buffer[i] = separator;
  }
}

std::string BufferText(const std::vector<char>& buffer) {
  return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

char Separator(Descriptor* args, uint16_t argc, int index) {
  if (index >= argc) return ';';
  std::string_view bytes = Bytes(args[index]);
  return bytes.empty() ? ';' : bytes[0];
}

#define FRAME(...)                                                              \
  int32_t result = 0;                                                           \
  if (!OpenFrame(name, argc, args, initial, {__VA_ARGS__}, result)) return result

ZEP_KAZ_ENTRY(GetCurrentTask) {
  FRAME(0);
  UnsignedToArg(static_cast<uint32_t>(getpid()), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetCurrentTime) {
  FRAME(0);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  IntegerToArg(static_cast<int32_t>(static_cast<uint32_t>(ms)), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetVersion) {
  FRAME(0);
  IntegerToArg(static_cast<int32_t>(kVersionMajor | (kVersionMinor << 8) | (kVersionBuild << 16)), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetVersionEx) {
  FRAME(5);
  if (!CheckArgSize(args[0].length, 0, kVersionInfoRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  uint8_t* r = Data(args[0]);
  PutBig32(r, kVersionMajor);
  PutBig32(r + 4, kVersionMinor);
  PutBig32(r + 8, kVersionBuild);
  PutBig32(r + 12, 2);         // the NT platform
  std::memset(r + 16, ' ', 127);  // no service pack
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GlobalMemoryStatus) {
  FRAME(0, 5);
  if (!CheckArgSize(args[1].length, 1, kMemoryStatusRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  struct sysinfo info {};
  sysinfo(&info);
  auto clamp = [&](uint64_t units) {
    uint64_t bytes = units * std::max<uint64_t>(info.mem_unit, 1);
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
  };
  uint64_t total = uint64_t{info.totalram} * std::max<uint32_t>(info.mem_unit, 1);
  uint64_t free = uint64_t{info.freeram} * std::max<uint32_t>(info.mem_unit, 1);
  uint32_t load = total != 0 ? static_cast<uint32_t>((total - free) * 100 / total) : 0;
  const uint32_t fields[8] = {32,
                              load,
                              clamp(info.totalram),
                              clamp(info.freeram),
                              clamp(uint64_t{info.totalram} + info.totalswap),
                              clamp(uint64_t{info.freeram} + info.freeswap),
                              0x7FFE0000u,  // the user address space of a 32-bit process
                              0x7FFE0000u};
  uint8_t* r = Data(args[1]);
  std::memset(r, 0, kMemoryStatusRecordLength);
  MemoryStatusToRecord(fields, r);
  IntegerToArg(1, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetDriveType) {
  FRAME(0, 6);
  std::string root = Text(args, 1);
  std::replace(root.begin(), root.end(), '\\', '/');
  struct stat st {};
  bool directory = root.empty() ? true : (stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  IntegerToArg(directory ? 3 : 1, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// A directory's text, stored only when it fits count; the result is its length (with the
// terminator when it does not fit, as the platform answers).
void StoreDirectory(std::string directory, Descriptor* args, int textIndex, size_t count) {
  if (directory.size() <= count) {
    StringToArg(directory, -1, args, textIndex, false, 0);
    IntegerToArg(static_cast<int32_t>(directory.size()), 0, -1, args, 0);
  } else {
    IntegerToArg(static_cast<int32_t>(directory.size() + 1), 0, -1, args, 0);
  }
}

ZEP_KAZ_ENTRY(GetWindowsDirectory) {
  FRAME(0, 6, 0x8003);
  StoreDirectory(ConfigurationDirectory(), args, 1, CountOr(args, argc, 2, 1));
  EndFunctionCall();
  return 0;
}

std::string TempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

ZEP_KAZ_ENTRY(GetTempPath) {
  FRAME(0, 3, 6);
  StoreDirectory(TempDirectory(), args, 2, CountOr(args, argc, 1, 2));
  EndFunctionCall();
  return 0;
}

// GetTempFileName: with unique 0 a new file PREFxxxx.TMP is made (O_CREAT|O_EXCL) and its
// number answered; another unique only names the file.
ZEP_KAZ_ENTRY(GetTempFileName) {
  FRAME(0, 6, 6, 3, 6);
  std::string dir = Text(args, 1);
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (dir.empty()) dir.push_back('.');  // the current directory
  if (dir.back() != '/') dir.push_back('/');
  std::string prefix = Text(args, 2).substr(0, 3);
  uint32_t unique = ArgToUnsigned(args, 3, 0) & 0xFFFF;
  auto nameOf = [&](uint32_t n) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", n);
    return dir + prefix + hex + ".TMP";
  };
  std::string path;
  uint32_t answer = 0;
  if (unique != 0) {
    path = nameOf(unique);
    answer = unique;
  } else {
    uint32_t start = (static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(time(nullptr))) & 0xFFFF;
    for (uint32_t i = 0; i < 0x10000; ++i) {
      uint32_t n = ((start + i) & 0xFFFF) != 0 ? (start + i) & 0xFFFF : 1;
      std::string candidate = nameOf(n);
      int fd = open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) {
        close(fd);
        path = candidate;
        answer = n;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  if (path.size() > 260) path.clear();  // the 261-character buffer
  StringToArg(path, -1, args, 4, false, 0);
  IntegerToArg(static_cast<int32_t>(answer), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetDOSEnvironment) {
  FRAME(6);
  std::string block;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    block += *e;
    block += '\0';
  }
  block += '\0';
  Descriptor& d = args[0];
  size_t n = std::min<size_t>(block.size(), d.length);
  std::memcpy(d.address, block.data(), n);
  std::memset(Data(d) + n, 0, d.length - n);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetEnvironmentVariable) {
  FRAME(0, 6, 6, 0x8003);
  std::string variable = Text(args, 1);
  size_t count = CountOr(args, argc, 3, 2);
  const char* value = variable.empty() ? nullptr : std::getenv(variable.c_str());
  int32_t answer = 0;
  if (value != nullptr) {
    size_t length = std::strlen(value);
    if (length != 0 && length <= count) {
      StringToArg(value, -1, args, 2, false, 0);
      answer = static_cast<int32_t>(length);
    } else {
      answer = static_cast<int32_t>(length == 0 ? 0 : length + 1);  // the size it needs
    }
  }
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(SetEnvironmentVariable) {
  FRAME(0, 6, 6);
  std::string variable = Text(args, 1);
  std::string value = Text(args, 2);
  bool ok = !variable.empty() && variable.find('=') == std::string::npos && setenv(variable.c_str(), value.c_str(), 1) == 0;
  IntegerToArg(ok ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// GetProfileInt (section, key, default) and GetPrivateProfileInt (..., file), result-16.
ZEP_KAZ_ENTRY(GetProfileInt) {
  const bool isPrivate = std::strcmp(name, "KF03A") == 0;
  const std::vector<uint16_t> kinds = isPrivate ? std::vector<uint16_t>{0, 6, 6, 3, 6} : std::vector<uint16_t>{0, 6, 6, 6};
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  std::string section = Text(args, 1);
  std::string key = Text(args, 2);
  int32_t fallback = ArgToInteger(args, 3, 0);
  std::string path = ProfilePath(isPrivate ? Text(args, 4) : std::string());
  int32_t value = platform::GetPrivateProfileInt(section, key, fallback, path);
  IntegerToArg(isPrivate ? static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFFF) : value, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetProfileString) {
  const bool isPrivate = std::strcmp(name, "KF03B") == 0;
  const std::vector<uint16_t> kinds =
      isPrivate ? std::vector<uint16_t>{0, 6, 6, 6, 6, 3, 6} : std::vector<uint16_t>{0, 6, 6, 6, 6, 3};
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  std::string section = Text(args, 1);
  std::string key = Text(args, 2);
  std::string fallback = Text(args, 3);
  size_t count = CountOr(args, argc, 5, 4);
  std::string path = ProfilePath(isPrivate ? Text(args, 6) : std::string());
  const bool list = section.empty() || key.empty();
  std::vector<char> buffer(std::min<size_t>(list ? count + 1 : count, 0xFFFFFFF0u) + 1, '\0');
  uint32_t size = static_cast<uint32_t>(buffer.size() - 1);
  uint32_t length =
      platform::GetPrivateProfileString(OrNull(section), OrNull(key), OrNull(fallback), buffer.data(), size, path);
  if (list) JoinList(buffer, length, ';');
  StringToArg(BufferText(buffer), -1, args, 4, false, 0);
  IntegerToArg(static_cast<int32_t>(length), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetProfileSection) {
  const bool isPrivate = std::strcmp(name, "KF0E0") == 0;
  const std::vector<uint16_t> kinds =
      isPrivate ? std::vector<uint16_t>{0, 6, 6, 3, 6, 0x8006} : std::vector<uint16_t>{0, 6, 6, 3, 0x8006};
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  std::string section = Text(args, 1);
  size_t count = CountOr(args, argc, 3, 2);
  std::string path = ProfilePath(isPrivate ? Text(args, 4) : std::string());
  char separator = Separator(args, argc, isPrivate ? 5 : 4);
  std::vector<char> buffer(std::min<size_t>(count + 2, 0xFFFFFFF0u) + 1, '\0');
  uint32_t length = platform::GetPrivateProfileSection(section, buffer.data(), static_cast<uint32_t>(buffer.size() - 1), path);
  JoinList(buffer, length, separator);
  StringToArg(BufferText(buffer), -1, args, 2, false, 0);
  IntegerToArg(static_cast<int32_t>(length), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(WriteProfileString) {
  const bool isPrivate = std::strcmp(name, "KF098") == 0;
  const std::vector<uint16_t> kinds = isPrivate ? std::vector<uint16_t>{0, 6, 6, 6, 6} : std::vector<uint16_t>{0, 6, 6, 6};
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  std::string section = Text(args, 1);
  std::string key = Text(args, 2);
  std::string value = Text(args, 3);
  std::string path = ProfilePath(isPrivate ? Text(args, 4) : std::string());
  bool ok = platform::WritePrivateProfileString(section.c_str(), OrNull(key), OrNull(value), path);
  IntegerToArg(ok ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// WriteProfileSection: the entries, separated by the separator, replace the section's lines.
ZEP_KAZ_ENTRY(WriteProfileSection) {
  const bool isPrivate = std::strcmp(name, "KF0E2") == 0;
  const std::vector<uint16_t> kinds =
      isPrivate ? std::vector<uint16_t>{0, 6, 6, 6, 0x8006} : std::vector<uint16_t>{0, 6, 6, 0x8006};
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  std::string section = Text(args, 1);
  std::string entries = Text(args, 2);
  std::string path = ProfilePath(isPrivate ? Text(args, 3) : std::string());
  char separator = Separator(args, argc, isPrivate ? 4 : 3);
  platform::ProfileFile file = platform::ProfileFile::Load(path);
  file.RemoveSection(section);
  size_t start = 0;
  while (start <= entries.size()) {
    size_t end = entries.find(separator, start);
    if (end == std::string::npos) end = entries.size();
    std::string line = entries.substr(start, end - start);
    size_t eq = line.find('=');
    if (!line.empty() && eq != std::string::npos && eq != 0) {
      file.SetValue(section, line.substr(0, eq), line.substr(eq + 1));
    }
    start = end + 1;
  }
  if (!file.HasSection(section)) file.SetValue(section, "", std::nullopt);
  IntegerToArg(file.Save(path) ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// WinExec: the command line split by the platform's rules, started without a shell; the
// child is reaped by a waiter of its own. The answer is the process id, or an error code
// (2: file not found).
ZEP_KAZ_ENTRY(WinExec) {
  FRAME(0, 6, 3, 0x8003);
  std::vector<std::string> words = SplitCommandLine(Text(args, 1));
  uint32_t answer = 2;
  if (!words.empty()) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc == 0) {
      answer = static_cast<uint32_t>(pid);
      std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } else {
      answer = rc == ENOENT ? 2 : rc == EACCES ? 5 : 31;  // file not found, access denied, general failure
    }
  }
  UnsignedToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// WinHelp and HtmlHelp: no help viewer can be loaded here; 0 for a valid window too.
ZEP_KAZ_ENTRY(Help) {
  FRAME(0, 1, 6, 3, 3);
  GetWindowHandleArg(args, 1, true);
  IntegerToArg(0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// SetLocaleNumeric and SetLocaleMonetary: the answer (the locale now in force, or an empty
// text when the name is refused) goes to the CALL's giving item, when it has one.
ZEP_KAZ_ENTRY(SetLocale) {
  FRAME(6);
  const bool monetary = std::strcmp(name, "KF0ED") == 0;
  const int category = monetary ? LC_MONETARY : LC_NUMERIC;
  std::string glibc;
  const std::string answer = SetThreadLocale(category, ArgToString(args, 0, false, 0), glibc);
  const Descriptor& giving = args[-1];
  if (giving.type != 32 && giving.address != nullptr) StringToArg(answer, -1, args, -1, false, 0);
  if (!answer.empty()) {
    // The engine's conversions follow (its categories: 4 numeric, 3 monetary).
    CKazRuntimeApp& app = App();
    using ResetFn = int (*)(int, const char*);
    if (app.table != nullptr && app.table->ConversionResetLocale != nullptr) {
      reinterpret_cast<ResetFn>(app.table->ConversionResetLocale)(monetary ? 3 : 4, glibc.c_str());
    } else if (monetary) {
      app.pendingMonetaryLocale = glibc;
    } else {
      app.pendingNumericLocale = glibc;
    }
  }
  EndFunctionCall();
  return 0;
}

#undef FRAME

const BuiltEntry kRows[] = {
    {"KF0EC", &SetLocale},            {"KF0ED", &SetLocale},
    {"KF021", &GetCurrentTask},       {"KF022", &GetCurrentTime},        {"KF04A", &GetVersion},
    {"KF0D9", &GetVersionEx},         {"KF0B9", &GlobalMemoryStatus},    {"KF029", &GetDriveType},
    {"KF043", &GetWindowsDirectory},  {"KF04E", &GetWindowsDirectory},   {"KF0D6", &GetTempPath},
    {"KF047", &GetTempFileName},      {"KF02A", &GetDOSEnvironment},     {"KF0E3", &GetEnvironmentVariable},
    {"KF0E4", &SetEnvironmentVariable}, {"KF03C", &GetProfileInt},       {"KF03A", &GetProfileInt},
    {"KF03D", &GetProfileString},     {"KF03B", &GetProfileString},      {"KF0DF", &GetProfileSection},
    {"KF0E0", &GetProfileSection},    {"KF099", &WriteProfileString},    {"KF098", &WriteProfileString},
    {"KF0E1", &WriteProfileSection},  {"KF0E2", &WriteProfileSection},   {"KF096", &WinExec},
    {"KF097", &Help},                 {"KF0D4", &Help},
};

}  // namespace

BuiltEntries SystemFunctionEntries() { return {kRows, std::size(kRows)}; }

}  // namespace zep::kaz
