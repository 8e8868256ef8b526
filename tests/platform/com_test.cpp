/*
 * Checks the COM layer from the bottom up: result codes and GUID texts first, then
 * reference-counted objects, the ways to pass an interface between threads, creation by class,
 * strings and per-thread initialisation. The object tests share a small class that counts its
 * living instances, and their fixture expects that count to be back at zero after each test, which
 * exposes a missing or extra Release. Order matters in what they exercise: a stream yields its
 * interface once, a cookie works until it is revoked, and a class has to be registered before it
 * can create anything.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <thread>

namespace zep::platform {
namespace {

TEST(ComResultTest, SystemErrorsMapOntoTheirResultCodes) {
  EXPECT_EQ(HresultFromWin32(5), E_ACCESSDENIED);
  EXPECT_EQ(HresultFromWin32(6), E_HANDLE);
  // Zero needs a case of its own: adding the failure bit and the facility to it would turn success
  // into an error.
  EXPECT_EQ(HresultFromWin32(0), S_OK);
  // S_FALSE is a success that is not zero, so callers have to test with Succeeded and not compare
  // with S_OK.
  EXPECT_TRUE(Succeeded(S_FALSE));
  EXPECT_TRUE(Failed(E_PENDING));
}

TEST(GuidTest, ParsesBothCasesAndFormatsInUpperCase) {
  // Being constexpr, the text is parsed at compile time, which lets the static_asserts check the
  // fields.
  constexpr Guid console = MakeGuid("{EAA47009-B611-11DB-A814-005056C00008}");
  static_assert(console.data1 == 0xEAA47009 && console.data2 == 0xB611 && console.data3 == 0x11DB);
  // The last eight bytes are taken in text order across the dash: A8 and 14 from the fourth group,
  // then the six bytes of the fifth, ending in 08.
  static_assert(console.data4[0] == 0xA8 && console.data4[7] == 0x08);
  EXPECT_EQ(ParseGuid("{eaa47009-b611-11db-a814-005056c00008}"), console);
  EXPECT_EQ(FormatGuid(console), "{EAA47009-B611-11DB-A814-005056C00008}");
  EXPECT_EQ(FormatGuid(Guid{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidTest, RefusesTextsOfAnotherShape) {
  // The moved dash, the wrong digit and the wrong closing bracket keep the correct length of 38
  // characters, so a check of the length alone would let them through.
  const char* texts[] = {
      "EAA47009-B611-11DB-A814-005056C00008",     // no braces
      "{EAA47009-B611-11DB-A814-005056C0000}",    // too short
      "{EAA47009-B611-11DB-A814-005056C000088}",  // too long
      "{EAA47009-B611-11DBA-814-005056C00008}",   // dash moved
      "{EAA4700G-B611-11DB-A814-005056C00008}",   // not hexadecimal
      "{EAA47009-B611-11DB-A814-005056C00008)",  "",
  };
  for (const char* text : texts) EXPECT_FALSE(ParseGuid(text)) << text;
}

class IFirst : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{11111111-0000-0000-0000-000000000001}");
  virtual int First() = 0;

 protected:
  // Protected and not virtual, so an object cannot be deleted through this interface; Release is
  // the only way to let go of it.
  ~IFirst() = default;
};

// Parent names the interface this one extends. Sample lists only IFirstMore and ISecond, yet has
// to answer for IFirst as well.
class IFirstMore : public IFirst {
 public:
  static constexpr Guid kIid = MakeGuid("{11111111-0000-0000-0000-000000000002}");
  using Parent = IFirst;
  virtual int More() = 0;

 protected:
  ~IFirstMore() = default;
};

class ISecond : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("{11111111-0000-0000-0000-000000000003}");
  virtual int Second() = 0;

 protected:
  ~ISecond() = default;
};

// Well formed but implemented by no class here, so a query for it fails because the interface is
// absent and not because the identifier is bad.
constexpr Guid kUnsupported = MakeGuid("{11111111-0000-0000-0000-0000000000FF}");

// Counts the objects alive, so that a missing or extra Release shows.
class Sample final : public ComObject<IFirstMore, ISecond> {
 public:
  // A plain int without locking: the tests that release objects on another thread join it before
  // they read the count.
  static inline int alive = 0;
  Sample() { ++alive; }
  ~Sample() override { --alive; }
  int First() override { return 1; }
  int More() override { return 2; }
  int Second() override { return 3; }
};

class ComObjectTest : public ::testing::Test {
 protected:
  // Runs after the locals of the test body are destroyed, so references still held by a ComPtr
  // there have already been dropped.
  void TearDown() override { EXPECT_EQ(Sample::alive, 0) << "an object was not released"; }
};

TEST_F(ComObjectTest, QueryInterfaceFindsEveryInterfaceAndOneIdentity) {
  // The pointer takes over the reference a new object starts with, so no AddRef is needed.
  ComPtr<ISecond> second(new Sample);
  ComPtr<IFirst> first;
  ComPtr<IFirstMore> more;
  ComPtr<IUnknown> unknown_a, unknown_b;
  ASSERT_EQ(second->QueryInterface(IFirst::kIid, first.PutVoid()), S_OK);  // through the parent
  ASSERT_EQ(second->QueryInterface(IFirstMore::kIid, more.PutVoid()), S_OK);
  EXPECT_EQ(first->First(), 1);
  EXPECT_EQ(more->More(), 2);
  EXPECT_EQ(second->Second(), 3);
  ASSERT_EQ(first->QueryInterface(IUnknown::kIid, unknown_a.PutVoid()), S_OK);
  ASSERT_EQ(second->QueryInterface(IUnknown::kIid, unknown_b.PutVoid()), S_OK);
  // Sample inherits IUnknown once through each interface, at different addresses. A query for
  // IUnknown must still give one pointer from either side, since comparing these is how COM tells
  // whether two interfaces belong to one object.
  EXPECT_EQ(unknown_a.get(), unknown_b.get());

  // Starts as a non-null value, so the null found afterwards must have been written by the failed
  // query.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(second->QueryInterface(kUnsupported, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(second->QueryInterface(IFirst::kIid, nullptr), E_POINTER);
  EXPECT_EQ(Sample::alive, 1);
}

TEST_F(ComObjectTest, TheLastReleaseDeletesTheObject) {
  auto* sample = new Sample;
  EXPECT_EQ(sample->AddRef(), 2u);
  EXPECT_EQ(sample->Release(), 1u);
  EXPECT_EQ(Sample::alive, 1);
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_EQ(Sample::alive, 0);
}

TEST_F(ComObjectTest, AStreamCarriesAnInterfaceToAnotherThreadOnce) {
  ComPtr<IFirst> object(new Sample);
  IStream* stream = nullptr;
  // The object is handed over as IFirst but asked for as ISecond, so marshalling has to query for
  // the interface it puts in the stream.
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(ISecond::kIid, object.get(), &stream), S_OK);
  object.Reset();  // the stream keeps the object alive
  EXPECT_EQ(Sample::alive, 1);

  int answer = 0;
  HRESULT result = E_FAIL;
  std::thread receiver([&] {
    ComPtr<ISecond> second;
    // This call also releases the stream, which is why stream is a raw pointer that is never
    // released here. The object itself dies on this thread, when second goes out of scope.
    result = CoGetInterfaceAndReleaseStream(stream, ISecond::kIid, second.PutVoid());
    if (second) answer = second->Second();
  });
  receiver.join();
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(answer, 3);
}

TEST_F(ComObjectTest, StreamFailuresStillReleaseTheStream) {
  ComPtr<IFirst> object(new Sample);
  IStream* stream = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(kUnsupported, object.get(), &stream), E_NOINTERFACE);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IFirst::kIid, nullptr, &stream), E_INVALIDARG);

  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IFirst::kIid, object.get(), &stream), S_OK);
  object.Reset();
  void* taken = nullptr;
  // A failed fetch uses up the stream as well, so the caller must not release it or try again with
  // another interface.
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, kUnsupported, &taken), E_NOINTERFACE);
  EXPECT_EQ(taken, nullptr);
  EXPECT_EQ(Sample::alive, 0);  // the stream and with it the object are gone

  // A stream of another kind is refused and released all the same.
  class ForeignStream final : public ComObject<IStream> {
   public:
    ~ForeignStream() override { ++Sample::alive; }  // marks its own release
  };
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(new ForeignStream, IFirst::kIid, &taken), E_INVALIDARG);
  EXPECT_EQ(Sample::alive, 1);
  // The foreign stream's destructor raised the count to 1 as proof that it ran; it is set back, or
  // TearDown would take it for a leaked object.
  Sample::alive = 0;
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(nullptr, IFirst::kIid, &taken), E_INVALIDARG);
}

// The global interface table: a registered interface is fetched on any thread by its cookie,
// as any of its object's interfaces, until it is revoked; the table's reference keeps the
// object alive until then.
TEST_F(ComObjectTest, GlobalInterfaceTableHoldsInterfacesByCookie) {
  IGlobalInterfaceTable* table = nullptr;
  ASSERT_EQ(CoGetGlobalInterfaceTable(&table), S_OK);
  ASSERT_NE(table, nullptr);
  uint32_t first = 0, second = 0;
  {
    // The inner scope drops the test's own reference, so afterwards only the two registrations
    // keep the object alive.
    ComPtr<IFirst> object(new Sample);
    ASSERT_EQ(table->RegisterInterfaceInGlobal(object.get(), IFirst::kIid, &first), S_OK);
    ASSERT_EQ(table->RegisterInterfaceInGlobal(object.get(), ISecond::kIid, &second), S_OK);
    uint32_t none = 7;
    EXPECT_EQ(table->RegisterInterfaceInGlobal(object.get(), kUnsupported, &none), E_NOINTERFACE);
    EXPECT_EQ(none, 0u);
  }
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(Sample::alive, 1);

  int answer = 0;
  HRESULT result = E_FAIL;
  std::thread other([&] {
    ComPtr<ISecond> fetched;
    // The cookie was registered for IFirst, but another interface of the same object can be
    // fetched with it.
    result = table->GetInterfaceFromGlobal(first, ISecond::kIid, fetched.PutVoid());
    if (fetched) answer = fetched->Second();
  });
  other.join();
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(answer, 3);

  struct Case {
    uint32_t cookie;
    IID iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {second, IFirst::kIid, S_OK}, {first, kUnsupported, E_NOINTERFACE}, {first + second + 100, IFirst::kIid, E_INVALIDARG},
      {0, IFirst::kIid, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    void* fetched = reinterpret_cast<void*>(1);
    EXPECT_EQ(table->GetInterfaceFromGlobal(c.cookie, c.iid, &fetched), c.expected) << c.cookie;
    // A successful fetch hands the caller a reference of its own, which has to be released or the
    // object would outlive both revocations.
    if (fetched) static_cast<IUnknown*>(fetched)->Release();
    EXPECT_EQ(c.expected == S_OK, fetched != nullptr);
  }
  EXPECT_EQ(table->GetInterfaceFromGlobal(first, IFirst::kIid, nullptr), E_INVALIDARG);
  uint32_t refused = 7;
  EXPECT_EQ(table->RegisterInterfaceInGlobal(nullptr, IFirst::kIid, &refused), E_INVALIDARG);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(table->RegisterInterfaceInGlobal(nullptr, IFirst::kIid, nullptr), E_INVALIDARG);

  // Two registrations of one object are independent: this cookie becomes invalid, while the first
  // still holds the object.
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(second), S_OK);
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(second), E_INVALIDARG);
  EXPECT_EQ(Sample::alive, 1);
  void* gone = nullptr;
  EXPECT_EQ(table->GetInterfaceFromGlobal(second, IFirst::kIid, &gone), E_INVALIDARG);
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(first), S_OK);  // the last reference: the object goes
  EXPECT_EQ(Sample::alive, 0);
}

TEST_F(ComObjectTest, ClassTableCreatesByClsidAndProgId) {
  constexpr CLSID kClsid = MakeGuid("{22222222-0000-0000-0000-000000000001}");
  // The cast to IFirst picks one of the two IUnknown bases; a direct conversion from Sample would
  // be ambiguous.
  IClassFactory* factory = MakeClassFactory([]() -> IUnknown* { return static_cast<IFirst*>(new Sample); });
  ASSERT_EQ(CoRegisterClass(kClsid, "Zep.Sample", factory), S_OK);
  EXPECT_EQ(CoRegisterClass(kClsid, "Zep.Other", factory), E_INVALIDARG);
  // A new class identifier, but a name that differs from the registered one only in case, so names
  // are unique regardless of case.
  EXPECT_EQ(CoRegisterClass(MakeGuid("{22222222-0000-0000-0000-000000000002}"), "ZEP.SAMPLE", factory), E_INVALIDARG);
  factory->Release();  // the table keeps its own reference

  CLSID found;
  EXPECT_EQ(CLSIDFromProgID("zep.sample", &found), S_OK);
  EXPECT_EQ(found, kClsid);
  EXPECT_EQ(CLSIDFromString("{22222222-0000-0000-0000-000000000001}", &found), S_OK);
  EXPECT_EQ(found, kClsid);
  // A text that is not a GUID is looked up as a registered name.
  EXPECT_EQ(CLSIDFromString("Zep.Sample", &found), S_OK);
  EXPECT_EQ(CLSIDFromString("Zep.Unknown", &found), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString("{2222}", &found), CO_E_CLASSSTRING);

  ComPtr<ISecond> second;
  ASSERT_EQ(CoCreateInstance(kClsid, nullptr, 1, ISecond::kIid, second.PutVoid()), S_OK);
  EXPECT_EQ(second->Second(), 3);
  EXPECT_EQ(Sample::alive, 1);
  void* object = nullptr;
  // A non-null outer object asks for aggregation, which this factory refuses.
  EXPECT_EQ(CoCreateInstance(kClsid, second.get(), 1, ISecond::kIid, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(kClsid, nullptr, 1, kUnsupported, &object), E_NOINTERFACE);
  EXPECT_EQ(Sample::alive, 1);  // the refused object was not kept
  second.Reset();

  ASSERT_EQ(CoRevokeClass(kClsid), S_OK);
  EXPECT_EQ(CoCreateInstance(kClsid, nullptr, 1, ISecond::kIid, &object), REGDB_E_CLASSNOTREG);
  // Revoking the class removes its name along with its identifier.
  EXPECT_EQ(CLSIDFromProgID("Zep.Sample", &found), CO_E_CLASSSTRING);
  EXPECT_EQ(CoRevokeClass(kClsid), E_INVALIDARG);
}

TEST(BstrTest, LengthsCountBytesAndNullIsEmpty) {
  BSTR text = SysAllocString("abc");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_STREQ(text, "abc");
  SysFreeString(text);

  // The explicit length keeps the NULs inside the text; measuring up to the first NUL would give 1
  // instead of 4.
  BSTR with_nul = SysAllocStringByteLen("a\0b\0", 4);
  EXPECT_EQ(SysStringByteLen(with_nul), 4u);
  EXPECT_EQ(std::string(with_nul, 4), std::string("a\0b\0", 4));
  EXPECT_EQ(with_nul[4], '\0');
  SysFreeString(with_nul);

  BSTR zeros = SysAllocStringLen(nullptr, 3);
  EXPECT_EQ(std::string(zeros, 3), std::string(3, '\0'));
  SysFreeString(zeros);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(OleInitializeTest, FirstCallOfAThreadIsOkLaterOnesFalse) {
  // The state belongs to a thread, so a new thread gives a known start whatever the test runner's
  // thread has done.
  std::thread([] {
    EXPECT_EQ(OleInitialize(), S_OK);
    EXPECT_EQ(OleInitialize(), S_FALSE);
    // The call that returned S_FALSE counts too. Both have to be undone before the next
    // OleInitialize is a first one again and returns S_OK.
    OleUninitialize();
    OleUninitialize();
    EXPECT_EQ(OleInitialize(), S_OK);
    OleUninitialize();
  }).join();
}

}  // namespace
}  // namespace zep::platform
