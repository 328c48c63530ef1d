// The turns that the installers of one machine take at changing its extensions: one installer
// at a time, whichever user runs it, from the first file its work touches to the commit of its
// rows. Without turns, two users' commands on one extension interleave: each reads the machine's
// state (the stored extensions, the rows) before the other has changed it, and the two together
// can leave a row without its files, or files without a row.
//
// The turn is a write lock (fcntl, a record lock of the whole file) on "Khb.lock" beside the
// machine database, as a package manager's front end locks its own lock file: the file is made
// with mode 0660, so that every user who may install (the machine folder's group, who can write
// the database) can take the lock and no other user can. Such a lock ends with its process,
// also one that is killed, and a process's children do not inherit it.
//
// The command executor takes the turn for its start-up (the database opened or made, cut-off
// commands rolled back, the host products recorded) and for every command that changes the
// host's extensions. A command line of the interface content keeps the turn from its start to
// its end: the extensions loaded for it, its action and its rows are one turn. Another
// installer's turn is waited for, at most Wait(), and then the work is refused naming the
// installer that holds it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

class HostTurn {
public:
    static HostTurn& Instance();

    // Work that may change the host begins on the executor thread (a call per piece of work,
    // each ended with EndWork): takes the turn unless this process holds it. False, with
    // Refusal, when the turn cannot be had (another installer keeps it past the wait, or the
    // lock cannot be used by this user).
    bool BeginWork();
    void EndWork();
    // A command line is in progress from the moment it is handed to the content until it ends:
    // a turn taken meanwhile is kept until then.
    void LineBegins();
    void LineEnds();
    bool Held();
    // Why the last BeginWork failed.
    std::string Refusal();
    // As in a new process: the turn given back, no line in progress (test programs).
    void Reset();

    // How long another installer's turn is waited for: two minutes, or the milliseconds that the
    // environment variable KITHARBOR_TEST_TURN_WAIT gives (a test hook).
    static std::chrono::milliseconds Wait();

private:
    HostTurn() = default;
    // Takes the lock, waiting at most Wait(); false with the cause in `refusal`.
    bool take(std::string& refusal);
    // The caller holds m_lock.
    void giveBackIfIdle();

    std::mutex m_lock;
    int m_fd = -1;
    std::string m_path;  // of the lock file m_fd is open on
    bool m_held = false;
    int m_busy = 0;
    bool m_line = false;
    std::string m_refusal;
};

// "2 minutes", "1 second", "250 milliseconds": a wait in its largest whole unit.
std::string WaitText(std::chrono::milliseconds wait);
