#include "queue.hpp"

// clang-format off
#include <windows.h>
// clang-format on

#include <deque>
#include <mutex>
#include <utility>

#include "library.hpp"

namespace standin {
namespace {

constexpr UINT kRun = WM_APP + 0x51;
constexpr const wchar_t* kClass = L"QuvWebViewStandInPoster";
std::mutex mu;
std::deque<std::function<void()>> queued;  // guarded by mu
HWND poster = nullptr;                      // the UI thread's

LRESULT CALLBACK posterProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m != kRun) return DefWindowProcW(w, m, wp, lp);
  // One at a time, each taken when it runs: work that opens a modal loop (a message box of the
  // program's) lets the loop's own messages run what follows it, still in order. Only what was
  // queued by now: work queued meanwhile (frames keep coming) waits for its own message, so the
  // loop's other messages are never starved.
  std::size_t due;
  {
    std::lock_guard lock(mu);
    due = queued.size();
  }
  for (; due > 0; --due) {
    std::function<void()> next;
    {
      std::lock_guard lock(mu);
      if (queued.empty()) return 0;
      next = std::move(queued.front());
      queued.pop_front();
    }
    next();
  }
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
  return !queued.empty();
}

void EndQueue() {
  if (poster) DestroyWindow(poster);
  poster = nullptr;
  UnregisterClassW(kClass, ThisLibrary());
}

}  // namespace standin
