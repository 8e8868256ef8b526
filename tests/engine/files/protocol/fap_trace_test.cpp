/*
 * Checks the text that TraceFapMessage writes for FAP messages. SetUp opens a trace set whose
 * output goes to a capture function, each test builds a message in the fixture's buffer through
 * the codec, and the collected text is compared whole. The codec and the collected text are shared
 * state, so both are reset before each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/files/protocol/fap_message.h"
#include "engine/files/trace/io_trace.h"

namespace zep::engine {
namespace {

std::string traced;
void Capture(const char* text) { traced += text; }

class FapTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZEP_REGISTRY_DIR", "/nonexistent-zep-registry", 1);
    setenv("KV_IO_TRACE_OPTIONS", "INX=0x601", 1);
    IoTraceSetDebugSink(Capture);
    uint32_t mask = 0;
    set = IoTraceOpen("INX", &mask);
    ASSERT_NE(set, nullptr);
    // Drops whatever opening the set may have traced, so that the tests compare message text
    // alone.
    traced.clear();
    FapResetCodec();
  }
  void TearDown() override {
    IoTraceClose(set);
    IoTraceSetDebugSink(nullptr);
    unsetenv("KV_IO_TRACE_OPTIONS");
  }
  IoTraceSet* set = nullptr;
  uint8_t buffer[512] = {};
};

TEST_F(FapTraceTest, DecodedFieldsOfARequest) {
  ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
  FapPutIntField(FapField::Func, FapFunc::ReadRandom);
  FapPutIntField(FapField::Org, FapOrg::Indexed);
  FapPutIntField(FapField::PosFlg, 48);
  FapPutIntField(FapField::RecLen, 80);
  const uint8_t key[] = {1, 2, 0, 3, 60, 0, 4};  // key 1: 3 bytes at 2; 4 bytes at 60 (outside)
  FapPutField(FapField::KeyRef, sizeof key, key);
  const uint8_t record[10] = {0, 0, 0xA1, 0xB2, 0xC3};
  // The record passed is 10 bytes long, so the key part at 60 adds nothing to Key#1.
  TraceFapMessage(set, 0x400, record, sizeof record);
  EXPECT_EQ(traced, " FAP Req: Func=RdRn Org=Inx PosFlg=GE RecLen=80 Key#1=A1 B2 C3 \n");
}

TEST_F(FapTraceTest, BytesOfAResponseAndUnknownType) {
  ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
  FapSetStatusResponse(FapStatusOf(90, 16), 0);
  // 0x600 joins the two bits used singly elsewhere: 0x200 gives the bytes, 0x400 the decoded text.
  TraceFapMessage(set, 0x600, nullptr, 0);
  EXPECT_EQ(traced, " FAP Rsp: 01 02 90 10\n     Err=90,10\n");
  traced.clear();
  buffer[0] = 7;
  FapParseMessage(buffer, kFapResponseType, sizeof buffer);
  TraceFapMessage(set, 0x200, nullptr, 0);
  EXPECT_EQ(traced, " FAP Type? 01 02 90 10\n");
}

}  // namespace
}  // namespace zep::engine
