// Process-wide values of the front end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Tambra {
class CorvaneTalk;
}

// The process exit code, 0 at load. Commands write it on the executor thread; the main thread
// reads it after the commands have finished.
extern std::atomic<int32_t> g_exitCode;
// The silent command-line mode: true when the interface content answered that the start-up
// command line runs silently. Decided once during start-up, before any command runs.
extern std::atomic<bool> g_suppressUI;
// The locale asked for on the command line when it is a supported one (else empty); the host
// products take it as their language. Written once during start-up.
extern std::string g_commandLineLocale;
// The program's own messaging endpoint for "khb-6.0": null until the message-pump command first
// makes it; the manager object deletes it at exit.
extern Tambra::CorvaneTalk* g_messagingEndpoint;

// The exit code at the end of the run, given the code the content ends the program with: only a
// silent run keeps a code, and a run whose command line the content refused (RefuseCliLine); a
// code set earlier by a command wins over `code`. Stores and returns the result.
int32_t SettleExitCode(int32_t code);

// A silent run's report lines on the standard error stream, which the console caller (harborcli)
// relays. The lines written for the command line being carried out are counted: the content's
// closing report of a failed action is left out when the installer already wrote the cause.
// The lines of a command line that another start handed over are kept for that start instead.
void WriteCliLine(const std::string& text);
// A command line is handed to the content: none of its lines is written yet. With `keep` its
// lines are kept (TakeCliLines) rather than written.
void BeginCliLine(bool keep = false);
// The lines kept for the command line in progress (each with its line end), taken; later lines
// are written again.
std::string TakeCliLines();
// Whether a line was written since the command line began.
bool CliLineWritten();
// A command of the command line in progress has carried out its change and is replying so: the
// line's change is whole, whatever fails in the content's report of it afterwards.
void NoteLineChangeCarriedOut();
bool LineChangeCarriedOut();
// The content refused the command line in progress (an unknown switch, a missing value): the
// run ends with the content's code even when it is not silent, as a console caller must learn
// that nothing was done.
void RefuseCliLine();

// The debugger output channel of the platform: messages for a developer watching the process
// (start-up milestones). They go to the system log at debug level, never to the standard error
// stream, which carries a silent run's output to the caller.
void WriteDebuggerOutput(const char* text);
