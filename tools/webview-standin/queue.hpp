// Work run later from the message loop of the thread that makes the library's objects (the
// program's UI thread): the runtime's completions, which never come inside the call that asked
// for them, and what the browser's I/O thread hands over. One queue, so that both arrive in the
// order they were queued.
#pragma once

#include <functional>

namespace standin {

// On that thread, before the first Later; makes the queue's message window once.
void StartQueue();
// Any thread, after StartQueue.
void Later(std::function<void()> fn);
// Work waits to run: the library must stay loaded.
bool Queued();
// At the library's unload: the window and its class go.
void EndQueue();

}  // namespace standin
