// Memory streams and control persistence: what a container writes to a properties file comes
// from a control's Save into an empty memory stream and goes back with Load.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/automation/persist.h"
#include "tests/platform/automation/control_fixture.h"

namespace zep::platform::automation {
namespace {

using testing::Get;
using testing::MakeControl;
using testing::Put;
using zep::testcontrols::kFrameClsid;
using zep::testcontrols::kPropertiesClsid;

// Reads at most n bytes from the stream's current position and shrinks the string to what arrived.
// Callers can ask for more than is left and compare the result exactly.
std::string ReadAll(IStream* s, uint32_t n) {
  std::string out(n, '\0');
  uint32_t got = 0;
  EXPECT_EQ(s->Read(out.data(), n, &got), S_OK);
  out.resize(got);
  return out;
}

TEST(MemoryStream, GrowsSeeksAndReads) {
  ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, true, s.Put()), S_OK);
  uint32_t done = 0;
  ASSERT_EQ(s->Write("hello", 5, &done), S_OK);
  EXPECT_EQ(done, 5u);
  uint64_t position = 0;
  // Seeking by zero from the current position moves nothing and reports where the stream stands.
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 5u);
  // Writing past the end leaves zeros in the gap.
  ASSERT_EQ(s->Seek(3, STREAM_SEEK_END, nullptr), S_OK);
  ASSERT_EQ(s->Write("!", 1, &done), S_OK);
  uint64_t size = 0;
  ASSERT_EQ(s->Stat(&size), S_OK);
  // Five bytes of "hello", a gap of three and one "!" make 9.
  EXPECT_EQ(size, 9u);
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  // The expected string is built with its length, because a plain literal would end at the first
  // zero in the gap.
  EXPECT_EQ(ReadAll(s.get(), 100), std::string("hello\0\0\0!", 9));  // a read at the end is short, not a failure
  EXPECT_EQ(ReadAll(s.get(), 10), "");
  // The reads left the position at 9, so ten back would fall before the start.
  EXPECT_EQ(s->Seek(-10, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  // 7 is none of the three seek origins.
  EXPECT_EQ(s->Seek(0, 7, nullptr), STG_E_INVALIDFUNCTION);
  // A clone shares the bytes and has its own position.
  ASSERT_EQ(s->Seek(1, STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IStream> clone;
  ASSERT_EQ(s->Clone(clone.Put()), S_OK);
  // The clone starts where the original stood, at 1. Its read of four bytes does not move the
  // original, which still gives "e" next.
  EXPECT_EQ(ReadAll(clone.get(), 4), "ello");
  EXPECT_EQ(ReadAll(s.get(), 1), "e");
  ASSERT_EQ(s->SetSize(2), S_OK);
  ASSERT_EQ(clone->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  // The size was cut to 2 through the original, and the clone sees the cut because the bytes are
  // shared.
  EXPECT_EQ(ReadAll(clone.get(), 9), "he");
  // Only memory of the stream's own.
  int block = 0;
  ComPtr<IStream> refused;
  // A caller's own memory block is refused. Only null, which makes the stream allocate for itself,
  // is accepted.
  EXPECT_EQ(CreateStreamOnHGlobal(&block, true, refused.Put()), E_INVALIDARG);
}

TEST(MemoryStream, CopiesToAnotherStream) {
  ComPtr<IStream> from, to;
  ASSERT_EQ(CreateStreamOnBytes(std::vector<uint8_t>(10000, 7), from.Put()), S_OK);
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, true, to.Put()), S_OK);
  uint64_t read = 0, written = 0;
  // The source has 10000 bytes, so the copy stops at the requested 9000 and not at the end of the
  // stream.
  ASSERT_EQ(from->CopyTo(to.get(), 9000, &read, &written), S_OK);
  EXPECT_EQ(read, 9000u);
  EXPECT_EQ(written, 9000u);
  std::vector<uint8_t> bytes;
  // The copy left the target's position at its end, yet StreamBytes still returns the whole
  // contents.
  ASSERT_TRUE(StreamBytes(to.get(), &bytes));
  EXPECT_EQ(bytes, std::vector<uint8_t>(9000, 7));
}

// Saves a control into an empty memory stream, as a container saves it into a properties file.
std::vector<uint8_t> Saved(IDispatch* control) {
  ComPtr<IPersistStreamInit> persist;
  EXPECT_EQ(control->QueryInterface(IPersistStreamInit::kIid, persist.PutVoid()), S_OK);
  ComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, true, s.Put());
  // Passing true clears the control's dirty flag. The round-trip test relies on this when it
  // checks IsDirty after saving.
  EXPECT_EQ(persist->Save(s.get(), true), S_OK);
  std::vector<uint8_t> bytes;
  StreamBytes(s.get(), &bytes);
  return bytes;
}

// Returns Load's own result instead of checking it, because one test expects success and the other
// a refusal.
HRESULT Loaded(IDispatch* control, const std::vector<uint8_t>& bytes) {
  ComPtr<IPersistStream> persist;  // the older interface reads the same state
  EXPECT_EQ(control->QueryInterface(IPersistStream::kIid, persist.PutVoid()), S_OK);
  ComPtr<IStream> s;
  CreateStreamOnBytes(bytes, s.Put());
  return persist->Load(s.get());
}

TEST(Persistence, RoundTripsEveryProperty) {
  ComPtr<IDispatch> first = MakeControl(kPropertiesClsid);
  ASSERT_TRUE(first);
  // `text` is how the value reads once loaded. Currency counts ten-thousandths, so -12345 is
  // "-1.2345"; the .5 in the date is noon; and 0x123456 is 1193046 in decimal.
  struct Value {
    const char* name;
    Variant value;
    const char* text;
  } values[] = {
      {"Caption", Variant::Utf8("Saved \xE2\x82\xAC"), "Saved \xE2\x82\xAC"},
      {"Count", Variant::I4(-77), "-77"},
      {"Ratio", Variant::R8(0.125), "0.125"},
      {"Amount", Variant::Currency(-12345), "-1.2345"},
      {"Enabled", Variant::Bool(false), "0"},
      {"Born", Variant::Date(46374.5), "12/18/2026 12:00:00"},
      {"BackColor", Variant::I4(0x123456), "1193046"},
  };
  for (auto& v : values) ASSERT_EQ(Put(first.get(), v.name, v.value), S_OK) << v.name;
  // Long items make the state longer than 512 bytes, several chunks of a properties file.
  DISPID item;
  // The id found on the first control is also used on the second. That works because both are of
  // the same class.
  ASSERT_EQ(MemberId(first.get(), "Item", &item), S_OK);
  for (int i = 0; i < 10; ++i) {
    // Item i is one letter repeated 100 times, starting from "a" for item 0. Item 9 is therefore
    // all "j", which is what the check at the end expects.
    Variant index = Variant::I4(i), text = Variant::Utf8(std::string(100, static_cast<char>('a' + i)));
    ASSERT_EQ(CallMember(first.get(), item, DISPATCH_PROPERTYPUT, {&index, &text}), S_OK);
  }
  ComPtr<IPersistStreamInit> dirty;
  first->QueryInterface(IPersistStreamInit::kIid, dirty.PutVoid());
  // The puts above must have marked the control as changed. Saving then clears the mark, and
  // IsDirty answers S_FALSE.
  EXPECT_EQ(dirty->IsDirty(), S_OK);
  std::vector<uint8_t> state = Saved(first.get());
  // The ten items alone hold 10 * 100 = 1000 characters, and names and other values come on top.
  EXPECT_GT(state.size(), 1000u);
  EXPECT_EQ(dirty->IsDirty(), S_FALSE);

  ComPtr<IDispatch> second = MakeControl(kPropertiesClsid);
  ASSERT_EQ(Loaded(second.get(), state), S_OK);
  for (auto& v : values) {
    Variant now;
    ASSERT_EQ(Get(second.get(), v.name, &now), S_OK);
    EXPECT_EQ(now.Text(), v.text) << v.name;
  }
  Variant index = Variant::I4(9), text;
  ASSERT_EQ(CallMember(second.get(), item, DISPATCH_PROPERTYGET, {&index}, &text), S_OK);
  EXPECT_EQ(text.Text(), std::string(100, 'j'));
}

TEST(Persistence, RefusesStateThatIsNotItsOwn) {
  ComPtr<IDispatch> props = MakeControl(kPropertiesClsid);
  ComPtr<IDispatch> frame = MakeControl(kFrameClsid);
  ASSERT_TRUE(props && frame);
  ASSERT_EQ(Put(props.get(), "Caption", Variant::Utf8("mine")), S_OK);
  // A valid state is the base for the damaged copies, so each differs from a loadable one in a
  // single respect.
  std::vector<uint8_t> good = Saved(props.get());

  // Cutting three bytes makes the data end in the middle of what it announced.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
  std::vector<uint8_t> longName = good;
  longName[8] = 0xFF;  // the first name's length now runs past the end
  longName[9] = 0xFF;
  std::vector<uint8_t> manyValues = good;
  // All four bytes of the count become 0xFF, which announces 4294967295 values, far more than the
  // remaining bytes can hold.
  manyValues[4] = manyValues[5] = manyValues[6] = manyValues[7] = 0xFF;
  struct Bad {
    const char* what;
    IDispatch* control;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", props.get(), {}},
      {"not a property list", props.get(), {'J', 'U', 'N', 'K', 0, 0, 0, 0}},
      {"truncated", props.get(), truncated},
      {"a length past the end", props.get(), longName},
      {"a count past the end", props.get(), manyValues},
      {"another control's state", props.get(), Saved(frame.get())},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each state is loaded into the same control, so it has to stay usable after every refusal for
    // the next case to mean anything.
    EXPECT_TRUE(Failed(Loaded(c.control, c.bytes)));
    Variant caption;
    ASSERT_EQ(Get(props.get(), "Caption", &caption), S_OK);
    EXPECT_EQ(caption.Text(), "mine");  // unchanged
  }
}

}  // namespace
}  // namespace zep::platform::automation
