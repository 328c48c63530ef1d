#include "kitharbor/Control/FrontEndGlobals.h"

#include <syslog.h>

#include <cstdio>

std::atomic<int32_t> g_exitCode{0};
std::atomic<bool> g_suppressUI{false};
std::string g_commandLineLocale;
Tambra::CorvaneTalk* g_messagingEndpoint = nullptr;

int32_t SettleExitCode(int32_t code) {
    if (!g_suppressUI.load())
        g_exitCode = 0;
    else if (g_exitCode.load() == 0)
        g_exitCode = code;
    return g_exitCode.load();
}

namespace {
std::atomic<bool> g_cliLineWritten{false};
}

void WriteCliLine(const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    g_cliLineWritten = true;
}

void BeginCliLine() { g_cliLineWritten = false; }

bool CliLineWritten() { return g_cliLineWritten.load(); }

void WriteDebuggerOutput(const char* text) { ::syslog(LOG_DEBUG, "%s", text != nullptr ? text : ""); }
