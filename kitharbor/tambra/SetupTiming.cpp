#include "kitharbor/tambra/SetupTiming.h"

#include <cstdio>

#include "kitharbor/tambra/CorvaneTalkContext.h"

namespace Tambra {
namespace {

double g_setupStart = 0;
double g_setupEnd = 0;
double g_waitStart = 0;
CorvaneTalkSetupThread* g_setupThread = nullptr;
bool g_setupDone = false;
CorvaneTalkContext* g_setupContext = nullptr;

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
    if (g_setupEnd == 0 || !g_setupContext) return;
    const double threadTime = g_setupEnd - g_setupStart;
    const double margin = g_waitStart - g_setupEnd;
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
    if (CorvaneTalkThread* thread = g_setupContext->getThread()) thread->setStatus(TbString("SETUPTIME"), text);
}

bool isSetupRunning() { return g_setupThread != nullptr && !g_setupThread->isDone(); }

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
        if (thread->isDone() || thread->isRunning()) break;
        CorvaneTalk::sleepMs(10);
    }
    g_setupThread->wait();
    if (g_setupThread && g_setupThread->isDone()) {
        CorvaneTalkSetupThread* thread = g_setupThread;
        g_setupThread = nullptr;
        delete thread;
    }
    return true;
}

}  // namespace Tambra
