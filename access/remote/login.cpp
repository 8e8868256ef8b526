// The login of the remote file client (see login.h).
#include "access/remote/login.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zep::access::remote {
namespace {

// Finds the stored login for a server and client, checks the server's challenge and builds the
// answer that carries the password. One private-file reader serves both the key material and the
// password file, and a record's password can only be unscrambled once key material is at hand.
// AnswerChallenge runs CheckServerChallenge first and returns the token found there, or the
// refusal code instead. The login key is set up afresh for each direction from the stored key and
// a salt byte of the challenge, while the password block buffer lasts for the process and changes
// with each accepted challenge.
constexpr size_t kBlockSize = 63;
std::array<uint8_t, kBlockSize> passwordBlock{};  // kept between logins; its old bytes are filler

// Reads a whole file that only its owner may read or write; false otherwise.
bool ReadPrivateFile(const std::string& path, std::vector<uint8_t>* bytes, bool* missing) {
  *missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Any failure to open counts as missing, a denied permission as well as an absent file; the
  // checks below return false with *missing still false, which lets ReadPasswordFile give two
  // different codes.
  if (fd < 0) {
    *missing = true;
    return false;
  }
  struct stat st {};
  // The checks use the open descriptor, not the path, so they hold for the very file that is read.
  // One permission bit for group or others is enough to refuse it, and the owner must be the
  // effective user.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return false;
  }
  bytes->clear();
  uint8_t chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes->insert(bytes->end(), chunk, chunk + n);
  close(fd);
  return true;
}

// Record fields are NUL-padded but need no NUL when full: a 50-byte name uses its whole width.
std::string Field(const uint8_t* at, size_t width) {
  const size_t length = std::find(at, at + width, 0) - at;
  return std::string(reinterpret_cast<const char*>(at), length);
}

bool SameUpper(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The login key set up for one salt byte: unscrambled from its stored form, then scrambled.
std::array<uint8_t, 36> SetUpKey(const KeyMaterial& keys, uint8_t salt) {
  std::array<uint8_t, 36> key = keys.storedKey;
  UnscrambleData(keys.table, keys.keyByte, key.data(), key.size());
  ScrambleData(keys.table, key.data(), key.size(), salt);
  return key;
}

// The key-chained scramble of challenges and answers (chain starting at 0).
void KeyCrypt(const KeyMaterial& keys, const std::array<uint8_t, 36>& key, uint8_t* bytes, size_t count,
              bool decrypt) {
  uint8_t chain = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t in = bytes[i];
    // The key repeats every 36 bytes, but the chain also takes in each plain byte and its index,
    // so byte 36 meets key[0] again with another chain value as a rule.
    const uint8_t out = static_cast<uint8_t>(in ^ keys.table[static_cast<uint8_t>(key[i % key.size()] ^ chain)]);
    bytes[i] = out;
    // The plain byte is the input when encrypting and the output when decrypting; chaining on it
    // both ways keeps the two directions in step.
    chain = static_cast<uint8_t>(chain ^ (decrypt ? out : in) ^ (i & 0xFF));
  }
}

void PutText(std::vector<uint8_t>* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

}  // namespace

KeyMaterial KeyMaterialFrom(const uint8_t* bytes, size_t length) {
  KeyMaterial keys;
  // Only exactly 390 bytes are taken; a longer file is refused like a short one, and the result
  // keeps loaded false and an empty alphabet.
  if (length != kKeyMaterialSize) return keys;
  std::memcpy(keys.table.data(), bytes, 256);
  std::memcpy(keys.storedKey.data(), bytes + 256, 36);
  keys.keyByte = bytes[292];
  keys.blockKeyByte = bytes[293];
  keys.alphabet.assign(reinterpret_cast<const char*>(bytes + 294), 96);
  keys.loaded = true;
  return keys;
}

KeyMaterial LoadKeyMaterial(const std::string& path) {
  std::vector<uint8_t> bytes;
  bool missing = false;
  if (path.empty() || !ReadPrivateFile(path, &bytes, &missing)) return KeyMaterial{};
  return KeyMaterialFrom(bytes.data(), bytes.size());
}

bool UnscrambleStoredPassword(const KeyMaterial& keys, const uint8_t* area, uint8_t lengthByte,
                              std::string* password) {
  // The length byte runs from 64 to 91, so 72 means 8 characters. The alphabet test also turns
  // away key material that was not loaded.
  if (lengthByte < 64 || lengthByte - 64 > 27 || keys.alphabet.size() != 96) return false;
  const size_t n = lengthByte - 64u;
  const size_t seat = keys.alphabet.find(static_cast<char>(area[27]));
  // Byte 27 of the area, just past the longest password, seeds the chain with its place in the
  // alphabet counted from 1. A character at index 4 gives 5, so the first mask is table[4]; one
  // not in the alphabet counts as index 0.
  uint8_t chain = static_cast<uint8_t>(1 + (seat == std::string::npos ? 0 : seat));
  password->clear();
  for (size_t i = 1; i <= n; ++i) {
    // The chain is used here as an index from 1, so the value 0 has no table entry and takes the
    // last alphabet character as its mask.
    const uint8_t mask = chain == 0 ? static_cast<uint8_t>(keys.alphabet[95]) : keys.table[chain - 1];
    const uint8_t plain = static_cast<uint8_t>(area[i - 1] ^ mask);
    password->push_back(static_cast<char>(plain));
    chain = static_cast<uint8_t>(chain ^ plain ^ i);
  }
  return true;
}

uint32_t ReadPasswordFile(const std::string& path, const std::string& server, const std::string& client,
                          PasswordEntry* entry, const KeyMaterial* keys) {
  std::vector<uint8_t> bytes;
  bool missing = false;
  if (!ReadPrivateFile(path, &bytes, &missing)) return missing ? kCodePasswordFileMissing : kCodePasswordFileUnusable;
  // Records are read in order and the first match decides. Leftover bytes shorter than a record
  // are ignored, but a record without the leading "00" ends the search, even when a good match
  // follows it.
  for (size_t at = 0; at + kPasswordRecordSize <= bytes.size(); at += kPasswordRecordSize) {
    const uint8_t* r = bytes.data() + at;
    if (r[0] != '0' || r[1] != '0') return kCodePasswordFileUnusable;
    if (!SameUpper(Field(r + 2, 50), server) || !SameUpper(Field(r + 52, 50), client)) continue;
    entry->user = Field(r + 102, 20);
    entry->securityLevel = std::isdigit(r[151]) ? r[151] - '0' : 0;
    // The user and level are already set when this fails, so the entry may be used only after a
    // return of 0.
    if (keys == nullptr || !UnscrambleStoredPassword(*keys, r + 122, r[150], &entry->password)) {
      return kCodePasswordFileUnusable;
    }
    return 0;
  }
  return kCodePasswordFileUnusable;
}

uint32_t CheckServerChallenge(const KeyMaterial& keys, const std::vector<uint8_t>& challenge,
                              const std::string& user, const std::string& server, const std::string& client,
                              std::string* token) {
  if (!keys.loaded || challenge.size() < 4) return 53;
  // The first four bytes travel in clear and their smallest is the salt of the challenge; the
  // answer uses the largest of the same four. For 9, 3, 7, 5 the check uses 3 and the answer 9.
  const uint8_t m = *std::min_element(challenge.begin(), challenge.begin() + 4);
  std::vector<uint8_t> plain(challenge.begin() + 4, challenge.end());
  KeyCrypt(keys, SetUpKey(keys, m), plain.data(), plain.size(), true);
  size_t at = 0;
  // Takes the next NUL-terminated text and moves past its NUL; false when no NUL is left, which
  // the checks below treat like a wrong value.
  auto next = [&](std::string* text) {
    const auto end = std::find(plain.begin() + static_cast<long>(at), plain.end(), 0);
    if (end == plain.end()) return false;
    text->assign(plain.begin() + static_cast<long>(at), end);
    at = static_cast<size_t>(end - plain.begin()) + 1;
    return true;
  };
  std::string text;
  // The user must match exactly, while the server and client names may differ in case.
  if (!next(&text) || text != user) return 50;
  if (!next(&text) || !SameUpper(text, server)) return 51;
  if (!next(&text) || !SameUpper(text, client)) return 52;
  // The token must be the last text, with its NUL as the final byte, and at most 19 characters
  // long.
  if (!next(&text) || at != plain.size() || text.size() >= 20) return 53;
  *token = text;
  return 0;
}

std::vector<uint8_t> AnswerChallenge(const KeyMaterial& keys, const std::vector<uint8_t>& challenge,
                                     const std::string& user, const std::string& server, const std::string& client,
                                     const std::string& password) {
  std::string token;
  const uint32_t refusal = CheckServerChallenge(keys, challenge, user, server, client, &token);
  std::vector<uint8_t> answer(challenge.begin(), challenge.begin() + std::min<size_t>(4, challenge.size()));
  answer.resize(4, 0);
  const uint8_t m = *std::max_element(answer.begin(), answer.end());
  const std::array<uint8_t, 36> key = SetUpKey(keys, m);
  // A refusal is five bytes, the four clear bytes and the code, encrypted like a full answer; no
  // password block is built for it.
  if (refusal != 0) {
    answer.push_back(static_cast<uint8_t>(refusal));
    KeyCrypt(keys, key, answer.data(), answer.size(), false);
    return answer;
  }
  UnscrambleData(keys.table, keys.blockKeyByte, passwordBlock.data(), passwordBlock.size());
  ScrambleData(keys.table, passwordBlock.data(), passwordBlock.size(), m);
  // The password goes into this copy only, so the buffer kept for the next login never holds it.
  std::array<uint8_t, kBlockSize> block = passwordBlock;
  const std::string secret = password.substr(0, 28);
  const uint8_t p = keys.table[m] & 31;
  // Byte 0 gives the index of the length byte, and the password follows that. With p = 5 and 8
  // characters, block[0] is 6, block[6] is 8 and the text fills 7 to 14. At most p is 31 and the
  // text 28 bytes, which ends at index 60 of the 63-byte block; raising either limit needs a
  // larger block.
  block[0] = static_cast<uint8_t>(p + 1);
  block[p + 1] = static_cast<uint8_t>(secret.size());
  std::memcpy(block.data() + p + 2, secret.data(), secret.size());
  ScrambleData(keys.table, block.data() + p + 2, secret.size(), m);
  answer.insert(answer.end(), block.begin(), block.end());
  PutText(&answer, token);
  PutText(&answer, server);
  PutText(&answer, client);
  PutText(&answer, user);
  // The four clear bytes and the block take 67, leaving 188 for the four texts and their NULs;
  // what goes beyond is cut from the end.
  if (answer.size() > 255) answer.resize(255);
  KeyCrypt(keys, key, answer.data(), answer.size(), false);
  // The password's bytes do not outlive the answer.
  std::fill(block.begin(), block.end(), 0);
  return answer;
}

std::string AskForPassword() { return std::string(); }

}  // namespace zep::access::remote
