// Calls from the installer's lower layers to the interface content, and the request ids they
// carry: a narrow front over the front controller and the request-id manager for code that
// works with plain strings.
//
// Every call names a content function ("fyrNeedSync", ...) and passes a list of narrow (UTF-8)
// texts whose first element is, by custom, a fresh request id. The call is escaped and posted to
// the stage window (PymFrontController::CallContent); before the content has reported that it is
// ready there is no executor to carry it and it is dropped.
#pragma once

#include <string>
#include <vector>

// The next request id of the program: "-1", "-2", ... (one counter for every call, whichever
// part of the program sends it).
std::string NewRequestId();
// The same, into `out`.
void GenerateRequestId(std::string& out);

// Posts a call; nothing comes back to the caller. The call (name and values) is logged at DEBUG
// level.
void CallContent(const std::string& name, const std::vector<std::string>& values);
// Posts a call whose values stay out of every log.
void CallContentQuietly(const std::string& name, const std::vector<std::string>& values);
