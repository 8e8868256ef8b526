#pragma once
// The login of the remote file client when a server asks for a password: the password file
// (170-byte records naming server, client, user, the scrambled password and the security
// level), the key material shared with the servers, and the challenge and its answer.
//
// The key material is configuration, in a file that only its owner may read or write: the
// 256-byte scramble table, the 36-byte login key in its stored (scrambled) form, the key byte
// that unscrambles it, the key byte of the password block, and the 96-character alphabet that
// seeds stored passwords, 390 bytes in this order. A file others may read or write is refused,
// and so is a password file.
#include <cstdint>
#include <string>
#include <vector>

#include "access/remote/wire.h"

namespace zep::access::remote {

struct KeyMaterial {
  bool loaded = false;
  ScrambleTable table{};
  std::array<uint8_t, 36> storedKey{};
  uint8_t keyByte = 0;       // unscrambles the stored key
  uint8_t blockKeyByte = 0;  // scrambles the password block buffer
  std::string alphabet;      // 96 characters
};
inline constexpr size_t kKeyMaterialSize = 256 + 36 + 1 + 1 + 96;

// Reads the key material; not loaded when the file is missing, short, or open to others.
KeyMaterial LoadKeyMaterial(const std::string& path);
// The key material from its 390 bytes.
KeyMaterial KeyMaterialFrom(const uint8_t* bytes, size_t length);

struct PasswordEntry {
  std::string user;
  std::string password;
  uint32_t securityLevel = 0;
};
inline constexpr size_t kPasswordRecordSize = 170;

// 0 and the first entry for the server and client (names compared upper-cased); else the
// adapter code: 49 when the file cannot be opened, 34 when it is unusable or has no entry.
uint32_t ReadPasswordFile(const std::string& path, const std::string& server, const std::string& client,
                          PasswordEntry* entry, const KeyMaterial* keys);
// The stored password of a record: n = length byte - 64 (0 to 27, else false).
bool UnscrambleStoredPassword(const KeyMaterial& keys, const uint8_t* area, uint8_t lengthByte,
                              std::string* password);

// Checks the server's challenge; 0, or the refusal code 50 to 53. *token = the server token.
uint32_t CheckServerChallenge(const KeyMaterial& keys, const std::vector<uint8_t>& challenge,
                              const std::string& user, const std::string& server, const std::string& client,
                              std::string* token);
// The answer to a challenge (the refusal when it fails its check).
std::vector<uint8_t> AnswerChallenge(const KeyMaterial& keys, const std::vector<uint8_t>& challenge,
                                     const std::string& user, const std::string& server, const std::string& client,
                                     const std::string& password);
// The password the user types; empty when no one can be asked (as a cancelled dialog).
std::string AskForPassword();

}  // namespace zep::access::remote
