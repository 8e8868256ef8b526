// The hand-off of an ActiveX event's arguments as a program works it: GetMessage delivers the
// key, BindEventArgs reads the arguments once, UnBindEventArgs writes them through their
// references by type and releases the control that waits, whatever else goes wrong. The
// event here is one a held control would post: its own argument block and a release event.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/automation/variant.h"
#include "tests/windowing/gui_thread.h"
#include "windowing/activex.h"

namespace zep::kaz {
namespace {

using testing::BoxRecorder;
using testing::GuiThread;
using testing::Item;
namespace ax = platform::automation;

// The arguments of an event (Count As Long, Value As Variant), both by reference, as the
// control holds them while it waits: args[0] is the last parameter.
struct HeldEvent {
  int32_t count = 5;
  ax::Variant value;
  ax::VARIANT args[2];
  ax::DISPPARAMS block{args, nullptr, 2, 0};
  std::shared_ptr<platform::Event> release = std::make_shared<platform::Event>(true, false);
  uint32_t key = 0;

  HeldEvent() {
    value = ax::Variant::Utf8("first");
    args[1] = ax::Variant::Ref(ax::VT_I4, &count);
    args[0] = ax::Variant::Ref(ax::VT_VARIANT, &value);
  }
  // Queued and delivered by GetMessage (on the GUI thread).
  void Deliver() {
    ActiveXEventRecord record;
    record.dispId = 7;
    record.arguments = &block;
    record.release = release;
    key = AddEventInfo(record);
    DeliveredKey() = key;
  }
  bool Released() const { return platform::WaitForSingleObject(*release, 0) == platform::kWaitObject0; }
};

// A numeric key item as the program passes it.
std::string Digits(uint32_t v, int width) {
  std::string s = std::to_string(v);
  return std::string(static_cast<size_t>(width) - s.size(), '0') + s;
}

// A GUI thread with one held event delivered, whose calls report their result and the boxes
// they showed.
struct HandOff {
  BoxRecorder boxes;
  GuiThread gui{""};
  HeldEvent e;
  Item status{4, 1, 4}, key{4, 1, 4};

  HandOff() {
    gui.OnGui([&] { e.Deliver(); });
    key.bytes = Digits(e.key, 4);
  }
  // Calls the entry with status and key first, then the given pairs.
  int32_t Call(const char* entry, std::vector<Descriptor> pairs, std::vector<std::string>* seen) {
    pairs.insert(pairs.begin(), {Descriptor{}, status.Bind(), key.Bind()});
    auto call = gui.Post(entry, pairs);
    GuiThread::Wait(*call);
    *seen = boxes.Take();
    return call->block.result;
  }
};

TEST(ActiveXHandOff, BindReadsOnceAndUnbindWritesThroughTheReferencesAndReleases) {
  HandOff h;
  ASSERT_EQ(h.gui.initResult(), 0);
  HeldEvent& e = h.e;
  Item count(4, 1, 4), value(10, 16), option(1, 1, 1), flag(1, 1, 1);
  option.bytes = "0";
  std::vector<std::string> seen;
  // Five arguments for an event of two parameters: the count box asks for six.
  EXPECT_EQ(h.Call("KF0CB", {count.Bind(), option.Bind(), value.Bind()}, &seen), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("6 arguments needed"), std::string::npos) << seen[0];
  // The delivered key was taken by that call: binding again is refused, the hand-off stays.
  std::vector<Descriptor> six{count.Bind(), option.Bind(), value.Bind(), option.Bind()};
  EXPECT_EQ(h.Call("KF0CB", six, &seen), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("AXBindEventArgs was called with no ActiveX event pending"), std::string::npos);
  h.gui.OnGui([&] { DeliveredKey() = e.key; });  // as the next delivery would leave it
  EXPECT_EQ(h.Call("KF0CB", six, &seen), 0);
  EXPECT_EQ(h.status.bytes, "0000");  // held: the not-held mark is 0
  EXPECT_EQ(count.bytes, "0005");     // pair 1 is the first parameter
  EXPECT_EQ(value.bytes, "first     ");
  EXPECT_FALSE(e.Released());

  // Unbind: the count through its 32-bit reference, the number into the VARIANT as a decimal.
  count.bytes = "0042";
  Item number(4, 1, 4);
  number.bytes = "0123";
  flag.bytes = "1";
  std::vector<Descriptor> unbind{count.Bind(), flag.Bind(), number.Bind(), flag.Bind()};
  EXPECT_EQ(h.Call("KF0CC", unbind, &seen), 0);
  EXPECT_TRUE(e.Released());
  EXPECT_EQ(e.count, 42);
  EXPECT_EQ(e.value.vt, ax::VT_DECIMAL);
  EXPECT_EQ(ax::DecimalText(e.value.decimal), "123");
  EXPECT_TRUE(seen.empty());
  // Once ended, the key names no hand-off.
  EXPECT_EQ(h.Call("KF0CC", unbind, &seen), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("AXUnBindEventArgs was called with no ActiveX event pending"), std::string::npos);
}

TEST(ActiveXHandOff, AFailedUnbindStillReleasesTheWaitingControl) {
  struct Case {
    const char* what;
    bool textForVariant;  // a text for the VARIANT argument (else too few arguments)
    const char* box;
  } cases[] = {
      {"too few arguments", false, "6 arguments needed"},
      {"a text for a VARIANT by reference", true,
       "Could not store event output argument (unsupported type) in AxUnBindEventArg"},
  };
  for (const Case& c : cases) {
    HandOff h;
    ASSERT_EQ(h.gui.initResult(), 0);
    Item count(4, 1, 4), text(10, 16), flag(1, 1, 1), keep(1, 1, 1);
    count.bytes = "0009";
    text.bytes = "WORDS     ";
    flag.bytes = "1";
    keep.bytes = "0";
    std::vector<Descriptor> pairs{count.Bind(), keep.Bind(), text.Bind()};
    if (c.textForVariant) pairs.push_back(flag.Bind());
    std::vector<std::string> seen;
    EXPECT_EQ(h.Call("KF0CC", pairs, &seen), 1) << c.what;
    ASSERT_EQ(seen.size(), 1u) << c.what;
    EXPECT_NE(seen[0].find(c.box), std::string::npos) << seen[0];
    EXPECT_TRUE(h.e.Released()) << c.what;  // no control waits for ever
    EXPECT_EQ(h.e.count, 5) << c.what;      // the pair with store flag 0 is left alone
    EXPECT_EQ(h.e.value.Text(), "first") << c.what;
  }
}

}  // namespace
}  // namespace zep::kaz
