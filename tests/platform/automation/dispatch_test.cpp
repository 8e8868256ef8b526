// Calls by name on the properties test control, and its type information walked as a
// container looks a method up: class, default interface, function descriptions.
#include <gtest/gtest.h>

#include <functional>

#include "platform/automation/dispatch.h"
#include "tests/platform/automation/control_fixture.h"

namespace zep::platform::automation {
namespace {

using testing::Get;
using testing::MakeControl;
using testing::Put;
using testing::CallMethod;
using zep::testcontrols::kPropertiesClsid;
using zep::testcontrols::kPropertiesEventsIid;

// The first function description of the default interface with the name and kind, or null;
// found as a container finds a method: class info, implemented interfaces whose flags masked
// with 7 are IMPLTYPEFLAG_FDEFAULT, then their functions.
struct Described {
  // Declared with the description because the description has to be given back to the interface
  // that supplied it.
  ComPtr<ITypeInfo> face;
  FUNCDESC* desc = nullptr;
  ~Described() {
    // The destructor body runs before the members are destroyed, so face is still held here.
    // Nothing is released when no function was found.
    if (desc) face->ReleaseFuncDesc(desc);
  }
};

// Returns nothing, since the ASSERT macros leave a function with a bare return. A failure inside
// therefore does not stop the caller, which must check out->desc itself.
void FindFunction(IDispatch* control, DISPID id, INVOKEKIND kind, Described* out) {
  ComPtr<IProvideClassInfo> provider;
  ASSERT_EQ(control->QueryInterface(IProvideClassInfo::kIid, provider.PutVoid()), S_OK);
  ComPtr<ITypeInfo> cls;
  ASSERT_EQ(provider->GetClassInfo(cls.Put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typeKind, TKIND_COCLASS);
  EXPECT_EQ(attr->guid, kPropertiesClsid);
  // Copied out because attr may not be read once it has been released on the next line.
  uint16_t faces = attr->implTypeCount;
  cls->ReleaseTypeAttr(attr);
  // The control's own interface and its event interface.
  ASSERT_EQ(faces, 2);
  int defaults = 0;
  for (uint32_t i = 0; i < faces; ++i) {
    int32_t flags = 0;
    ASSERT_EQ(cls->GetImplTypeFlags(i, &flags), S_OK);
    // The event interface carries the default flag 1 and the source flag 2, so its masked value is
    // 3 and it is passed over; testing the default bit alone would accept both.
    if ((flags & 7) != IMPLTYPEFLAG_FDEFAULT) continue;  // the event interface is a source
    ++defaults;
    HREFTYPE ref;
    ASSERT_EQ(cls->GetRefTypeOfImplType(i, &ref), S_OK);
    // A reference handle stands between the class and the interface, so two calls are needed to
    // reach the interface's description.
    ASSERT_EQ(cls->GetRefTypeInfo(ref, out->face.Put()), S_OK);
    TYPEATTR* faceAttr = nullptr;
    ASSERT_EQ(out->face->GetTypeAttr(&faceAttr), S_OK);
    EXPECT_EQ(faceAttr->typeKind, TKIND_DISPATCH);
    uint16_t count = faceAttr->funcCount;
    out->face->ReleaseTypeAttr(faceAttr);
    for (uint32_t f = 0; f < count; ++f) {
      FUNCDESC* d = nullptr;
      ASSERT_EQ(out->face->GetFuncDesc(f, &d), S_OK);
      // The id alone is not enough: a property that can be read and written has two descriptions
      // with the same id, told apart by their kind.
      if (d->memberId == id && d->invokeKind == kind && d->funcKind == FUNC_DISPATCH) {
        // The description now belongs to out, which releases it later; the ones that do not match
        // are released in the loop.
        out->desc = d;
        return;
      }
      out->face->ReleaseFuncDesc(d);
    }
  }
  // Reached when no function matched. It separates a missing or doubled default interface from a
  // missing member, which the caller notices by the null description.
  EXPECT_EQ(defaults, 1);
}

// Looks up a member by name, then compares its description with what the control's table declares.
// The rows cover by-value, by-reference, optional and hidden members, and both sides of a
// property.
TEST(TypeInformation, DescribesMethodsAsDeclared) {
  ComPtr<IDispatch> control = MakeControl(kPropertiesClsid);
  ASSERT_TRUE(control);
  struct Expect {
    const char* name;
    INVOKEKIND kind;
    int params;
    int optional;
    VARTYPE first;         // the first parameter's type as described
    VARTYPE firstPointee;  // for VT_PTR
    uint16_t firstFlags;
    VARTYPE result;
    uint16_t funcFlags;
  } cases[] = {
      {"Add", INVOKE_FUNC, 2, 1, VT_I4, 0, PARAMFLAG_FIN, VT_I4, 0},
      {"Double", INVOKE_FUNC, 1, 0, VT_PTR, VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOUT, VT_VOID, 0},
      {"Describe", INVOKE_FUNC, 1, 0, VT_VARIANT, 0, PARAMFLAG_FIN, VT_BSTR, 0},
      {"Stretch", INVOKE_FUNC, 2, 1, VT_PTR, VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOUT, VT_I4, 0},
      {"Secret", INVOKE_FUNC, 0, 0, 0, 0, 0, VT_I4, FUNCFLAG_FHIDDEN},
      {"Caption", INVOKE_PROPERTYGET, 0, 0, 0, 0, 0, VT_BSTR, 0},
      {"Caption", INVOKE_PROPERTYPUT, 1, 0, VT_BSTR, 0, PARAMFLAG_FIN, VT_VOID, 0},
      {"Item", INVOKE_PROPERTYPUT, 2, 0, VT_I4, 0, PARAMFLAG_FIN, VT_VOID, 0},
  };
  // A put counts its value as a parameter: Caption has one, and Item has two, the index and then
  // the value.
  for (const Expect& e : cases) {
    SCOPED_TRACE(std::string(e.name) + " kind " + std::to_string(e.kind));
    DISPID id;
    ASSERT_EQ(MemberId(control.get(), e.name, &id), S_OK);
    // Made anew for each row, so its description is released before the next lookup.
    Described found;
    FindFunction(control.get(), id, e.kind, &found);
    ASSERT_NE(found.desc, nullptr);
    EXPECT_EQ(found.desc->paramCount, e.params);
    EXPECT_EQ(found.desc->optionalParamCount, e.optional);
    EXPECT_EQ(found.desc->result.tdesc.vt, e.result);
    EXPECT_EQ(found.desc->funcFlags, e.funcFlags);
    if (e.params > 0) {
      const ELEMDESC& first = found.desc->params[0];
      EXPECT_EQ(first.tdesc.vt, e.first);
      // A by-reference parameter is described as a pointer to the declared type: for Double it is
      // VT_PTR with VT_I4 behind it.
      if (e.first == VT_PTR) {
        ASSERT_NE(first.tdesc.pointee, nullptr);
        EXPECT_EQ(first.tdesc.pointee->vt, e.firstPointee);
      }
      EXPECT_EQ(first.paramdesc.flags, e.firstFlags);
    }
    // In the rows with an optional parameter it is the last one, so for Add this looks at index 1.
    // The mask ignores the other flags on that parameter.
    if (e.optional) {
      EXPECT_EQ(found.desc->params[e.params - 1].paramdesc.flags & PARAMFLAG_FOPT, PARAMFLAG_FOPT);
    }
  }
}

TEST(TypeInformation, NamesMembersAndParameters) {
  ComPtr<IDispatch> control = MakeControl(kPropertiesClsid);
  ASSERT_TRUE(control);
  // Names compare without regard to case; parameter names give their indexes.
  BSTR names[3] = {BstrFromUtf8("aDD"), BstrFromUtf8("second"), BstrFromUtf8("nothing")};
  DISPID ids[3];
  // One unknown name fails the whole call, yet the ids of the names that were found are still
  // filled in.
  EXPECT_EQ(control->GetIDsOfNames(Guid{}, names, 3, LOCALE_SYSTEM_DEFAULT, ids), DISP_E_UNKNOWNNAME);
  // The number given to Add in the control; the parameter index that follows counts from 0, so
  // Second is 1.
  EXPECT_EQ(ids[0], 20);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
  BSTR unknown = BstrFromUtf8("NoSuchMember");
  // Starts at 0 so that the check below proves the call wrote DISPID_UNKNOWN.
  DISPID id = 0;
  EXPECT_EQ(control->GetIDsOfNames(Guid{}, &unknown, 1, LOCALE_SYSTEM_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  for (BSTR n : names) SysFreeString(n);
  SysFreeString(unknown);

  ComPtr<ITypeInfo> face;
  ASSERT_EQ(control->GetTypeInfo(0, LOCALE_SYSTEM_DEFAULT, face.Put()), S_OK);
  // There is room for one name more than Add has, so the count shows where the list ends: the
  // member's name, then its parameters in order.
  BSTR got[4] = {};
  uint32_t count = 0;
  ASSERT_EQ(face->GetNames(20, got, 4, &count), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(Utf8FromBstr(got[0]), "Add");
  EXPECT_EQ(Utf8FromBstr(got[1]), "First");
  EXPECT_EQ(Utf8FromBstr(got[2]), "Second");
  // The returned strings belong to the caller; the slot past count was not filled.
  for (uint32_t i = 0; i < count; ++i) SysFreeString(got[i]);
}

// One call of the table: arguments first to last, and what comes back.
struct CallCase {
  const char* what;
  const char* member;
  uint16_t flags;
  // A function and not a ready list, so the arguments are built when their row runs.
  std::function<std::vector<Variant>()> arguments;
  HRESULT result;
  const char* value;  // the result as text ("" when none is checked)
  // The position in the reversed argument block; compared just for the error codes that name an
  // argument.
  uint32_t argumentError = 0;
};

// Runs the table against one control, calling Invoke directly so that the block's order and the
// reported argument position are under the test's own control.
TEST(Invoke, MapsArgumentsAsStandardDispatchDoes) {
  ComPtr<IDispatch> control = MakeControl(kPropertiesClsid);
  ASSERT_TRUE(control);
  auto I4 = [](int32_t v) { return Variant::I4(v); };
  auto Text = [](const char* t) { return Variant::Utf8(t); };
  // The standard marker for an argument left out: an error value holding DISP_E_PARAMNOTFOUND.
  auto Omitted = [] { return Variant::Error(DISP_E_PARAMNOTFOUND); };
  const CallCase cases[] = {
      {"both arguments", "Add", DISPATCH_METHOD, [&] { return std::vector<Variant>{I4(2), I4(3)}; }, S_OK, "5"},
      {"optional left out", "Add", DISPATCH_METHOD, [&] { return std::vector<Variant>{I4(2)}; }, S_OK, "2"},
      {"optional passed as omitted", "Add", DISPATCH_METHOD, [&] { return std::vector<Variant>{I4(2), Omitted()}; },
       S_OK, "2"},
      {"required passed as omitted", "Add", DISPATCH_METHOD, [&] { return std::vector<Variant>{Omitted(), I4(2)}; },
       DISP_E_PARAMNOTOPTIONAL, "", 1},
      {"no arguments", "Add", DISPATCH_METHOD, [] { return std::vector<Variant>{}; }, DISP_E_BADPARAMCOUNT, ""},
      {"too many", "Add", DISPATCH_METHOD, [&] { return std::vector<Variant>{I4(1), I4(2), I4(3)}; },
       DISP_E_BADPARAMCOUNT, ""},
      {"texts converted", "Add", DISPATCH_METHOD, [&] { return std::vector<Variant>{Text("7"), Text("8")}; }, S_OK,
       "15"},
      // argumentError counts in the block, last argument first: the first of two is 1.
      {"a text that is no number", "Add", DISPATCH_METHOD, [&] { return std::vector<Variant>{Text("x"), I4(1)}; },
       DISP_E_TYPEMISMATCH, "", 1},
      {"a number too large", "Add", DISPATCH_METHOD, [&] { return std::vector<Variant>{I4(1), Text("9999999999")}; },
       DISP_E_OVERFLOW, "", 0},
      {"a VARIANT parameter takes a decimal", "Describe", DISPATCH_METHOD,
       [] {
         Variant d;
         d.vt = VT_DECIMAL;
         DecimalFromText("-12.50", &d.decimal);
         return std::vector<Variant>{d};
       },
       S_OK, "14:-12.5"},
      {"a VARIANT parameter takes a text", "Describe", DISPATCH_METHOD, [&] { return std::vector<Variant>{Text("x")}; },
       S_OK, "8:x"},
      {"a by-reference parameter refuses a value", "Double", DISPATCH_METHOD, [&] { return std::vector<Variant>{I4(5)}; },
       DISP_E_TYPEMISMATCH, "", 0},
      {"a property get", "Ratio", DISPATCH_PROPERTYGET, [] { return std::vector<Variant>{}; }, S_OK, "0.5"},
      {"a property read as a method", "Ratio", DISPATCH_METHOD, [] { return std::vector<Variant>{}; }, S_OK, "0.5"},
      {"a method called as a property put", "Add", DISPATCH_PROPERTYPUT, [&] { return std::vector<Variant>{I4(1)}; },
       DISP_E_MEMBERNOTFOUND, ""},
      {"a hidden method still runs", "Secret", DISPATCH_METHOD, [] { return std::vector<Variant>{}; }, S_OK, "42"},
      {"an index out of range", "Item", DISPATCH_PROPERTYGET, [&] { return std::vector<Variant>{I4(10)}; },
       DISP_E_BADINDEX, ""},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Must stay alive until the call is over, as the pointers below refer to its elements.
    std::vector<Variant> arguments = c.arguments();
    std::vector<const VARIANT*> pointers;
    for (auto& a : arguments) pointers.push_back(&a);
    DISPID id;
    ASSERT_EQ(MemberId(control.get(), c.member, &id), S_OK);
    std::vector<VARIANT> slots(pointers.size());
    // The block holds the last argument first: for Add(2, 3) the slots become 3, 2.
    for (size_t i = 0; i < pointers.size(); ++i) slots[pointers.size() - 1 - i] = *pointers[i];
    DISPPARAMS parameters;
    parameters.args = slots.data();
    parameters.argCount = static_cast<uint32_t>(slots.size());
    Variant result;
    // A value no row expects, so a call that fails to report a position is not taken for one that
    // reports 0.
    uint32_t argumentError = 99;
    EXPECT_EQ(control->Invoke(id, Guid{}, LOCALE_SYSTEM_DEFAULT, c.flags, &parameters, &result, nullptr, &argumentError),
              c.result);
    // An empty expected text means the result is not compared.
    if (*c.value) {
      EXPECT_EQ(result.Text(), c.value);
    }
    // The position has a meaning only when one argument is at fault; a wrong count or an unknown
    // member concerns none. For Add("x", 1) the text sits in slot 1, so 1 is expected.
    if (c.result == DISP_E_TYPEMISMATCH || c.result == DISP_E_OVERFLOW || c.result == DISP_E_PARAMNOTOPTIONAL) {
      EXPECT_EQ(argumentError, c.argumentError);
    }
  }
}

TEST(Invoke, TakesNamedArguments) {
  ComPtr<IDispatch> control = MakeControl(kPropertiesClsid);
  ASSERT_TRUE(control);
  // Add(Second := 40, First := 2): named arguments come first in the block.
  VARIANT slots[2] = {Variant::I4(40), Variant::I4(2)};
  // Names are parameter indexes matched to slots by position: slot 0 goes to parameter 1, Second,
  // and slot 1 to parameter 0, First. The sum is 40 + 2 = 42.
  DISPID named[2] = {1, 0};
  DISPPARAMS parameters{slots, named, 2, 2};
  Variant result;
  EXPECT_EQ(control->Invoke(20, Guid{}, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &parameters, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.Text(), "42");
  // A name that is no parameter.
  DISPID wrong[1] = {7};
  // Uses just the first slot and gives it the index 7, while Add has parameters 0 and 1.
  DISPPARAMS bad{slots, wrong, 1, 1};
  uint32_t argumentError = 99;
  EXPECT_EQ(control->Invoke(20, Guid{}, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &bad, &result, nullptr, &argumentError),
            DISP_E_PARAMNOTFOUND);
  // The position is that of the offending slot, not the unknown index 7.
  EXPECT_EQ(argumentError, 0u);
  // Only the second named: the first is required and missing.
  DISPPARAMS onlySecond{slots, named, 1, 1};
  // The 40 goes to Second, which leaves First without a value; unlike Second, it has no default to
  // fall back on.
  EXPECT_EQ(control->Invoke(20, Guid{}, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &onlySecond, &result, nullptr, nullptr),
            DISP_E_PARAMNOTOPTIONAL);
}

TEST(Invoke, WritesBackThroughReferences) {
  ComPtr<IDispatch> control = MakeControl(kPropertiesClsid);
  ASSERT_TRUE(control);
  int32_t number = 21;
  // Holds the address of number, so the result is seen in the variable itself and not in byRef.
  Variant byRef = Variant::Ref(VT_I4, &number);
  ASSERT_EQ(CallMethod(control.get(), "Double", {&byRef}), S_OK);
  EXPECT_EQ(number, 42);

  // A VARIANT by reference: the value inside is converted, and replaced by the result.
  Variant holder = Variant::Utf8("5");
  Variant holderRef = Variant::Ref(VT_VARIANT, &holder);
  // The text "5" is converted to 5 and doubled; the holder ends up as an integer 10, having
  // changed its type as well.
  ASSERT_EQ(CallMethod(control.get(), "Double", {&holderRef}), S_OK);
  EXPECT_EQ(holder.vt, VT_I4);
  EXPECT_EQ(holder.i4, 10);

  BSTR text = BstrFromUtf8("ab");
  Variant textRef = Variant::Ref(VT_BSTR, &text);
  Variant length;
  // Times is left out, so the text is repeated twice.
  ASSERT_EQ(CallMethod(control.get(), "Stretch", {&textRef}, &length), S_OK);
  EXPECT_EQ(Utf8FromBstr(text), "abab");
  EXPECT_EQ(length.Text(), "4");
  Variant three = Variant::I2(3);
  // Starts from the "abab" of the call before: three times four characters makes 12.
  ASSERT_EQ(CallMethod(control.get(), "Stretch", {&textRef, &three}, &length), S_OK);
  EXPECT_EQ(Utf8FromBstr(text), "abababababab");
  EXPECT_EQ(length.Text(), "12");
  // The reference does not own the string, so whatever the calls left in text is freed here.
  SysFreeString(text);

  // A reference of another type is refused.
  int16_t small = 1;
  Variant wrongRef = Variant::Ref(VT_I2, &small);
  uint32_t argumentError = 99;
  // A 2-byte variable cannot take the 4-byte result, so a reference is not converted the way a
  // plain value would be.
  EXPECT_EQ(CallMethod(control.get(), "Double", {&wrongRef}, nullptr, nullptr, &argumentError), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argumentError, 0u);
}

// Covers puts that are converted, puts that are refused and what the property holds afterwards.
// The rows share one control and run in order, so a row may rely on the one before it.
TEST(Invoke, PropertiesRefuseAsControlsDo) {
  ComPtr<IDispatch> control = MakeControl(kPropertiesClsid);
  ASSERT_TRUE(control);
  struct PutCase {
    const char* property;
    Variant value;
    HRESULT result;
    // After a refusal this is the old value: Count stays 12 when "twelve" is put. An empty text
    // means no comparison.
    const char* after;  // the property read back
  } cases[] = {
      {"BackColor", Variant::Utf8("255"), DISP_E_TYPEMISMATCH, "16777215"},
      {"BackColor", Variant::I4(255), S_OK, "255"},
      {"ForeColor", Variant::Utf8("128"), DISP_E_OVERFLOW, "0"},
      {"ForeColor", Variant::I4(128), S_OK, "128"},
      {"Span", Variant::Utf8("3"), DISP_E_OVERFLOW, "0"},
      {"Count", Variant::Utf8("12"), S_OK, "12"},
      {"Count", Variant::Utf8("twelve"), DISP_E_TYPEMISMATCH, "12"},
      {"Amount", Variant::Utf8("19.99"), S_OK, "19.99"},
      {"Enabled", Variant::Utf8("False"), S_OK, "0"},
      {"Born", Variant::Utf8("12/18/2026"), S_OK, "12/18/2026"},
      {"Picture", Variant::Utf8("nothing.bmp"), DISP_E_TYPEMISMATCH, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.property) + " := " + c.value.Text());
    EXPECT_EQ(Put(control.get(), c.property, c.value), c.result);
    Variant now;
    // Read back after refused puts too, which shows that a failed put changed nothing.
    ASSERT_EQ(Get(control.get(), c.property, &now), S_OK);
    if (*c.after) {
      EXPECT_EQ(now.Text(), c.after);
    }
  }
  // The picture property holds an object: its current type tells a container so.
  Variant picture;
  ASSERT_EQ(Get(control.get(), "Picture", &picture), S_OK);
  // Still the empty picture from the control's initial state, since the text put above was
  // refused.
  EXPECT_EQ(picture.vt, VT_DISPATCH);

  // An indexed property: the index first, the value last.
  DISPID item;
  ASSERT_EQ(MemberId(control.get(), "Item", &item), S_OK);
  Variant index = Variant::I4(3), value = Variant::Utf8("three"), got;
  // Arguments are given first to last here, so the value follows the index; the get then passes
  // the index alone.
  ASSERT_EQ(CallMember(control.get(), item, DISPATCH_PROPERTYPUT, {&index, &value}), S_OK);
  ASSERT_EQ(CallMember(control.get(), item, DISPATCH_PROPERTYGET, {&index}, &got), S_OK);
  EXPECT_EQ(got.Text(), "three");

  // A put the control refuses with an exception.
  EXCEPINFO info;
  EXPECT_EQ(Put(control.get(), "Guarded", Variant::Utf8("bad"), &info), DISP_E_EXCEPTION);
  EXPECT_EQ(Utf8FromBstr(info.description), "Guarded refuses \"bad\"");
  EXPECT_EQ(Utf8FromBstr(info.source), "ZepTest.Properties");
  // The strings in the information belong to the caller and must be freed before it is used again
  // or goes away.
  ClearExcepInfo(&info);
}

TEST(Invoke, InvisibleControlRaisesExceptions) {
  ComPtr<IDispatch> control = MakeControl(zep::testcontrols::kInvisibleClsid);
  ASSERT_TRUE(control);
  Variant description = Variant::Utf8("boom");
  EXCEPINFO info;
  EXPECT_EQ(CallMethod(control.get(), "Fail", {&description}, nullptr, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(Utf8FromBstr(info.description), "boom");
  EXPECT_EQ(Utf8FromBstr(info.source), "ZepTest.Invisible");
  // Fail passes no code of its own to Raise, so this is the code Raise supplies.
  EXPECT_EQ(info.scode, E_FAIL);
  ClearExcepInfo(&info);
  // Refused by the control's own range check: -1 already has the declared type, so the put reaches
  // the handler.
  EXPECT_EQ(Put(control.get(), "Interval", Variant::I4(-1), &info), DISP_E_EXCEPTION);
  EXPECT_EQ(Utf8FromBstr(info.description), "Interval must not be negative");
  ClearExcepInfo(&info);
  // Without a place for the information the failure is the same.
  EXPECT_EQ(CallMethod(control.get(), "Fail", {&description}), DISP_E_EXCEPTION);
  // A VARIANT comes back as it went.
  Variant date = Variant::Date(36526.25), echoed;
  // The quarter day has an exact binary form, so the dates can be compared for equality.
  ASSERT_EQ(CallMethod(control.get(), "Echo", {&date}, &echoed), S_OK);
  EXPECT_EQ(echoed.vt, VT_DATE);
  EXPECT_EQ(echoed.date, 36526.25);
}

}  // namespace
}  // namespace zep::platform::automation
