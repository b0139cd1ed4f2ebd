/*
 * Carries functions to the thread that called StartQueue: Later stores them under the lock and
 * posts to a message-only window, whose procedure runs them there.
 */
#include "queue.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <mutex>
#include <utility>
#include <vector>

#include "library.hpp"

namespace standin {
namespace {

constexpr UINT kRun = WM_APP + 0x51;
constexpr const wchar_t* kClass = L"QuvWebViewStandInPoster";
std::mutex mu;
std::vector<std::function<void()>> queued;  // guarded by mu
HWND poster = nullptr;                      // the UI thread's

LRESULT CALLBACK posterProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m != kRun) return DefWindowProcW(w, m, wp, lp);
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(mu);
    // Emptied here so the functions run unlocked, as one may call Later, which takes mu. With
    // three already queued, the first message runs all three and the others find none.
    work.swap(queued);
  }
  // What these queue runs with the next message.
  for (auto& f : work) f();
  return 0;
}

}  // namespace

void StartQueue() {
  if (poster) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = posterProc;
  wc.hInstance = ThisLibrary();
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);
  poster = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                           nullptr);
}

void Later(std::function<void()> fn) {
  {
    std::lock_guard lock(mu);
    queued.push_back(std::move(fn));
  }
  PostMessageW(poster, kRun, 0, 0);
}

bool Queued() {
  std::lock_guard lock(mu);
  // Already false while a batch runs, since posterProc took it out first.
  return !queued.empty();
}

void EndQueue() {
  // The window goes first: a class with a live window cannot be unregistered.
  if (poster) DestroyWindow(poster);
  poster = nullptr;
  UnregisterClassW(kClass, ThisLibrary());
}

}  // namespace standin
