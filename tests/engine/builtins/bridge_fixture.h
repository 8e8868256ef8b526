#pragma once
// Argument blocks for the argument bridge services: items with their own storage and the
// descriptor array a native routine receives (the giving item at index -1).
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "include/zep/argument_bridge.h"
#include "engine/builtins/bridge.h"
#include "engine/interp/descriptors.h"
#include "engine/numeric/accumulator.h"
#include "engine/numeric/convert.h"

namespace zep::test {

using engine::WorkCode;

struct Item {
  std::vector<uint8_t> bytes;
  ZepCobolDescriptor d{};
};

class ArgBlock {
 public:
  ArgBlock() { descriptors_.push_back(Omitted()); }

  static ZepCobolDescriptor Omitted() { return ZepCobolDescriptor{nullptr, 0, 32, 0, 0, nullptr}; }

  // Adds an argument (or, with giving, sets the giving item); answers its index.
  int Add(uint16_t type, uint32_t length, int digits = 0, int scale = 0, const std::string& bytes = "",
          const void* picture = nullptr) {
    Item& item = items_.emplace_back();
    item.bytes.assign(std::max<uint32_t>(length, 1), ' ');
    std::memcpy(item.bytes.data(), bytes.data(), std::min<size_t>(bytes.size(), length));
    item.d = ZepCobolDescriptor{item.bytes.data(),          length, type, static_cast<uint8_t>(digits),
                                static_cast<int8_t>(scale), picture};
    descriptors_.push_back(item.d);
    return static_cast<int>(descriptors_.size()) - 2;
  }
  int AddOmitted() {
    descriptors_.push_back(Omitted());
    return static_cast<int>(descriptors_.size()) - 2;
  }
  void SetGiving(uint16_t type, uint32_t length) {
    Item& item = items_.emplace_back();
    item.bytes.assign(length, ' ');
    item.d = ZepCobolDescriptor{item.bytes.data(), length, type, 0, 0, nullptr};
    descriptors_[0] = item.d;
  }

  ZepCobolDescriptor* Args() { return descriptors_.data() + 1; }
  int Count() const { return static_cast<int>(descriptors_.size()) - 1; }
  ZepCobolDescriptor& At(int i) { return descriptors_[i + 1]; }
  std::string Bytes(int i) {
    const ZepCobolDescriptor& d = At(i);
    return std::string(static_cast<const char*>(d.address), d.length);
  }
  void SetBytes(int i, const std::string& b) {
    std::memcpy(At(i).address, b.data(), std::min<size_t>(b.size(), At(i).length));
  }

  // Stores mantissa x 10^exponent into a numeric argument through its store converter.
  void SetValue(int i, int64_t mantissa, int exponent) {
    engine::Dope dope;
    ASSERT_TRUE(engine::DopeFromDescriptor(dope, *reinterpret_cast<engine::CobolDescriptor*>(&At(i))));
    engine::NumericAccumulator a;
    engine::NumFromInt64(a, exponent, mantissa);
    ASSERT_EQ(engine::StoreNumeric(a, dope), engine::NumericFault::kNone);
  }
  // The argument's value as mantissa at the given exponent (truncated).
  int64_t Value(int i, int exponent) {
    engine::Dope dope;
    EXPECT_TRUE(engine::DopeFromDescriptor(dope, *reinterpret_cast<engine::CobolDescriptor*>(&At(i))));
    engine::NumericAccumulator a;
    EXPECT_EQ(engine::LoadNumeric(a, dope), engine::NumericFault::kNone);
    engine::NumSetExponent(a, exponent);
    uint64_t m = 0;
    engine::NumMagnitudeU64(a, m);
    return engine::NumIsNegative(a) ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
  }

 private:
  std::list<Item> items_;
  std::vector<ZepCobolDescriptor> descriptors_;
};

// Captures the message boxes of the services.
inline std::vector<std::string>& CapturedBoxes() {
  static std::vector<std::string> boxes;
  return boxes;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedBoxes().clear();
    engine::SetBridgeMessageBox([](uint32_t, const char* caption, const char* text) {
      CapturedBoxes().push_back(std::string(caption) + "|" + text);
      return 1;
    });
    DiagnosticMode(0);
    ConversionCleanup(0, nullptr);
  }
  void TearDown() override {
    ConversionCleanup(0, nullptr);
    engine::SetBridgeMessageBox(nullptr);
  }
  // The error number of the last box ("" when none), from its "Error: 5NN" line.
  static int LastError() {
    if (CapturedBoxes().empty()) return 0;
    const std::string& t = CapturedBoxes().back();
    size_t at = t.find("Error: 5");
    return at == std::string::npos ? -1 : std::stoi(t.substr(at + 8, 2));
  }
};

}  // namespace zep::test
