// The host-suite cache: the basic suite kept from start-up, every suite acquired once per name
// and version and released together at the last shutdown, and one accessor per suite.
#pragma once

#include <cstdint>
#include <string>

#include "outside/mediahost/HostApi.h"

namespace reelgate {

inline constexpr int32_t kNoBasicSuite = 0x21416371;

// Suite names: each caller passes these process-wide constants (the cache keys by address).
extern const char* const kPPixSuite;
extern const char* const kPPixCreator2Suite;
extern const char* const kPPixCacheSuite;
extern const char* const kTimeSuite;
extern const char* const kErrorSuite;
extern const char* const kImageProcessingSuite;
extern const char* const kThreadedWorkSuite;
extern const char* const kAppInfoSuite;

int32_t AcquireSuite(const char* name, int32_t version, const void** out);
void RegisterBasicSuite(HostBasicSuite* basic);
HostBasicSuite* GetBasicSuite();
void ReleaseSuites();
const void* GetSuite(const char* name, int32_t version);

const HostTimeSuite* GetTimeSuite();
const HostPPixSuite* GetPPixSuite();
const HostPPixCreator2Suite* GetPPixCreator2Suite();
const HostPPixCacheSuite* GetPPixCacheSuite();
const HostImageProcessingSuite* GetImageProcessingSuite();
const HostThreadedWorkSuite* GetThreadedWorkSuite();
// Posts an event through the host's error suite (type 2 a warning, 3 a failure), when the host
// gives that suite; UTF-8 texts.
void PostHostEvent(uint32_t type, const std::string& title, const std::string& text);
// Decided at the first call and kept for the life of the process.
bool HasThreadedWorkSuite();
// The host application's four-character code, asked once it can be (0 while not known).
int32_t FetchHostSignature();

}  // namespace reelgate
