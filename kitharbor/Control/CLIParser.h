// The two holders of a command line that the interface content interprets.
//
// The native side does not read the switches: the start-up parser keeps this process's command
// line (with the caller's folder appended as -CurrDir="...") for the start-up questions and
// hands it to the content; the run-time parser keeps a command line that arrives later (a
// second start of the program, a message of another application) and hands it over once the
// content is ready. Both send it as the content call "fyrHandleCommandLine" with the values
// [new request id, the line, "1" start-up / "0" run-time, the flag].
//
// The content carries out one line at a time: a line is in progress from the moment it is sent
// until the content ends it (the program's Exit, or a handling of the line that called no
// command). Lines that arrive meanwhile wait in the run-time parser, in order, and each is sent
// when the one before it has ended (FinishLine).
//
// A line that a second start of the program handed over carries that start's process id (its
// caller): while it is in progress its console lines are kept for the caller instead of going
// to the standard error stream, and its exit code is its own (see FrontEndGlobals.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CLIParser {
public:
    virtual ~CLIParser() = default;
    // Stores the command line (per class).
    virtual void Set(const std::u16string& text, bool flag) = 0;
    // Copies the command line held.
    virtual void GetCommandLine(std::u16string& out);
    // Hands the command line to the content; nothing when it is empty.
    virtual void Run() = 0;

    bool GetFlag();

    // Whether a line sent to the content has not ended yet.
    static bool IsLineInProgress() { return s_lineInProgress.load(); }
    // Counts the lines sent: tells whether the line in progress is still the one it was.
    static uint64_t LineSerial() { return s_lineSerial.load(); }
    // The process id of the start that handed the line in progress over; 0 when no line is in
    // progress or the line is not a handed-over one.
    static int32_t LineCaller() { return s_lineInProgress.load() ? s_lineCaller.load() : 0; }

protected:
    // Sends "fyrHandleCommandLine" with `line` (the caller holds m_lock); the line is then in
    // progress. A line of a `caller` starts with the exit code 0 and keeps its console lines.
    // False (nothing sent) when the line is not valid UTF-16; std::bad_alloc (nothing in
    // progress, the line's turn given back) when memory ran out before it was handed over.
    bool send(const std::u16string& line, const char* kind, bool flag, int32_t caller = 0);

    static std::atomic<bool> s_lineInProgress;
    static std::atomic<uint64_t> s_lineSerial;
    static std::atomic<int32_t> s_lineCaller;

    std::mutex m_lock;  // the main and the executor thread both set and run the run-time parser
    bool m_flag = false;
    std::u16string m_commandLine;
};

class CStartupCLIParser : public CLIParser {
public:
    static CStartupCLIParser* GetInstance();
    // The given text, one blank and -CurrDir= with the current folder in double quotes; stays
    // empty (with a FATAL line) when the current folder cannot be read. Memory that runs out
    // throws std::bad_alloc, the line held before unchanged.
    void Set(const std::u16string& text, bool flag) override;
    // Sends the line; keeps it (the start-up questions read it, a second Run sends it again).
    // Throws std::bad_alloc when the line could not be handed over for want of memory (no line
    // is then in progress).
    void Run() override;

    // The locale chosen at start-up (written by the front controller).
    void SetLocale(const std::string& locale);
    std::u16string GetLocale();

    // Empties the parser, as in a new process (test programs).
    void Reset();

private:
    std::u16string m_locale;
};

class CRuntimeCLIParser : public CLIParser {
public:
    static CRuntimeCLIParser* GetInstance();
    // Takes the text as it is (the sender added its own -CurrDir part) behind the lines that
    // wait already; an empty text is not kept.
    void Set(const std::u16string& text, bool flag) override;
    // The same for a line that the start with process id `caller` handed over.
    void SetHandedOver(const std::u16string& text, bool flag, int32_t caller);
    // The first waiting line (empty when none waits).
    void GetCommandLine(std::u16string& out) override;
    // Sends the first waiting line, unless a line is in progress. A line that cannot be sent
    // (not valid UTF-16, or memory ran out) is dropped and its caller told why; the next is sent.
    void Run() override;
    // The line in progress has ended. When the content is ready and a line waits, that line is
    // sent (and is in progress): true. Otherwise no line is in progress any more: false.
    bool FinishLine();
    size_t WaitingCount();
    // The callers of the handed-over lines that still wait, taken out of the queue (the program
    // ends without carrying them out).
    std::vector<int32_t> TakeWaitingCallers();

    void Reset();

private:
    struct Waiting {
        std::u16string line;
        bool flag = false;
        int32_t caller = 0;
    };
    // The caller holds m_lock. A handed-over line that cannot be sent is answered at once.
    bool sendFirst();
    std::deque<Waiting> m_waiting;
};
