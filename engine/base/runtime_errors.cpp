#include "engine/base/runtime_errors.h"

#include "engine/host/run_state.h"

// Placeholder bodies; the error report follows.
namespace zep::engine {
void ErrorFrameStack::Push(const ErrorCallFrame& frame) { if (depth_ < kMaxDepth) frames_[depth_++] = frame; }
void ErrorFrameStack::Pop() { if (depth_ > 0) --depth_; }
void ErrorFrameStack::Clear() { depth_ = 0; }
const ErrorCallFrame* ErrorFrameStack::Frame(size_t n) const { return n >= 1 && n <= depth_ ? &frames_[depth_ - n] : nullptr; }
ErrorFrameStack& TheErrorFrameStack() { static ErrorFrameStack stack; return stack; }
void RaiseRuntimeError(uint32_t) { TerminateRuntime(kExitRuntimeError); }
void FatalRuntimeError(uint32_t status) { RaiseRuntimeError(status); }
void RaiseInternalError(uint32_t n) { RaiseRuntimeError(n << 8 | kErrorTypeInternal); }
void RaiseErrorOutsideStatement(uint32_t status) { RaiseRuntimeError(status); }
void ReportFileIoError(uint32_t, std::string_view, std::string_view) { TerminateRuntime(kExitInternalFailure); }
uint32_t ReportExternalMismatch(int, const uint8_t*, size_t) { return kStatusExternalMismatch; }
void BeginErrorReport(uint32_t) {}
void SetErrorTypeInsertions(uint32_t) {}
bool SetLineInsertion() { return false; }
void SetProgramInsertions(const ReportedProgram*) {}
void SetLoadNameInsertion(std::string_view) {}
void SetCompileDateInsertion(const ReportedProgram*) {}
void PrepareMessageScreen() {}
void SaveTerminationText(const char*, size_t) {}
void SetSavedErrorLocation(const CodeLocation&) {}
void SetTerminationSignal(int) {}
void SetMessageScreenSink(MessageScreenSink) {}
void SetScrollScreenAtTermination(bool) {}
const TerminationInfo* GetTerminationInfo() { static TerminationInfo info{1, 0, 0, "", ""}; return &info; }
const CallerInfo* GetCallerInfo() { static CallerInfo info{2, 0, "", "", "", "", ""}; return &info; }
const TracebackEntry* GetTracebackEntry(uint32_t) { static TracebackEntry e{4, 0, "", "", "", 0}; return &e; }
std::string_view TerminationText() { return {}; }
std::string_view ErrorCodeText() { return {}; }
void ResetRuntimeErrorState() {}
}  // namespace zep::engine
