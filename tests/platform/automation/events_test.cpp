// Connection points and events: a container's sink receives the control's events and writes
// through their by-reference arguments, and the control goes on with what the sink wrote.
#include <gtest/gtest.h>

#include "platform/automation/connection.h"
#include "tests/platform/automation/control_fixture.h"

namespace zep::platform::automation {
namespace {

using testing::CallMethod;
using testing::Connect;
using testing::Get;
using testing::MakeControl;
using testing::Sink;
using zep::testcontrols::kPropertiesClsid;
using zep::testcontrols::kPropertiesEventsIid;

// The three cases run in order against one control, and its caption carries over from case to
// case. "cancelled" expects "world" because the case before it stored that text and a cancelled
// change leaves the caption alone, so the cases cannot be reordered freely.
TEST(Events, SinkChangesArgumentsTheControlSees) {
  ComPtr<IDispatch> control = MakeControl(kPropertiesClsid);
  ASSERT_TRUE(control);
  ComPtr<Sink> sink(new Sink(kPropertiesEventsIid));
  // A nonzero cookie shows that the sink is connected. Without a connection no event would arrive
  // and the checks on seen would fail for the wrong reason.
  ASSERT_NE(Connect(control.get(), kPropertiesEventsIid, sink.get()), 0u);

  // `result` is what RaiseChange returns and `caption` is the property read back afterwards. Both
  // are checked because a cancelled call still reports the text it was given.
  struct Case {
    const char* what;
    std::function<void(DISPID, DISPPARAMS&)> handler;
    const char* result;
    const char* caption;
  } cases[] = {
      {"untouched", nullptr, "changed:hello", "hello"},
      {"text replaced",
       [](DISPID, DISPPARAMS& p) {
         Variant text = Variant::Utf8("world");
         EXPECT_EQ(VariantStoreByRef(p.args[1], &text), S_OK);  // the first argument is the last slot
       },
       "changed:world", "world"},
      {"cancelled",
       [](DISPID, DISPPARAMS& p) {
         // Slot 0 holds the last argument, the flag that starts as 0 in the record "1(hello,0)".
         // Writing true to it makes the control return "cancelled:hello".
         Variant yes = Variant::Bool(true);
         EXPECT_EQ(VariantStoreByRef(p.args[0], &yes), S_OK);
       },
       "cancelled:hello", "world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case has no handler. The sink still records the event, so the control goes on with
    // its own unchanged arguments.
    sink->handler = c.handler;
    // The sink is shared by the cases, so its record is emptied to let each one count exactly one
    // event.
    sink->seen.clear();
    Variant text = Variant::Utf8("hello"), result;
    ASSERT_EQ(CallMethod(control.get(), "RaiseChange", {&text}, &result), S_OK);
    EXPECT_EQ(result.Text(), c.result);
    ASSERT_EQ(sink->seen.size(), 1u);
    // The record holds the event's id and its arguments in declared order, with the values they
    // had before the handler wrote. That is why it reads "hello" even where the handler stores
    // "world".
    EXPECT_EQ(sink->seen[0], "1(hello,0)");
    Variant caption;
    ASSERT_EQ(Get(control.get(), "Caption", &caption), S_OK);
    EXPECT_EQ(caption.Text(), c.caption);
  }
}

TEST(Events, WritesOfEveryKindReachTheControl) {
  ComPtr<IDispatch> control = MakeControl(kPropertiesClsid);
  ASSERT_TRUE(control);
  ComPtr<Sink> sink(new Sink(kPropertiesEventsIid));
  Connect(control.get(), kPropertiesEventsIid, sink.get());
  // Measured(Amount As Currency, Ratio As Double, Value As Variant), all by reference.
  sink->handler = [](DISPID id, DISPPARAMS& p) {
    // A failed ASSERT inside the lambda returns from the handler only. The test body still runs on
    // and compares the result.
    ASSERT_EQ(id, 2);
    ASSERT_EQ(p.argCount, 3u);
    // Arguments lie in reverse order: Amount, declared first, is in args[2], and Value, declared
    // last, is in args[0].
    EXPECT_EQ(p.args[2].vt, VT_CY | VT_BYREF);
    EXPECT_EQ(p.args[1].vt, VT_R8 | VT_BYREF);
    EXPECT_EQ(p.args[0].vt, VT_VARIANT | VT_BYREF);
    // Currency is an integer count of ten-thousandths, so 123456 comes back as 12.3456.
    Variant amount = Variant::Currency(123456), ratio = Variant::R8(0.25), value;
    // The type tag is set by hand, since DecimalFromText is given only the decimal field and not
    // the variant around it.
    value.vt = VT_DECIMAL;
    DecimalFromText("-7.125", &value.decimal);
    EXPECT_EQ(VariantStoreByRef(p.args[2], &amount), S_OK);
    EXPECT_EQ(VariantStoreByRef(p.args[1], &ratio), S_OK);
    EXPECT_EQ(VariantStoreByRef(p.args[0], &value), S_OK);
  };
  Variant result;
  ASSERT_EQ(CallMethod(control.get(), "Measure", {}, &result), S_OK);
  // The 14 is VT_DECIMAL. The variant argument takes on the type the sink stored as well as its
  // value, while the other two slots keep their fixed types.
  EXPECT_EQ(result.Text(), "12.3456;0.25;14:-7.125");
  EXPECT_EQ(sink->seen, std::vector<std::string>{"2(0,0.5,0)"});
}

TEST(Events, ConnectionPointsAdviseAndUnadvise) {
  ComPtr<IDispatch> control = MakeControl(kPropertiesClsid);
  ASSERT_TRUE(control);
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(control->QueryInterface(IConnectionPointContainer::kIid, container.PutVoid()), S_OK);
  ComPtr<IConnectionPoint> none;
  // The control implements IDispatch but does not offer it as an event interface, so there is no
  // connection point to find.
  EXPECT_EQ(container->FindConnectionPoint(IDispatch::kIid, none.Put()), CONNECT_E_NOCONNECTION);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(kPropertiesEventsIid, point.Put()), S_OK);
  IID iid;
  ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, kPropertiesEventsIid);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(back.Put()), S_OK);
  // Going from the container to a point and back must end at the same interface pointer.
  EXPECT_EQ(back.get(), container.get());

  // A sink of another interface cannot connect.
  ComPtr<Sink> stranger(new Sink(MakeGuid("{00000000-0000-0000-0000-0000000000AB}")));
  uint32_t cookie = 0;
  // The stranger is passed as a plain IDispatch like the sinks below, so the pointer's type does
  // not tell the point which events the sink serves.
  EXPECT_EQ(point->Advise(static_cast<IDispatch*>(stranger.get()), &cookie), CONNECT_E_CANNOTCONNECT);

  ComPtr<Sink> a(new Sink(kPropertiesEventsIid)), b(new Sink(kPropertiesEventsIid));
  uint32_t ca = 0, cb = 0;
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(a.get()), &ca), S_OK);
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(b.get()), &cb), S_OK);
  // Cookies must differ, because Unadvise has nothing else to tell the two sinks apart.
  EXPECT_NE(ca, cb);
  Variant text = Variant::Utf8("x");
  CallMethod(control.get(), "RaiseChange", {&text});
  EXPECT_EQ(a->seen.size(), 1u);
  EXPECT_EQ(b->seen.size(), 1u);
  EXPECT_EQ(point->Unadvise(ca), S_OK);
  // A cookie is good for one Unadvise. The second attempt reports that no such connection exists.
  EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
  CallMethod(control.get(), "RaiseChange", {&text});
  // The second event reaches only the sink still connected: a stays at one record while b goes to
  // two.
  EXPECT_EQ(a->seen.size(), 1u);
  EXPECT_EQ(b->seen.size(), 2u);
}

TEST(Events, FrozenControlsFireNothing) {
  ComPtr<IDispatch> control = MakeControl(zep::testcontrols::kInvisibleClsid);
  ASSERT_TRUE(control);
  ComPtr<Sink> sink(new Sink(zep::testcontrols::kInvisibleEventsIid));
  Connect(control.get(), zep::testcontrols::kInvisibleEventsIid, sink.get());
  // Tick(Count) by reference: the sink doubles each count.
  sink->handler = [](DISPID, DISPPARAMS& p) {
    // The count arrives as a pointer to a 32-bit integer, so it is read through byref before the
    // doubled value is stored in the same place.
    Variant twice = Variant::I4(*static_cast<int32_t*>(p.args[0].byref) * 2);
    VariantStoreByRef(p.args[0], &twice);
  };
  Variant three = Variant::I4(3), sum;
  // An argument of 3 fires Tick with 1, 2 and 3. The control adds up what the sink left behind: 2
  // + 4 + 6 = 12.
  ASSERT_EQ(CallMethod(control.get(), "Trigger", {&three}, &sum), S_OK);
  EXPECT_EQ(sum.Text(), "12");  // (1 + 2 + 3) * 2
  ComPtr<IOleControl> ole;
  ASSERT_EQ(control->QueryInterface(IOleControl::kIid, ole.PutVoid()), S_OK);
  ole->FreezeEvents(true);
  ASSERT_EQ(CallMethod(control.get(), "Trigger", {&three}, &sum), S_OK);
  // While events are frozen the sink never sees the counts, so they are added undoubled: 1 + 2 + 3
  // = 6.
  EXPECT_EQ(sum.Text(), "6");
  ole->FreezeEvents(false);
  // The three records come from the first Trigger. This is checked after the thaw, so it also
  // shows that ticks missed while frozen are not delivered late.
  EXPECT_EQ(sink->seen.size(), 3u);
}

}  // namespace
}  // namespace zep::platform::automation
