// The media host stand-in: loads an importer plug-in with dlopen, calls its export and offers
// the standard-parameters record, the memory functions and the suites of HostApi.h — frames in
// memory, a frame cache, threaded work on a pool of threads, application information, time,
// errors and pixel copies. One host at a time per process (the suites are C tables).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/mediahost/HostApi.h"

namespace mediahost {

struct HostState;

class MediaHost {
public:
    MediaHost();
    ~MediaHost();
    MediaHost(const MediaHost&) = delete;
    MediaHost& operator=(const MediaHost&) = delete;

    // Loads the plug-in by absolute path and finds "xImportEntry"; false with the reason.
    bool LoadPlugin(const std::string& path, std::string* error = nullptr);
    // Calls the export with the host's standard record.
    int32_t Call(int32_t selector, void* param1 = nullptr, void* param2 = nullptr);
    // Unloads the plug-in (dlclose).
    void UnloadPlugin();

    HostStandardParms* StandardParms();
    HostBasicSuite* BasicSuite();

    // Settings of the host.
    void SetAppSignature(int32_t fourCc);  // default 'Vstl'
    void SetTicksPerSecond(int64_t ticks);  // default 254016000000
    void SetThreadedWorkAvailable(bool available);  // before the plug-in acquires it
    // Suites the host refuses to give (by name).
    void RefuseSuite(const std::string& name, bool refuse);

    // Events posted through the error suite, oldest first.
    struct Event {
        uint32_t type;
        std::u16string title, text;
    };
    std::vector<Event> Events() const;

    // What the plug-in did with the suites.
    int AcquisitionsOf(const std::string& name) const;  // calls that reached the host
    int ReleasesOf(const std::string& name) const;
    int LiveFrames() const;
    // The frame the cache holds under the key, or null; the host keeps its reference.
    HostFrame CachedFrame(int32_t importerId, int32_t frameNumber, const std::vector<uint8_t>& preferences) const;
    int CachedFrameCount() const;
    void ClearCache();

    // Frame helpers for tests and callers.
    static const uint8_t* FramePixels(HostFrame frame);
    static int32_t FrameRowBytes(HostFrame frame);
    static int32_t FrameWidth(HostFrame frame);
    static int32_t FrameHeight(HostFrame frame);
    static int32_t FrameFormat(HostFrame frame);
    static void ReleaseFrame(HostFrame frame);

    // The Transmit output: one registration at a time; whether frames are wanted (default yes);
    // the frames pushed (the host takes and frees them); asking the registered client to refresh
    // (on the caller's thread, as the host's user-interface thread does).
    struct TransmitPush {
        int32_t width, height, format;
    };
    void SetTransmitWanted(bool wanted);
    bool TransmitRegistered() const;
    std::vector<uint8_t> TransmitRegistrationBlock() const;  // its 128 bytes
    int TransmitRegistrationsEnded() const;
    std::vector<TransmitPush> TransmitPushes() const;
    bool RequestTransmitRefresh();

    // Holds queued runs back (they stay queued) until resumed.
    void PauseThreadedWork(bool paused);
    int ThreadedWorkRegistrations() const;
    // Waits until no threaded work is queued or running.
    void WaitForThreadedWork();

private:
    std::unique_ptr<HostState> state_;
};

}  // namespace mediahost
