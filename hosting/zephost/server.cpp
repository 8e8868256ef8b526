/*
 * Runs the host's side of the connection: takes call frames from the channel, carries each out on
 * the RuntimeObject and sends back a reply with the same call id. Serve splits the work between a
 * reader thread, which only sorts incoming frames, and the calling thread, which runs the calls
 * one at a time in their order of arrival. EventRelay sends events the other way. An event that
 * needs an answer blocks in Ask until the reader passes the answer to TakeAnswer, so the reader
 * must keep running while a call is being carried out.
 */
#include "hosting/zephost/server.h"

#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "hosting/rpc/methods.h"

namespace zep::hosting {

using rpc::Field;
using rpc::Frame;
using rpc::Interface;
namespace m = rpc::method;

namespace {

// A reply: the result, the error information of a failure, then the [out] values.
Frame Reply(const Frame& call, HRESULT hr, std::vector<Field> outs = {}) {
  // The positions are fixed: 0 the result, 1 and 2 the error's description and source or nulls,
  // and from 3 on the output values. A process id of 42 thus travels as S_FALSE, null, null, 42.
  Frame reply;
  reply.callId = call.callId;
  reply.kind = rpc::Kind::kReply;
  reply.interface = call.interface;
  reply.method = call.method;
  platform::ErrorInfo info;
  const bool haveInfo = platform::GetErrorInfo(&info) && platform::Failed(hr);
  reply.fields.push_back(Field::Int(hr));
  reply.fields.push_back(haveInfo ? Field::Text(info.description) : Field::Null());
  reply.fields.push_back(haveInfo ? Field::Text(info.source) : Field::Null());
  for (Field& f : outs) reply.fields.push_back(std::move(f));
  return reply;
}

// An [out] string as a field; the string is freed.
Field Out(BSTR& s) {
  Field f = Field::String(s);
  platform::SysFreeString(s);
  s = nullptr;
  return f;
}

// The [in] strings of a call, freed when the call is done.
struct InStrings {
  // Take returns the pointer by value, so growth of the vector does not disturb strings taken
  // before. They are freed when Dispatch returns, after the reply is built.
  std::vector<BSTR> held;
  BSTR Take(const Frame& f, size_t i) {
    held.push_back(f.String(i));
    return held.back();
  }
  ~InStrings() {
    for (BSTR s : held) platform::SysFreeString(s);
  }
};

}  // namespace

Frame Dispatch(RuntimeObject* r, const Frame& c) {
  // Clears what an earlier call left on this thread, so that a failure without error information
  // of its own does not carry the old text.
  platform::SetErrorInfo(nullptr);
  InStrings in;
  BSTR out1 = nullptr, out2 = nullptr;
  int32_t value = 0;
  switch (c.interface) {
    case Interface::kRuntime:
      if (c.method == m::runtime::kGetProcessID) {
        // The call stands in its own statement because C++ does not fix the order in which
        // function arguments are evaluated; inside Reply's argument list, value could be read
        // before it is set. The other calls with outputs do the same.
        HRESULT hr = r->GetProcessID(&value);
        return Reply(c, hr, {Field::Int(value)});
      }
      break;
    case Interface::kApplication:
      switch (c.method) {
        case m::application::kRunCommand: {
          HRESULT hr = r->RunCommand(in.Take(c, 0), &value);
          return Reply(c, hr, {Field::Int(value)});
        }
        case m::application::kRunCommandAsync:
          return Reply(c, r->RunCommandAsync(in.Take(c, 0)));
        case m::application::kWaitForAsyncFinish: {
          HRESULT hr = r->WaitForAsyncFinish(c.Int(0), &value);
          return Reply(c, hr, {Field::Int(value)});
        }
        case m::application::kRequestTermination:
          return Reply(c, r->RequestTermination(c.Int(0)));
        case m::application::kShowOutputWindow:
          return Reply(c, r->ShowOutputWindow(c.Int(0), c.Int(1)));
        case m::application::kDebugBreakAtNextStatement:
          return Reply(c, r->DebugBreakAtNextStatement(c.Int(0)));
        default:
          break;
      }
      break;
    case Interface::kWebServer:
      switch (c.method) {
        case m::webserver::kBeginISAPISession:
          return Reply(c, r->BeginISAPISession(c.Int(0), c.Int(1)));
        case m::webserver::kEndISAPISession:
          return Reply(c, r->EndISAPISession(c.Int(0)));
        case m::webserver::kModifyEnvironmentVariable:
          return Reply(c, r->ModifyEnvironmentVariable(in.Take(c, 0), in.Take(c, 1), c.Int(2)));
        case m::webserver::kProcessXMLExchange: {
          // Each bit says that the client passed a pointer for an output: 1 the response, 2 the
          // command data, 4 the disposition. With 5 the runtime gets null for the command data,
          // yet the reply still has three output fields, so their positions do not shift.
          const int32_t wants = c.Int(3);
          HRESULT hr = r->ProcessXMLExchange(c.Int(0), c.Int(1), in.Take(c, 2), (wants & 1) ? &out1 : nullptr,
                                             (wants & 2) ? &out2 : nullptr, (wants & 4) ? &value : nullptr);
          Field response = Out(out1);
          Field commands = Out(out2);
          return Reply(c, hr, {std::move(response), std::move(commands), Field::Int(value)});
        }
        case m::webserver::kGetDisplayData: {
          HRESULT hr = r->GetDisplayData(&out1);
          return Reply(c, hr, {Out(out1)});
        }
        case m::webserver::kGetLogInformation: {
          Variant tallies;
          HRESULT hr = r->GetLogInformation(&tallies);
          // The tallies travel as raw four-byte words in this machine's byte order: three of them
          // make 12 bytes. The type and the lower bound go ahead of them.
          std::string words(tallies.i4.size() * 4, '\0');
          if (!tallies.i4.empty()) std::memcpy(words.data(), tallies.i4.data(), words.size());
          return Reply(c, hr, {Field::Int(tallies.vt), Field::Int(tallies.lowerBound), Field::Text(std::move(words))});
        }
        default:
          break;
      }
      break;
    case Interface::kConfiguration:
      switch (c.method) {
        case m::configuration::kGetServerModuleName: {
          HRESULT hr = r->get_ServerModuleName(&out1);
          return Reply(c, hr, {Out(out1)});
        }
        case m::configuration::kGetDefaultRegistryKey: {
          HRESULT hr = r->get_DefaultRegistryKey(&out1);
          return Reply(c, hr, {Out(out1)});
        }
        case m::configuration::kPutDefaultRegistryKey:
          return Reply(c, r->put_DefaultRegistryKey(in.Take(c, 0)));
        case m::configuration::kPutAttachedConfiguration:
          return Reply(c, r->put_AttachedConfiguration(in.Take(c, 0)));
        default:
          break;
      }
      break;
    case Interface::kDapoResponse:
      if (c.method == m::dapo::kAcceptDapoResponse) return Reply(c, r->AcceptDapoResponse(in.Take(c, 0), c.Int(1)));
      break;
    case Interface::kCommandLine:
      if (c.method == m::commandline::kParseCommandLine) {
        HRESULT hr = r->ParseCommandLine(in.Take(c, 0), c.Int(1) ? &out1 : nullptr);
        return Reply(c, hr, {Out(out1)});
      }
      break;
    default:
      break;
  }
  // An unknown interface or method still gets a reply, so the client does not wait for one until
  // its time-out.
  return Reply(c, platform::DISP_E_MEMBERNOTFOUND);
}

void Serve(rpc::Channel& channel, RuntimeObject* runtime, EventRelay* relay) {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<Frame> calls;
  bool ended = false;
  // Reading has its own thread because a call may fire an event and wait for its answer; if the
  // thread that runs the calls also read the socket, that answer would never be taken in.
  std::thread reader([&] {
    for (;;) {
      Frame frame;
      // The end of the socket, or a broken peer, ends the loop.
      if (channel.Receive(&frame, -1) != rpc::ReceiveStatus::kFrame) break;
      // Answers bypass the queue, since the call at work may be the one waiting for them. Frames
      // of other kinds are dropped.
      if (frame.kind == rpc::Kind::kReply && frame.interface == Interface::kEvents) {
        relay->TakeAnswer(frame);
      } else if (frame.kind == rpc::Kind::kCall) {
        std::lock_guard guard(lock);
        calls.push_back(std::move(frame));
        arrived.notify_one();
      }
    }
    // Wakes a call that waits in Ask; without this the loop below could stay inside Dispatch and
    // never see that the connection has ended.
    relay->End();
    std::lock_guard guard(lock);
    ended = true;
    arrived.notify_one();
  });
  for (;;) {
    Frame call;
    {
      std::unique_lock guard(lock);
      arrived.wait(guard, [&] { return ended || !calls.empty(); });
      // Calls that were queued before the end are still carried out; the loop stops only when the
      // queue is empty too.
      if (calls.empty()) break;
      call = std::move(calls.front());
      calls.pop_front();
    }
    if (!channel.Send(Dispatch(runtime, call))) break;
  }
  // A failed reply leaves the reader in its read until the client closes the socket.
  shutdown(channel.Descriptor(), SHUT_RD);
  // The reader uses this function's local variables by reference, so it must have finished before
  // they go.
  reader.join();
}

HRESULT EventRelay::Send(uint8_t method, std::vector<Field> fields, uint32_t id) {
  Frame event;
  event.callId = id;
  event.kind = rpc::Kind::kEvent;
  event.interface = Interface::kEvents;
  event.method = method;
  event.fields = std::move(fields);
  // Success means only that the event was sent, not that a listener has handled it.
  return channel_->Send(event) ? platform::S_OK : kRpcDisconnected;
}

HRESULT EventRelay::Ask(uint8_t method, std::vector<Field> fields) {
  uint32_t id = 0;
  {
    std::lock_guard lock(lock_);
    if (ended_) return kRpcDisconnected;
    // The id is entered before the event is sent, because the answer can arrive on the reader
    // thread before Send returns, and TakeAnswer drops answers to unknown ids. After 4294967295
    // the counter goes to 1 and skips 0, since the client takes an event with an id as a question.
    id = nextQuestion_++;
    if (nextQuestion_ == 0) nextQuestion_ = 1;
    questions_[id];
  }
  HRESULT hr = Send(method, std::move(fields), id);
  std::unique_lock lock(lock_);
  auto it = questions_.find(id);
  if (platform::Succeeded(hr)) {
    // There is no time-out: the wait ends with the answer or with End. The wait releases the lock,
    // which TakeAnswer needs. An answer that came before the end still counts; without one the
    // result is kRpcDisconnected.
    answered_.wait(lock, [&] { return ended_ || it->second.has_value(); });
    hr = it->second.value_or(kRpcDisconnected);
  }
  questions_.erase(it);
  return hr;
}

void EventRelay::TakeAnswer(const Frame& answer) {
  std::lock_guard lock(lock_);
  auto it = questions_.find(answer.callId);
  // An answer to nothing asked is dropped.
  if (it == questions_.end() || it->second.has_value()) return;
  // The first answer stands, and a second one with the same id is dropped above. Field 0 holds the
  // result, as in a reply to a call.
  it->second = answer.Int(0);
  // Several threads may wait here for different ids, so all are woken and each checks its own
  // entry.
  answered_.notify_all();
}

void EventRelay::End() {
  std::lock_guard lock(lock_);
  // Stays set for good: later questions are refused before anything is sent.
  ended_ = true;
  answered_.notify_all();
}

HRESULT EventRelay::Fire_OnDapoConnected(int32_t success, BSTR failureMessage, int32_t reserved) {
  // Only this event asks, so the caller gets the listener's own result and is held up until it
  // comes. The other three return as soon as the event is sent.
  return Ask(m::events::kOnDapoConnected, {Field::Int(success), Field::String(failureMessage), Field::Int(reserved)});
}
HRESULT EventRelay::Fire_OnDapoDisconnecting(int32_t reserved) {
  return Send(m::events::kOnDapoDisconnecting, {Field::Int(reserved)});
}
HRESULT EventRelay::Fire_AcceptDapoRequest(BSTR request, int32_t reserved) {
  return Send(m::events::kAcceptDapoRequest, {Field::String(request), Field::Int(reserved)});
}
HRESULT EventRelay::Fire_AbortDapoRequest(int32_t reserved) {
  return Send(m::events::kAbortDapoRequest, {Field::Int(reserved)});
}

}  // namespace zep::hosting
