#include "windowing/modal_alert.h"

#include <cstdio>

#include "platform/thread.h"
#include "platform/window/window.h"

namespace zep::kaz {

namespace {

ModalAlert& TheAlert() {
  static ModalAlert alert;
  return alert;
}

BeepRecorder& TheBeepRecorder() {
  static BeepRecorder recorder;
  return recorder;
}

}  // namespace

void SetBeepRecorder(BeepRecorder recorder) { TheBeepRecorder() = std::move(recorder); }

void MessageBeep(uint32_t type) {
  if (TheBeepRecorder()) {
    TheBeepRecorder()(type);
    return;
  }
  std::fputc('\a', stderr);
}

void SetModalAlert(ModalAlert alert) { TheAlert() = std::move(alert); }

void AlertModal(window::HWND modal) {
  if (TheAlert()) {
    TheAlert()(modal);
    return;
  }
  // The terminal's bell stands for the system beep; a flash is the caption drawn inactive and
  // active again.
  std::fputc('\a', stderr);
  for (int i = 0; i < 6; ++i) {
    window::SendMessage(modal, window::WM_NCACTIVATE, i % 2, 0);
    if (i < 5) platform::SleepMs(100);
  }
  window::SendMessage(modal, window::WM_NCACTIVATE, 1, 0);
}

}  // namespace zep::kaz
