// The UI thread, as the program's start names it. What a header promises to the UI thread checks
// it in test and debug builds: a call from another thread is a data race that no test would
// otherwise see. Release builds check nothing.
#pragma once

namespace quv {

// The calling thread is the UI thread from now on (a test's next program may bind it again).
void BindUiThread();
// Ends the process, naming where, when the UI thread is bound and this is another thread.
void CheckUiThread(const char* where);

}  // namespace quv

#ifdef NDEBUG
#define QUV_ON_UI_THREAD() ((void)0)
#else
#define QUV_ON_UI_THREAD() ::quv::CheckUiThread(__func__)
#endif
