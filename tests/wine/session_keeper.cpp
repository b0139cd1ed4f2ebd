// session-keeper READY-FILE: keeps a Wine session's system processes (the service manager, the
// desktop's explorer) running between the test programs, and makes sure the desktop is up
// before the first of them starts. Without it every test program starts them anew, and a
// desktop that failed to start leaves that program unable to make any top-level window.
// It writes READY-FILE once a top-level window of its own exists, then waits until the session's
// wineserver is ended.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuvSessionKeeper";
  if (!RegisterClassW(&wc)) return 1;
  // Never shown: its creation needs the desktop window, which starts the desktop's process.
  const HWND wnd = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1,
                                   nullptr, nullptr, wc.hInstance, nullptr);
  if (!wnd) {
    std::fprintf(stderr, "session-keeper: no window (%lu)\n", GetLastError());
    return 1;
  }
  const HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
