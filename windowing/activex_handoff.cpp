// ActiveX event records on their way from a control to the event queue, and the hand-offs the
// queue keeps for them: a control posts a record under a number of the runtime's own (no
// message parameter is ever taken as an address), the queue takes it back, gives it a key and
// builds the payload; GetMessage delivers the key; BindEventArgs reads the arguments and
// UnBindEventArgs (or the next GetMessage) ends the hand-off, releasing a waiting control.
#include <deque>
#include <map>

#include "platform/window/messages.h"
#include "windowing/activex.h"

namespace zep::kaz {

namespace {

struct HandOffs {
  std::map<uint32_t, std::unique_ptr<ActiveXEventRecord>> posted;
  uint32_t nextNumber = 1;
  std::deque<HandOff> list;
  uint32_t lastKey = 0;
  uint32_t delivered = 0;
};
HandOffs& State() {
  static HandOffs state;
  return state;
}

void Put64(std::vector<uint8_t>& out, int64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (i * 8)));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (i * 8)));
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A record whose event is dropped: the waiting control continues at once, a copy is freed.
void Release(ActiveXEventRecord& record) {
  if (record.release) record.release->Set();
  if (record.argumentsOwned) FreeArgumentCopy(record.arguments);
  record.arguments = nullptr;
  record.argumentsOwned = false;
}

}  // namespace

void FreeArgumentCopy(ax::DISPPARAMS* block) {
  if (block == nullptr) return;
  for (uint32_t i = 0; i < block->argCount; ++i) ax::VariantClear(&block->args[i]);
  delete[] block->args;
  delete[] block->namedArgs;
  delete block;
}

ax::DISPPARAMS* CopyArguments(const ax::DISPPARAMS* block) {
  if (block == nullptr) return nullptr;
  auto* copy = new ax::DISPPARAMS;
  copy->argCount = block->argCount;
  copy->namedArgCount = block->namedArgCount;
  copy->args = new ax::VARIANT[block->argCount];
  // A by-reference argument points into the control, which returns from its event before
  // the program reads the copy: the copy holds the value itself.
  for (uint32_t i = 0; i < block->argCount; ++i) {
    ax::VariantInit(&copy->args[i]);
    ax::VariantCopyInd(&copy->args[i], &block->args[i]);
  }
  copy->namedArgs = new ax::DISPID[block->namedArgCount];
  for (uint32_t i = 0; i < block->namedArgCount; ++i) copy->namedArgs[i] = block->namedArgs[i];
  return copy;
}

int32_t KeyArgumentValue(const ax::VARIANT& argument) {
  ax::Variant v;
  if (platform::Succeeded(ax::VariantChangeType(&v, &argument, 0, ax::VT_I4))) return v.i4;
  if (platform::Succeeded(ax::VariantChangeType(&v, &argument, 0, ax::VT_I2))) return v.i2;
  return 0;
}

void PostActiveXEvent(CKazActiveXWnd& control, std::unique_ptr<ActiveXEventRecord> record) {
  HandOffs& s = State();
  uint32_t number = s.nextNumber++;
  if (s.nextNumber == 0) s.nextNumber = 1;
  UINT message = WM_APP_KAZ_ACTIVEX_EVENT;
  if (CKazFormWnd* form = App().FormObject(control.formWindow); form != nullptr && form->formVersion <= 630) {
    message = WM_KAZ_OLD_ACTIVEX_EVENT;
  }
  s.posted[number] = std::move(record);
  if (!window::PostMessage(control.formWindow, message, number, control.Identity())) {
    Release(*s.posted[number]);
    s.posted.erase(number);
  }
}

void PostOwnActiveXEvent(CKazActiveXWnd& control, int32_t dispId) {
  CKazFormWnd* form = App().FormObject(control.formWindow);
  if (form == nullptr || form->formVersion <= 630) {
    window::PostMessage(control.formWindow, WM_KAZ_OLD_ACTIVEX_NOTIFY, static_cast<uint32_t>(dispId), control.Identity());
  }
  auto record = std::make_unique<ActiveXEventRecord>();
  record->dispId = dispId;
  PostActiveXEvent(control, std::move(record));
}

std::unique_ptr<ActiveXEventRecord> TakePostedActiveXRecord(uint32_t number) {
  HandOffs& s = State();
  auto it = s.posted.find(number);
  if (it == s.posted.end()) return nullptr;
  std::unique_ptr<ActiveXEventRecord> record = std::move(it->second);
  s.posted.erase(it);
  return record;
}

uint32_t AddEventInfo(const ActiveXEventRecord& record) {
  HandOffs& s = State();
  HandOff h;
  h.key = ++s.lastKey;
  h.dispId = record.dispId;
  h.notHeld = record.notHeld;
  h.arguments = record.arguments;
  h.argumentsOwned = record.argumentsOwned;
  h.release = record.release;
  s.list.push_back(std::move(h));
  return s.lastKey;
}

bool FindEventInfo(uint32_t key, HandOff& out, bool remove) {
  HandOffs& s = State();
  for (auto it = s.list.begin(); it != s.list.end(); ++it) {
    if (it->key != key) continue;
    out = *it;
    if (remove) s.list.erase(it);
    return true;
  }
  out = HandOff{};
  return false;
}

void EndHandOff(HandOff& handOff) {
  if (handOff.release) {
    handOff.release->Set();  // the waiting control continues and owns its arguments
  } else if (handOff.argumentsOwned) {
    FreeArgumentCopy(handOff.arguments);
  }
  handOff.arguments = nullptr;
  handOff.argumentsOwned = false;
  handOff.release.reset();
}

void EndHandOffOfKey(uint32_t key) {
  HandOff h;
  if (FindEventInfo(key, h, true)) EndHandOff(h);
}

uint32_t& DeliveredKey() { return State().delivered; }

void EndAllHandOffs() {
  HandOffs& s = State();
  for (auto& [number, record] : s.posted) Release(*record);
  s.posted.clear();
  while (!s.list.empty()) {
    HandOff h = s.list.front();
    s.list.pop_front();
    EndHandOff(h);
  }
  s.delivered = 0;
}

bool ActiveXEventPayload(UINT message, WPARAM wParam, LPARAM lParam, CKazFormWnd* form, bool tested,
                         std::vector<uint8_t>& payload, bool& accepted) {
  (void)lParam;
  accepted = true;
  std::unique_ptr<ActiveXEventRecord> record = TakePostedActiveXRecord(static_cast<uint32_t>(wParam));
  if (!record) return false;
  if (tested) {
    static const CKazFormWnd kNoForm;
    const int32_t words[2] = {record->notHeld, record->dispId};
    if (!AcceptEvent(form != nullptr ? *form : kNoForm, form != nullptr ? form->hwnd : 0, message, wParam, lParam,
                     App().queue.closeEventsOnly, words)) {
      accepted = false;
      Release(*record);
      return true;
    }
  }
  payload.assign(24, 0);
  if (message == WM_APP_KAZ_ACTIVEX_EVENT) {
    uint32_t key = AddEventInfo(*record);
    Put32(payload, static_cast<uint32_t>(record->dispId));
    Put32(payload, key);
  } else {
    Put64(payload, record->eventKind);
    Put64(payload, record->dispId);
    Put64(payload, record->keyValue);
    Put64(payload, record->argumentError);
    Put64(payload, 0);  // the property-changed flag: never set for events
    Put64(payload, record->result);
    Put64(payload, record->dataSourceState);
    Put64(payload, record->dataSourceReason);
    if (record->argumentsOwned) FreeArgumentCopy(record->arguments);
  }
  return true;
}

void EndQueuedActiveXEvent(const KazStdMsg& event) {
  if (event.message != WM_APP_KAZ_ACTIVEX_EVENT || !event.hasPayload || event.payload.size() < 32) return;
  EndHandOffOfKey(Get32(event.payload.data() + 28));
}

void BeforeGetMessage() {
  uint32_t& delivered = DeliveredKey();
  if (delivered == 0) return;
  uint32_t key = delivered;
  delivered = 0;
  EndHandOffOfKey(key);
}

void AfterGetMessage(const KazStdMsg& event) {
  if (event.message != WM_APP_KAZ_ACTIVEX_EVENT || !event.hasPayload || event.payload.size() < 32) return;
  DeliveredKey() = Get32(event.payload.data() + 28);
}

}  // namespace zep::kaz
