#pragma once
// Key material and password-file records of the tests' own: a scramble table, a login key and
// an alphabet made up here (the client and the test server only have to agree on them).
#include <cstdint>
#include <string>
#include <vector>

#include "access/remote/login.h"

namespace zep::access::remote::testing {

inline std::vector<uint8_t> TestKeyMaterial() {
  std::vector<uint8_t> m;
  for (int i = 0; i < 256; ++i) m.push_back(static_cast<uint8_t>((i * 73 + 41) & 0xFF));
  for (int i = 0; i < 36; ++i) m.push_back(static_cast<uint8_t>(i * 7 + 3));
  m.push_back(0x5A);
  m.push_back(0x33);
  for (int i = 0; i < 96; ++i) m.push_back(static_cast<uint8_t>(32 + (i * 5) % 96));
  return m;
}

// A 170-byte record with the password in its stored form: seeded by byte 27 through the
// alphabet, each byte masked by the table at the chain, the chain taking the plain bytes.
inline std::string PasswordRecord(const KeyMaterial& keys, const std::string& server, const std::string& client,
                                  const std::string& user, const std::string& password, char level) {
  std::string r(kPasswordRecordSize, '\0');
  r.replace(0, 2, "00");
  r.replace(2, server.size(), server);
  r.replace(52, client.size(), client);
  r.replace(102, user.size(), user);
  r[122 + 27] = keys.alphabet[10];
  uint8_t chain = 11;
  for (size_t i = 1; i <= password.size(); ++i) {
    const uint8_t mask = chain == 0 ? static_cast<uint8_t>(keys.alphabet[95]) : keys.table[chain - 1];
    r[122 + i - 1] = static_cast<char>(password[i - 1] ^ mask);
    chain = static_cast<uint8_t>(chain ^ static_cast<uint8_t>(password[i - 1]) ^ i);
  }
  r[150] = static_cast<char>(64 + password.size());
  r[151] = level;
  return r;
}

}  // namespace zep::access::remote::testing
