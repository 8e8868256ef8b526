/*
 * Helps callers of IDispatch by turning a member's name into its DISPID, building the argument
 * block for Invoke from plain VARIANTs, and releasing what a raised exception left in its
 * EXCEPINFO.
 */
#include "platform/automation/dispatch.h"

#include <vector>

namespace zep::platform::automation {

void ClearExcepInfo(EXCEPINFO* info) {
  if (!info) return;
  if (info->deferredFillIn) {
    auto fill = info->deferredFillIn;
    // Cleared first so that the record no longer shows a pending fill-in while it runs. The call
    // precedes the frees because it may store strings.
    info->deferredFillIn = nullptr;
    fill(info);
  }
  SysFreeString(info->source);
  SysFreeString(info->description);
  SysFreeString(info->helpFile);
  *info = EXCEPINFO{};
}

HRESULT CallMember(IDispatch* object, DISPID member, uint16_t flags, std::initializer_list<const VARIANT*> arguments,
                   VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) {
  if (!object) return E_POINTER;
  if (arguments.size() > 16) return E_INVALIDARG;
  // Shallow copies: the caller's values are lent, not owned, for the call.
  std::vector<VARIANT> slots(arguments.size());
  size_t k = arguments.size();
  // For arguments a, b this puts a in slots[1] and b in slots[0]; an index returned in
  // argumentError counts in this reversed order.
  for (const VARIANT* argument : arguments) slots[--k] = *argument;
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS parameters;
  parameters.args = slots.empty() ? nullptr : slots.data();
  parameters.argCount = static_cast<uint32_t>(slots.size());
  // The value of a put must be given last: it lands in args[0], the entry the single name covers.
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !slots.empty()) {
    parameters.namedArgs = &putId;
    parameters.namedArgCount = 1;
  }
  uint32_t error = 0;
  return object->Invoke(member, Guid{}, LOCALE_SYSTEM_DEFAULT, flags, &parameters, result, exception,
                        argumentError ? argumentError : &error);
}

HRESULT MemberId(IDispatch* object, std::string_view name, DISPID* id) {
  if (!object || !id) return E_POINTER;
  BSTR wide = BstrFromUtf8(name);
  if (!wide) return E_OUTOFMEMORY;
  OLECHAR* names[1] = {wide};
  // The result is kept so that the string is freed on failure too.
  HRESULT result = object->GetIDsOfNames(Guid{}, names, 1, LOCALE_SYSTEM_DEFAULT, id);
  SysFreeString(wide);
  return result;
}

}  // namespace zep::platform::automation
