#pragma once
// The OpnFlg values the file tests open with, built from the protocol's bits.
//
//   using namespace testing::OpenModes;  // in a test of namespace zep::engine
//   client.Open(path, kKeyedInOut);
#include <cstdint>

#include "engine/files/protocol/fap_message.h"

namespace zep::engine::testing::OpenModes {

// Indexed and relative files: sequential and random access.
inline constexpr uint32_t kKeyedInput = kOpnRead | kOpnSequential | kOpnRandom | kOpnMustExist;
inline constexpr uint32_t kKeyedOptionalInOut = kOpnPermissions | kOpnSequential | kOpnRandom;  // every permission
inline constexpr uint32_t kKeyedInOut = kKeyedOptionalInOut | kOpnMustExist;
inline constexpr uint32_t kKeyedOutput = kOpnWrite | kOpnSequential | kOpnRandom | kOpnOutput;
inline constexpr uint32_t kKeyedExtend = kOpnWrite | kOpnSequential | kOpnRandom | kOpnExtend;

// Sequential files.
inline constexpr uint32_t kSeqInput = kOpnRead | kOpnSequential | kOpnMustExist;
inline constexpr uint32_t kSeqInOut = kOpnRead | kOpnRewrite | kOpnSequential | kOpnMustExist;
inline constexpr uint32_t kSeqOutput = kOpnWrite | kOpnSequential | kOpnOutput;
inline constexpr uint32_t kSeqExtend = kOpnWrite | kOpnSequential | kOpnExtend;

static_assert(kKeyedInput == 0x00C900 && kKeyedInOut == 0x00FD00 && kKeyedOptionalInOut == 0x00FC00);
static_assert(kKeyedOutput == 0x01E000 && kKeyedExtend == 0x00E020);
static_assert(kSeqInput == 0x004900 && kSeqInOut == 0x005900 && kSeqOutput == 0x016000 && kSeqExtend == 0x006020);

}  // namespace zep::engine::testing::OpenModes
