// kvreg: the registry store from the command line.
//
//   kvreg list KEY                      subkeys (as name\) and values of a key
//   kvreg get KEY [NAME]                a value (no NAME or "": the key's default value)
//   kvreg set KEY NAME TYPE DATA        TYPE: string, expand, dword or binary
//   kvreg delete KEY [NAME]             a value, or without NAME the key and its subkeys
//   kvreg import FILE                   applies an export-format file ("-": standard input)
//   kvreg export KEY [FILE]             writes a key and its subkeys in export format
//
// KEY starts with its root: HKEY_LOCAL_MACHINE or HKLM, HKEY_CURRENT_USER or HKCU.
// Exit status: 0 done, 1 failed, 2 wrong usage.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_format.h"

namespace {

using namespace zep::platform;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Returns the wrong-usage status, so a caller can print the help and leave with a single return
// statement.
int Usage() {
  std::cerr << "usage: kvreg list KEY\n"
               "       kvreg get KEY [NAME]\n"
               "       kvreg set KEY NAME string|expand|dword|binary DATA\n"
               "       kvreg delete KEY [NAME]\n"
               "       kvreg import FILE|-\n"
               "       kvreg export KEY [FILE]\n"
               "KEY starts with HKEY_LOCAL_MACHINE (HKLM) or HKEY_CURRENT_USER (HKCU).\n";
  return kExitUsage;
}

// Gives back the failure status for the caller to return. For kRegBadDb the status text is
// followed by a second line with the store's load error, which is kept per scope and is why the
// scope has to be passed in.
int Fail(const std::string& what, RegStatus status, RegistryScope scope) {
  std::cerr << "kvreg: " << what << ": " << RegistryStatusText(status) << "\n";
  if (status == kRegBadDb) std::cerr << "kvreg: " << RegistryStore::Default().LoadError(scope) << "\n";
  return kExitFailed;
}

struct KeyName {
  RegistryScope scope = RegistryScope::kMachine;
  std::string path;
};

// Splits at the first backslash: "HKLM\Software\App" gives the scope of "HKLM" and the path
// "Software\App". Without a backslash, cut is npos, the whole text is taken as the root name and
// the path stays empty, meaning the root itself. On failure the message is already printed, so the
// caller only returns a status.
bool ParseKeyName(const std::string& text, KeyName* key) {
  size_t cut = text.find('\\');
  if (!ParseRegistryRootName(text.substr(0, cut), &key->scope)) {
    std::cerr << "kvreg: \"" << text << "\" does not start with HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER\n";
    return false;
  }
  key->path = cut == std::string::npos ? "" : text.substr(cut + 1);
  return true;
}

// Base 0 lets strtoull read decimal, 0x hexadecimal and leading-zero octal, so "0x10" gives 16 and
// "010" gives 8. A leading minus is refused first because strtoull accepts one and wraps the
// result into a large unsigned value.
bool ParseNumber(const std::string& text, uint32_t* number) {
  if (text.empty() || text[0] == '-') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a new one.
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // The end pointer must have reached the terminator, which rejects both "12x" and text without
  // digits. The number is written only after every test has passed.
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
  *number = static_cast<uint32_t>(value);
  return true;
}

// Bytes written as hexadecimal pairs, with or without commas or blanks between them.
bool ParseBytes(const std::string& text, std::vector<uint8_t>* bytes) {
  // Separators are dropped before the digits are paired, so they need not stand between bytes:
  // "12,34", "12 34" and "1234" all give 0x12 0x34. Empty text succeeds with no bytes, and an odd
  // digit count fails.
  std::string digits;
  for (char c : text) {
    if (c == ',' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// The bytes 0x01 0xAB become "01,ab", a form ParseBytes reads back. The four-character buffer just
// holds a comma, two digits and the terminator.
std::string FormatBytes(const std::vector<uint8_t>& data) {
  std::string out;
  char pair[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(pair, sizeof pair, i ? ",%02x" : "%02x", data[i]);
    out.append(pair);
  }
  return out;
}

int List(const KeyName& name) {
  RegistryKey key;
  RegStatus status = RegistryKey::Open(name.scope, name.path, &key);
  if (status != kRegOk) return Fail("cannot open the key", status, name.scope);
  std::string subkey;
  // Both loops count up from index 0 and end at the first status other than kRegOk, so a key
  // without subkeys or values prints nothing and still exits with 0.
  for (uint32_t i = 0; key.EnumSubKey(i, &subkey) == kRegOk; ++i) std::cout << subkey << "\\\n";
  registry_format::RegValue value;
  for (uint32_t i = 0; key.EnumValue(i, &value.name, &value.type, &value.data) == kRegOk; ++i)
    std::cout << registry_format::FormatValueLine(value) << "\n";
  return 0;
}

int Get(const KeyName& name, const std::string& value_name) {
  RegistryKey key;
  RegStatus status = RegistryKey::Open(name.scope, name.path, &key);
  if (status != kRegOk) return Fail("cannot open the key", status, name.scope);
  uint32_t type = kRegNone;
  uint32_t size = 0;
  // The first query passes no buffer and only learns the size; the second fills a buffer of that
  // size. A value that does not exist fails here and skips the second query.
  status = key.QueryValue(value_name, &type, nullptr, &size);
  std::vector<uint8_t> data(size);
  if (status == kRegOk) status = key.QueryValue(value_name, &type, data.data(), &size);
  if (status != kRegOk) return Fail("cannot read the value", status, name.scope);
  data.resize(size);
  // Only string data that ends in a NUL is printed as text, without that NUL. Strings stored
  // without one, and empty data, go to the hexadecimal branch instead.
  if ((type == kRegSz || type == kRegExpandSz) && !data.empty() && data.back() == 0) {
    std::cout << std::string(data.begin(), data.end() - 1) << "\n";
  } else if (type == kRegDword && data.size() == 4) {
    uint32_t number = 0;
    key.GetDword(value_name, &number);
    std::cout << number << "\n";
  } else {
    std::cout << FormatBytes(data) << "\n";
  }
  return 0;
}

// TYPE and DATA are converted completely before the key is created, so a wrong type or malformed
// data leaves the registry as it was.
int Set(const KeyName& name, const std::string& value_name, const std::string& type, const std::string& text) {
  std::vector<uint8_t> data;
  uint32_t reg_type = kRegNone;
  if (type == "string" || type == "expand") {
    reg_type = type == "string" ? kRegSz : kRegExpandSz;
    data.assign(text.begin(), text.end());
    // The terminator is stored as part of the value; Get relies on it to print the value as text.
    data.push_back(0);
  } else if (type == "dword") {
    uint32_t number = 0;
    if (!ParseNumber(text, &number)) {
      std::cerr << "kvreg: \"" << text << "\" is not a number from 0 to 4294967295\n";
      return kExitUsage;
    }
    reg_type = kRegDword;
    // The least significant byte goes first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(number >> (8 * i)));
  } else if (type == "binary") {
    if (!ParseBytes(text, &data)) {
      std::cerr << "kvreg: \"" << text << "\" is not a list of hexadecimal byte pairs\n";
      return kExitUsage;
    }
    reg_type = kRegBinary;
  } else {
    return Usage();
  }
  RegistryKey key;
  RegStatus status = RegistryKey::Create(name.scope, name.path, &key);
  if (status == kRegOk) status = key.SetValue(value_name, reg_type, data.data(), static_cast<uint32_t>(data.size()));
  if (status != kRegOk) return Fail("cannot write the value", status, name.scope);
  return 0;
}

// A null value_name means the key itself is to go. An empty name is different: it deletes the
// key's default value, which is why this takes a pointer and not a plain string.
int Delete(const KeyName& name, const std::string* value_name) {
  RegistryKey key;
  if (value_name) {
    RegStatus status = RegistryKey::Open(name.scope, name.path, &key);
    if (status == kRegOk) status = key.DeleteValue(*value_name);
    if (status != kRegOk) return Fail("cannot delete the value", status, name.scope);
    return 0;
  }
  // The tree is deleted from the scope's root, opened with an empty path, so name.path is handed
  // on whole as a path below that root.
  RegStatus status = RegistryKey::Open(name.scope, "", &key);
  if (status == kRegOk) status = key.DeleteTree(name.path);
  if (status != kRegOk) return Fail("cannot delete the key", status, name.scope);
  return 0;
}

// The input is read whole, and unchanged on account of the binary mode, before the store sees it.
// The store supplies the error text itself, so Fail is not used here.
int Import(const std::string& file) {
  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "kvreg: cannot open " << file << ": " << std::strerror(errno) << "\n";
      return kExitFailed;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string error;
  if (RegistryStore::Default().Import(text, &error) != kRegOk) {
    std::cerr << "kvreg: " << error << "\n";
    return kExitFailed;
  }
  return 0;
}

int Export(const KeyName& name, const std::string* file) {
  std::string text;
  // The text is complete before the output file is opened, so a failed export does not truncate an
  // existing file.
  RegStatus status = RegistryStore::Default().Export(name.scope, name.path, &text);
  if (status != kRegOk) return Fail("cannot export the key", status, name.scope);
  if (!file) {
    std::cout << text;
    // Flushing here makes a failed write to standard output show in the exit status.
    return std::cout.flush() ? 0 : kExitFailed;
  }
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  out << text;
  // Buffered data may reach the file only on close, so the stream is tested afterwards to catch a
  // late write error such as a full disk.
  out.close();
  if (!out) {
    std::cerr << "kvreg: cannot write " << *file << "\n";
    return kExitFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  size_t count = args.size() - 1;
  // Import is handled before the key is parsed because its operand is a file name, which would
  // fail the root name test.
  if (command == "import") return count == 1 ? Import(args[1]) : Usage();
  if (count < 1) return Usage();
  KeyName key;
  if (!ParseKeyName(args[1], &key)) return kExitUsage;
  if (command == "list" && count == 1) return List(key);
  if (command == "get" && count <= 2) return Get(key, count == 2 ? args[2] : "");
  if (command == "set" && count == 4) return Set(key, args[2], args[3], args[4]);
  // The pointer refers into args, which outlives the call. A null pointer records that no NAME was
  // given.
  if (command == "delete" && count <= 2) return Delete(key, count == 2 ? &args[2] : nullptr);
  if (command == "export" && count <= 2) return Export(key, count == 2 ? &args[2] : nullptr);
  return Usage();
}
