// A native library built from the argument bridge header alone calls the services that
// libzepengine.so exports, converting values from COBOL items and back into them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "include/zep/argument_bridge.h"

namespace {

using Routine = int (*)(const char*, uint16_t, ZepCobolDescriptor*, int32_t);

void* Library() {
  static void* handle = dlopen(ZEP_BRIDGE_NATIVE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

Routine Find(const char* name) { return reinterpret_cast<Routine>(dlsym(Library(), name)); }

ZepCobolDescriptor Item(std::string& bytes, uint16_t type, int digits = 0, int scale = 0) {
  return ZepCobolDescriptor{
      bytes.data(), static_cast<uint32_t>(bytes.size()), type, static_cast<uint8_t>(digits), static_cast<int8_t>(scale),
      nullptr};
}

TEST(NativeBridgeTest, ANativeRoutineConvertsBothWays) {
  ASSERT_NE(Library(), nullptr) << dlerror();
  const Routine routine = Find("BRIDGENATIVE");
  ASSERT_NE(routine, nullptr);
  // The services' messages would go to a box: the native code runs with the quiet level.
  auto diagnostic = reinterpret_cast<int (*)(uint32_t)>(dlsym(Library(), "DiagnosticMode"));
  ASSERT_NE(diagnostic, nullptr);
  diagnostic(65535);

  std::string number = "00042";     // PIC 9(5)
  std::string text = "hello     ";  // PIC X(10)
  std::string decimal = "012345-";  // PIC S9(3)V999 SIGN TRAILING SEPARATE: -12.345
  std::string doubled = "000000";   // PIC 9(6)
  std::string upper = "........";   // PIC X(8)
  std::string halved = "00000+";    // PIC S9(3)V99 SIGN TRAILING SEPARATE
  std::string pointer(24, '\0');    // POINTER
  ZepCobolDescriptor args[8] = {
      {nullptr, 0, 32, 0, 0, nullptr},  // the giving item: omitted
      Item(number, 1, 5),
      Item(text, 16),
      Item(decimal, 2, 6, -3),
      Item(doubled, 1, 6),
      Item(upper, 16),
      Item(halved, 2, 5, -2),
      Item(pointer, 25),
  };
  EXPECT_EQ(routine("BRIDGENATIVE", 7, args + 1, 0), 0);
  EXPECT_EQ(doubled, "000084");
  EXPECT_EQ(upper, "HELLO   ");
  EXPECT_EQ(halved, "00617-");  // -6.1725 rounded to two places
  // The pointer item: the library's buffer as base (big-endian), offset 0, size 13.
  uint64_t base = 0;
  for (int i = 0; i < 8; ++i) base = base << 8 | static_cast<uint8_t>(pointer[i]);
  EXPECT_NE(base, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(base), "native buffer");
  EXPECT_EQ(pointer.substr(12, 4), std::string(4, '\0'));
  EXPECT_EQ(pointer.substr(20, 4), std::string("\0\0\0\x0D", 4));
}

TEST(NativeBridgeTest, ErrorCodesReachTheGivingItem) {
  ASSERT_NE(Library(), nullptr) << dlerror();
  const Routine routine = Find("BRIDGEERRORS");
  ASSERT_NE(routine, nullptr);
  std::string code = "      ";
  std::string text = "ABC";
  ZepCobolDescriptor args[2] = {Item(code, 16), Item(text, 16)};
  EXPECT_EQ(routine("BRIDGEERRORS", 1, args + 1, 0), 0);
  EXPECT_EQ(code, "001817");  // argument 0, CobolToInteger, numeric data expected
}

}  // namespace
