// Calls from the program to the interface content, and the request ids they carry.
//
// Every call names a content function ("fyrNeedSync", ...) and passes a list of narrow (UTF-8)
// texts whose first element is, by custom, a fresh request id. Until the front controller
// delivers them, the calls wait in a process-wide queue in the order they were made; the front
// controller (and tests) take them from there with TakeContentCalls.
#pragma once

#include <string>
#include <vector>

// The next request id of the program: "-1", "-2", ... (one counter for every call, whichever
// part of the program sends it).
std::string NewRequestId();
// The same, into `out`.
void GenerateRequestId(std::string& out);

// One queued call. `quiet` calls carry values that must stay out of the log (paths and keys).
struct ContentCall {
    std::string name;
    std::vector<std::string> values;
    bool quiet = false;
};

// Queues a call; nothing comes back to the caller. The call (name and values) is logged at
// DEBUG level.
void CallContent(const std::string& name, const std::vector<std::string>& values);
// Queues a call whose values are not logged (only its name is).
void CallContentQuietly(const std::string& name, const std::vector<std::string>& values);

// Takes every queued call, oldest first, and empties the queue.
std::vector<ContentCall> TakeContentCalls();
// Empties the queue and starts the request ids at "-1" again, as in a new process (tests).
void ResetContentCalls();
