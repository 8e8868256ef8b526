/*
 * Loads the GUI front-end library, runs its window on a thread of its own and gives the engine a
 * function table whose calls go to that window. StartGuiFrontEnd has to succeed before the table
 * is used, since the calls rely on the pointers and the thread it leaves in the one shared
 * GuiState. ExecAsync makes a blocking call out of the window's later reply: it stores the
 * engine's completion and waits until Replied has run on the window's thread or that thread has
 * ended. EndGuiFrontEnd closes the window, joins the thread and prints the message lines kept.
 */
#include "hosting/zeprun/gui_frontend.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "include/zep/guife_exports.h"
#include "hosting/zeprun/terminal_frontend.h"
#include "platform/dynlib.h"
#include "platform/thread.h"

namespace zep::zeprun {

namespace {

using InitFn = int32_t (*)(uintptr_t, uintptr_t);
using RunFn = int32_t (*)(int32_t, char**, void*, uint32_t);

struct GuiState {
  std::unique_ptr<platform::DynamicLibrary> library;
  InitFn init = nullptr;
  RunFn run = nullptr;
  GuifeEndScenesFn end = nullptr;
  GuifeExecAsyncCommandFn execAsync = nullptr;
  GuifeExecCommandFn exec = nullptr;
  GuifeGetWindowHandleFn windowHandle = nullptr;
  GuifeExecTavlinCommandFn execTavlin = nullptr;
  std::unique_ptr<platform::Thread> thread;
  platform::Event ready{true, false};
  platform::Event replied{false, false};
  // Set only while a command waits for its reply; null tells Replied that there is nobody to
  // answer.
  GuifeCompletionFn engineCompletion = nullptr;
  // The message lines shown since the last input: written to standard error when the window
  // has gone, so that the run's last words stay readable.
  std::vector<std::string> lastMessages;
};

GuiState& G() {
  static GuiState g;
  return g;
}

// Called on the window's thread with the reply of the command under way.
void Replied(const char* /*kind*/, const void* block, uint32_t size) {
  GuiState& g = G();
  // A block shorter than 155 bytes is not handed to the engine, but the waiting command is still
  // released below.
  if (g.engineCompletion != nullptr && block != nullptr && size >= 155) g.engineCompletion(block);
  g.engineCompletion = nullptr;
  // Set last, so that ExecAsync returns only after the engine's completion has taken the block,
  // which belongs to the window.
  g.replied.Set();
}

// Commands the window carries out without a reply.
bool Unanswered(const char* command) {
  // ExecAsync does not wait for these, so "KV$QT" returns at once while "KV$TA" waits. A command
  // without a reply that is missing here would block the engine until the window's thread ends.
  return std::strcmp(command, "KV$BT") == 0 || std::strcmp(command, "KV$QT") == 0 ||
         std::strncmp(command, "KV$PN", 5) == 0 || std::strncmp(command, "KV$", 3) != 0;
}

void NoteMessages(const char* command, const void* data, uint32_t size) {
  FrontEndRequest request;
  if (!DecodeLvioCommand(command, data, size, request)) return;
  engine::LvioReg reg;
  std::memcpy(&reg, request.block, sizeof reg);
  GuiState& g = G();
  // An input request starts the list afresh, so the list holds just the lines shown since then.
  if (IsInputRequest(request.code, reg)) g.lastMessages.clear();
  if (request.code == engine::kLvioMessageLine && GoesToStandardError(reg)) {
    // The stated length is capped by the text present: a Length of 80 with 20 bytes of data keeps
    // 20.
    g.lastMessages.push_back(request.data.substr(0, std::min<size_t>(reg.Length, request.data.size())));
  }
}

int32_t ExecAsync(const char* command, const void* data, uint32_t size, GuifeCompletionFn completion) {
  GuiState& g = G();
  if (command == nullptr || g.windowHandle() == 0) return 0;
  if (data != nullptr) NoteMessages(command, data, size);
  if (Unanswered(command)) return g.execAsync(command, data, nullptr, nullptr);
  g.engineCompletion = completion;
  // Reset before the command is sent; done afterwards, it could wipe out a quick reply and leave
  // the wait below without its signal.
  g.replied.Reset();
  g.execAsync(command, data, nullptr, reinterpret_cast<void*>(&Replied));
  // The reply may come later (a field being typed): until then, or until the window goes.
  platform::Waitable* events[] = {&g.replied, g.thread.get()};
  // The thread is waited for as well, because a window closed during input may never reply.
  platform::WaitForMultipleObjects(events, platform::kInfinite);
  g.engineCompletion = nullptr;
  return 0;
}

int32_t Exec(const char* command) { return G().exec != nullptr ? G().exec(command) : 0; }

uintptr_t WindowHandle() { return G().windowHandle != nullptr ? G().windowHandle() : 0; }

// Screen-panel requests go to the window as they are, with their length.
int32_t ExecTavlin(const char* command, const void* data, uint32_t length) {
  GuiState& g = G();
  // The panel export is optional: StartGuiFrontEnd does not insist on it, and without it each
  // panel request returns 0.
  if (command == nullptr || g.execTavlin == nullptr || g.windowHandle() == 0) return 0;
  return g.execTavlin(command, data, length);
}

const GuifeFrontEnd kTable = {sizeof(GuifeFrontEnd), &ExecAsync, &Exec, &WindowHandle, &ExecTavlin};

}  // namespace

// Letter case does not matter, so GUI counts too; an unset variable or another value leaves the
// terminal front end in use.
bool GuiFrontEndChosen() {
  const char* chosen = std::getenv("ZEP_FRONT_END");
  return chosen != nullptr && strcasecmp(chosen, "gui") == 0;
}

const GuifeFrontEnd* StartGuiFrontEnd(const std::string& directory, std::string& error) {
  GuiState& g = G();
  uint32_t code = 0;
  g.library = platform::DynamicLibrary::Open("kvguife.dll", {directory}, &code, &error);
  if (!g.library) return nullptr;
  g.library->KeepMappedUntilExit();
  g.init = reinterpret_cast<InitFn>(g.library->Symbol(GUIFE_INIT_SCENES));
  g.run = reinterpret_cast<RunFn>(g.library->Symbol(GUIFE_RUN_SCENES));
  g.end = reinterpret_cast<GuifeEndScenesFn>(g.library->Symbol(GUIFE_END_SCENES));
  g.execAsync = reinterpret_cast<GuifeExecAsyncCommandFn>(g.library->Symbol(GUIFE_EXEC_ASYNC_COMMAND));
  g.exec = reinterpret_cast<GuifeExecCommandFn>(g.library->Symbol(GUIFE_EXEC_COMMAND));
  g.windowHandle = reinterpret_cast<GuifeGetWindowHandleFn>(g.library->Symbol(GUIFE_GET_WINDOW_HANDLE));
  g.execTavlin = reinterpret_cast<GuifeExecTavlinCommandFn>(g.library->Symbol(GUIFE_EXEC_TAVLIN_COMMAND));
  if (!g.init || !g.run || !g.end || !g.execAsync || !g.exec || !g.windowHandle) {
    error = g.library->FilePath() + " lacks a front-end export";
    return nullptr;
  }
  // Setup, message loop and teardown all run on this one thread, apart from the engine's, so the
  // window can go on working while ExecAsync blocks.
  g.thread = platform::Thread::Create(
      [] {
        GuiState& s = G();
        s.init(0, 0);
        const int32_t result = s.run(0, nullptr, &s.ready, 0);
        s.end();
        return static_cast<int>(result);
      },
      false);
  // Waiting for the thread too covers a front end that ends before it signals ready; the missing
  // window handle then reports the failure.
  platform::Waitable* started[] = {&g.ready, g.thread.get()};
  platform::WaitForMultipleObjects(started, platform::kInfinite);
  if (g.windowHandle() == 0) {
    error = "its window could not be made";
    return nullptr;
  }
  return &kTable;
}

void EndGuiFrontEnd() {
  GuiState& g = G();
  if (!g.thread) return;
  // The window may already be closed. If it is open it must be told to quit first, or the join
  // would wait for as long as it stays open.
  if (g.windowHandle() != 0) g.exec("KV$QT");
  g.thread->Join();
  for (const std::string& line : g.lastMessages) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace zep::zeprun
