// The library as the engine binds it: loaded with dlopen, its three exports called with the
// engine's messages. Handles, the establish and release counts, refused request codes and
// names that are not remote, without any server.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "include/zep/access_method.h"
#include "engine/files/protocol/fap_message.h"

namespace {

namespace engine = zep::engine;

// Loads the library anew for each test and drives it through its C entry points only. Requests and
// answers go through the engine's own message functions, which work on a current message, so the
// steps in Send must keep their order.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before dlopen, so the value is in place whenever the library reads it; the 1 replaces a
    // value from the caller's environment.
    setenv("PXCONFIG", "/nonexistent/kvpxclnt.ini", 1);
    const char* bin = std::getenv("ZEP_BIN_DIR");
    const std::string path = std::string(bin != nullptr ? bin : ".") + "/libkvtcp32.so";
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not a later call.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    initialize_ = reinterpret_cast<KV_AmInitializeFn>(dlsym(library_, "Initialize"));
    method_ = reinterpret_cast<KV_AmMethodFn>(dlsym(library_, "Method"));
    terminate_ = reinterpret_cast<KV_AmTerminateFn>(dlsym(library_, "Terminate"));
    ASSERT_TRUE(initialize_ && method_ && terminate_);
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp has failed, so the library may not have been loaded.
    if (library_ != nullptr) dlclose(library_);
  }

  // Sends a request built by `build` and gives the answer's status field (or ~0 when the
  // answer does not parse).
  template <class Build>
  uint32_t Send(uint32_t handle, Build build, uint32_t* result = nullptr) {
    // Cleared for each request, so that nothing of an earlier answer can be taken for the new one.
    buffer_.assign(512, 0);
    // The put functions in `build` name no buffer; they write to the message begun here, so this
    // must come first.
    engine::FapBeginRequest(buffer_.data(), static_cast<uint32_t>(buffer_.size()));
    build();
    // The answer overwrites the request in the same buffer. The return value is kept apart from
    // the status field inside the answer.
    const uint32_t r = method_(handle, buffer_.data(), static_cast<uint16_t>(buffer_.size()), record_);
    if (result != nullptr) *result = r;
    uint32_t status = ~0u;
    if (!engine::FapParseMessage(buffer_.data(), engine::kFapResponseType, static_cast<uint32_t>(buffer_.size())) ||
        !engine::FapGetIntegerField(engine::FapField::Err, &status)) {
      return ~0u;
    }
    return status;
  }
  uint32_t Establish(uint32_t handle) {
    return Send(handle, [] {
      engine::FapPutIntField(engine::FapField::Func, engine::FapFunc::Establish);
      engine::FapPutIntField(engine::FapField::CollSeq, 2);
      engine::FapPutIntField(engine::FapField::FapVersion, 9);
      engine::FapPutIntField(engine::FapField::SesOption, 1);
    });
  }
  uint32_t Release(uint32_t handle) {
    return Send(handle, [] { engine::FapPutIntField(engine::FapField::Func, engine::FapFunc::Release); });
  }

  void* library_ = nullptr;
  KV_AmInitializeFn initialize_ = nullptr;
  KV_AmMethodFn method_ = nullptr;
  KV_AmTerminateFn terminate_ = nullptr;
  std::vector<uint8_t> buffer_;
  uint8_t record_[64] = {};
};

// Both handles start at 99, so the checks for 1 and 2 show that Initialize wrote them. Ending a
// handle twice gives 4240 the second time.
TEST_F(LibraryTest, HandlesCountFromOneAndStartAgainWhenAllAreGone) {
  uint32_t a = 99, b = 99, c = 99;
  ASSERT_EQ(initialize_(&a, ""), 0u);
  ASSERT_EQ(initialize_(&b, "I"), 0u);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(terminate_(a), 0u);
  EXPECT_EQ(terminate_(a), 4240u);
  EXPECT_EQ(terminate_(b), 0u);
  ASSERT_EQ(initialize_(&c, ""), 0u);
  EXPECT_EQ(c, 1u);
  // A handle that is gone gets 4240 and its buffer is left as it was.
  std::vector<uint8_t> untouched(32, 0xAB);
  // 7 was never given out; the only live handle is 1.
  EXPECT_EQ(method_(7, untouched.data(), 32, record_), 4240u);
  EXPECT_EQ(untouched, std::vector<uint8_t>(32, 0xAB));
  EXPECT_EQ(terminate_(c), 0u);
}

TEST_F(LibraryTest, EstablishAndReleaseAreCounted) {
  uint32_t h = 0;
  ASSERT_EQ(initialize_(&h, ""), 0u);
  uint32_t result = 1;
  EXPECT_EQ(Establish(h), 0u);
  // The answer carries the engine's session flags and the smaller version.
  EXPECT_EQ(engine::FapGetInteger(engine::FapField::SesOption, 0), 1u);
  // Reads the answer that Send parsed last, so it must come before the next request.
  EXPECT_EQ(engine::FapGetInteger(engine::FapField::FapVersion, 0), 9u);
  EXPECT_EQ(Establish(h), 1680u);
  // The second establish was counted although it got 1680: this release gets 4496, while a release
  // after a single establish gets 0, as the next test shows.
  EXPECT_EQ(Release(h), 4496u);
  EXPECT_EQ(Send(h, [] { engine::FapPutIntField(engine::FapField::Func, 17); }, &result), 0u);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(terminate_(h), 0u);
}

TEST_F(LibraryTest, RefusedCodesAndNamesThatAreNotRemote) {
  uint32_t h = 0;
  ASSERT_EQ(initialize_(&h, ""), 0u);
  ASSERT_EQ(Establish(h), 0u);
  // The code sits in the upper half: 21 * 65536 + 0x1030 is 1380400.
  const uint32_t refused = 21u << 16 | 0x1030;
  EXPECT_EQ(Send(h, [] { engine::FapPutIntField(engine::FapField::Func, 19); }), refused);
  // A request without a function field is refused with the same code as an unknown function.
  EXPECT_EQ(Send(h, [] { engine::FapPutIntField(engine::FapField::Org, 4); }), refused);
  for (const char* name : {"DATA/F.DAT", "//SRV", "\\\\?\\C:\\F.DAT", "/abs/F.DAT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Send(h,
                   [name] {
                     engine::FapPutIntField(engine::FapField::Func, engine::FapFunc::Open);
                     engine::FapPutIntField(engine::FapField::Org, 4);
                     // The length is that of the text alone, without the terminating zero.
                     engine::FapPutField(engine::FapField::File, static_cast<uint32_t>(std::strlen(name)), name);
                   }),
              53u);
  }
  // A file request whose handle names no open file.
  EXPECT_EQ(Send(h,
                 [] {
                   engine::FapPutIntField(engine::FapField::Func, engine::FapFunc::ReadNext);
                   // The handle is four bytes, low byte first, here 5; no file has been opened in
                   // this test.
                   engine::FapPutField(engine::FapField::Handle, 4, "\x05\0\0\0");
                   engine::FapPutIntField(engine::FapField::RecLen, 8);
                 }),
            22u << 16 | 0x1030);
  EXPECT_EQ(Send(h,
                 [] {
                   engine::FapPutIntField(engine::FapField::Func, engine::FapFunc::ReadNext);
                   // A handle field of two bytes gets the same status as a handle that names no
                   // file.
                   engine::FapPutField(engine::FapField::Handle, 2, "\x05\0");
                 }),
            22u << 16 | 0x1030);
  EXPECT_EQ(Release(h), 0u);
  EXPECT_EQ(terminate_(h), 0u);
}

}  // namespace
