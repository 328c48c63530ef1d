#include "kitharbor/Control/FrontEndGlobals.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>
#include <utility>

std::atomic<int32_t> g_exitCode{0};
std::atomic<bool> g_suppressUI{false};
std::string g_commandLineLocale;
Tambra::CorvaneTalk* g_messagingEndpoint = nullptr;

namespace {
std::atomic<bool> g_cliLineWritten{false};
// The content refused the command line in progress (RefuseCliLine).
std::atomic<bool> g_cliLineRefused{false};
std::atomic<bool> g_lineChangeCarriedOut{false};
// The lines of a handed-over command line, kept for the start that handed it over.
std::mutex g_keptLock;
bool g_keepLines = false;
std::string g_keptLines;
}  // namespace

int32_t SettleExitCode(int32_t code) {
    // Read once: what is returned is what was settled, whatever a command sets meanwhile.
    const int32_t earlier = g_exitCode.load();
    const int32_t settled = !g_suppressUI.load() && !g_cliLineRefused.load() ? 0 : earlier != 0 ? earlier : code;
    g_exitCode = settled;
    return settled;
}

void WriteCliLine(const std::string& text) {
    const std::string line = text + "\n";
    {
        std::lock_guard<std::mutex> guard(g_keptLock);
        if (g_keepLines) {
            g_keptLines += line;
            g_cliLineWritten = true;
            return;
        }
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    g_cliLineWritten = true;
}

void BeginCliLine(bool keep) {
    std::lock_guard<std::mutex> guard(g_keptLock);
    g_keepLines = keep;
    g_keptLines.clear();
    g_cliLineWritten = false;
    g_cliLineRefused = false;
    g_lineChangeCarriedOut = false;
}

void RefuseCliLine() { g_cliLineRefused = true; }

void NoteLineChangeCarriedOut() { g_lineChangeCarriedOut = true; }

bool LineChangeCarriedOut() { return g_lineChangeCarriedOut.load(); }

std::string TakeCliLines() {
    std::lock_guard<std::mutex> guard(g_keptLock);
    g_keepLines = false;
    return std::exchange(g_keptLines, std::string());
}

bool CliLineWritten() { return g_cliLineWritten.load(); }

void WriteDebuggerOutput(const char* text) { ::syslog(LOG_DEBUG, "%s", text != nullptr ? text : ""); }
