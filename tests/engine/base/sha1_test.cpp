// SHA-1 digests: byte-length messages against the system's sha1sum on the same bytes, the
// standard test vectors, and bit-length messages against a table made by an independent
// bit-oriented script.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/sha1.h"
#include "tests/support/run_program.h"

namespace {

using zep::engine::ComputeSha1;

// Writes the high nibble of each byte before the low one, in lowercase as sha1sum does, so 0xA9
// becomes "a9". The caller supplies 20 readable bytes and gets 40 characters.
std::string Hex(const uint8_t* digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 20; ++i) {
    s.push_back(kHex[digest[i] >> 4]);
    s.push_back(kHex[digest[i] & 15]);
  }
  return s;
}

// The length is in bits, not bytes, so a message can end inside a byte or before the end of the
// vector; it must not exceed data.size() * 8.
std::string Digest(const std::vector<uint8_t>& data, uint64_t bits) {
  uint8_t digest[20];
  EXPECT_EQ(ComputeSha1(data.data(), bits, digest), 0u);
  return Hex(digest);
}

// The digest sha1sum prints for the bytes.
std::string SystemDigest(const std::vector<uint8_t>& data) {
  return zep::test::Sha1sumHex(std::string(data.begin(), data.end()));
}

// A linear congruential sequence from a fixed seed, so each run hashes the same bytes. The
// unsigned multiplication wraps modulo 2^32, which the language defines.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

TEST(Sha1Test, ByteLengthsMatchSha1sum) {
  // Padding adds a marker byte and an 8-byte length. 55 bytes still fit one 64-byte block (55 + 1
  // + 8 = 64), while 56 need a second; 119 and 120 meet the same edge one block later.
  for (size_t n : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000, 65537}) {
    const std::vector<uint8_t> data = Pattern(n);
    const std::string expected = SystemDigest(data);
    ASSERT_EQ(expected.size(), 40u) << "sha1sum is not available";
    EXPECT_EQ(Digest(data, n * 8), expected) << n << " bytes";
  }
}

TEST(Sha1Test, StandardVectors) {
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(Digest(bytes("abc"), 24), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Digest({}, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Digest(bytes(two), two.size() * 8), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Digest(std::vector<uint8_t>(1000000, 'a'), 8000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1Test, BitLengthsPadTheLastPartialByte) {
  struct Case {
    uint64_t bits;
    const char* digest;
  };
  // The message is the bytes 0 to 255 twice; the digests come from an independent script.
  const Case cases[] = {
      {1, "bb6b3e18f0115b57925241676f5b1ae88747b08a"},    {5, "ef292519b5d8f9cf0449ea8a752c241f403579fd"},
      {7, "ba3c89ceccd418c1cd9dae69a5c12854649c5fd3"},    {9, "57bfd52c2887f5a26ebed5616c327754e17d1d68"},
      {447, "11aa5ed10bf4815191a1f8ed9597c550b906447b"},  {449, "1b6f8b5c82e47f2d528cf603abbeb95cfcac409c"},
      {511, "f85e9ba7d812f1f0f1dce9563419d0d07d9d38ce"},  {513, "46bf51446ffc8746998a3fff844790678fd67690"},
      {1001, "af2d67af2429909b1a71dc3a7f62419beda4d138"}, {4095, "82a3a752d4cd6de992210a05b48da354f918a216"},
  };
  // The 512 bytes hold 4096 bits, enough for the longest case of 4095. With the marker bit and the
  // 64-bit length, 447 bits fill one block exactly (447 + 1 + 64 = 512), while 449 spill into a
  // second.
  std::vector<uint8_t> message;
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < 256; ++i) message.push_back(static_cast<uint8_t>(i));
  }
  for (const Case& c : cases) EXPECT_EQ(Digest(message, c.bits), c.digest) << c.bits << " bits";
}

}  // namespace
