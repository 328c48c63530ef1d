#include "kitharbor/tambra/SetupTiming.h"

#include <atomic>
#include <cstdio>

#include "kitharbor/tambra/CorvaneTalkContext.h"

namespace Tambra {
namespace {

// Written by the set-up thread and read by the threads that wait for it.
std::atomic<double> g_setupStart{0};
std::atomic<double> g_setupEnd{0};
std::atomic<double> g_waitStart{0};
std::atomic<CorvaneTalkSetupThread*> g_setupThread{nullptr};
std::atomic<bool> g_setupDone{false};
std::atomic<CorvaneTalkContext*> g_setupContext{nullptr};

TbString milliseconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return TbString(text);
}

}  // namespace

namespace setup {
CorvaneTalkSetupThread* currentThread() { return g_setupThread; }
void setCurrentThread(CorvaneTalkSetupThread* thread) { g_setupThread = thread; }
bool isDone() { return g_setupDone; }
void setDone() { g_setupDone = true; }
CorvaneTalkContext* context() { return g_setupContext; }
void setContext(CorvaneTalkContext* context) { g_setupContext = context; }
void resetForTests() {
    g_setupStart = g_setupEnd = g_waitStart = 0;
    g_setupThread = nullptr;
    g_setupDone = false;
    g_setupContext = nullptr;
}
}  // namespace setup

void markSetupStart() {
    if (g_setupStart == 0) g_setupStart = CorvaneTalk::nowMs();
}

void markSetupEnd() {
    if (g_setupEnd == 0) g_setupEnd = CorvaneTalk::nowMs();
    reportSetupTime();
}

void reportSetupTime() {
    CorvaneTalkContext* context = g_setupContext.load();
    if (g_setupEnd == 0 || !context) return;
    const double threadTime = g_setupEnd.load() - g_setupStart.load();
    const double margin = g_waitStart.load() - g_setupEnd.load();
    TbString text("thread=");
    text.append(milliseconds(threadTime));
    text.append("ms, ");
    if (margin >= 0) {
        text.append("left=");
        text.append(milliseconds(margin));
        text.append("ms");
    } else if (g_waitStart == 0) {
        text.append("(synchronous setup)");
    } else {
        text.append("lost=");
        text.append(milliseconds(-margin));
        text.append("ms");
    }
    if (CorvaneTalkThread* thread = context->getThread()) thread->setStatus(TbString("SETUPTIME"), text);
}

bool isSetupRunning() {
    CorvaneTalkSetupThread* thread = g_setupThread.load();
    return thread != nullptr && !thread->isDone();
}

bool waitForSetup() {
    if (g_waitStart == 0) {
        if (!g_setupDone && !g_setupThread) return true;
        g_waitStart = CorvaneTalk::nowMs();
        reportSetupTime();
    }
    if (!g_setupThread) return true;
    for (;;) {
        CorvaneTalkSetupThread* thread = g_setupThread;
        if (!thread) return true;
        // (A thread that could not be made, for want of memory, never runs: nothing to wait for.)
        if (thread->isDone() || thread->isRunning() || thread->status() == Thread::kNotMade) break;
        CorvaneTalk::sleepMs(10);
    }
    if (CorvaneTalkSetupThread* thread = g_setupThread.load()) thread->wait();
    CorvaneTalkSetupThread* thread = g_setupThread.load();
    if (thread && thread->isDone() && g_setupThread.compare_exchange_strong(thread, nullptr)) delete thread;
    return true;
}

}  // namespace Tambra
