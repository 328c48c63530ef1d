// The messaging set-up's timing and the wait for it: the set-up runs on a thread of its own
// (or synchronously); code that needs the context first waits for it. The timing report goes
// to the worker thread's status entry "SETUPTIME":
//   "thread=<set-up ms>ms, " + ("left=<ms>ms" | "(synchronous setup)" | "lost=<ms>ms")
#pragma once

namespace Tambra {

class CorvaneTalkSetupThread;
class CorvaneTalkContext;

void markSetupStart();
void markSetupEnd();
void reportSetupTime();
bool isSetupRunning();
bool waitForSetup();

// Process-wide set-up state (shared with the set-up code).
namespace setup {
CorvaneTalkSetupThread* currentThread();
void setCurrentThread(CorvaneTalkSetupThread* thread);
bool isDone();
void setDone();
CorvaneTalkContext* context();
void setContext(CorvaneTalkContext* context);
// Forgets every time and mark (a fresh process, for tests).
void resetForTests();
}  // namespace setup

}  // namespace Tambra
