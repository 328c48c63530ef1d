// reelgateServer's work: one decode server process that answers the plug-in's commands with
// the camera SDK layer. It opens the client's two events and command section by the names its
// command line gives, creates its data section (0600, exclusive) and serves one command at a
// time until the quit command, or until its client process is gone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sharedmem/SharedMemory.h"
#include "reelgate/core/ServerProtocol.h"
#include "reelgate/v3dsdk/clip/Clip.h"

namespace reelgate::server {

class DecodeService {
public:
    // Parses "serverId_clientPid"; false for any other text.
    static bool ParseArgument(const std::string& argument, int32_t& serverId, uint32_t& clientPid);

    DecodeService(int32_t serverId, uint32_t clientPid);
    ~DecodeService();
    // Opens the client's objects; false when they are missing or not ours.
    bool Open(std::string* error);
    // Serves commands until quit or until the client is gone; the process exit code (1 when a
    // command cannot be answered, kServerExitNoRoom when there is no room for the data section's
    // fixed part; why, on standard error).
    int Run();
    // Answers one command (any but quit) into the data section: status, the section's size and
    // the command's reply fields. False when the server must end.
    bool Answer(const ServerCommand& command);
    // The data section as the last answer left it (null before the first).
    const uint8_t* ReplyData() const { return data_.valid() ? data_.data() : nullptr; }
    size_t ReplySize() const { return data_.valid() ? data_.size() : 0; }

private:
    // Carries out one command into the data section; false when the server must end.
    bool Serve(const ServerCommand& command);
    // Makes the data section hold `size` bytes; false with the reason in `dataError_` (also in
    // the reply's text field when the section is there to hold it).
    bool EnsureData(size_t size);
    V3DSDK::Clip* ClipFor(const uint8_t* pathField);
    void PutStatus(int32_t status);

    void OpenClip(const ServerCommand& c);
    void GetSettings(const ServerCommand& c);
    void DecodeFrame(const ServerCommand& c);
    void ReadAudio(const ServerCommand& c);
    void FrameText(const ServerCommand& c);
    void SaveVmd(const ServerCommand& c);
    void DialogOptions(const ServerCommand& c);
    void WhitePoint(const ServerCommand& c);

    int32_t serverId_;
    uint32_t clientPid_;
    bool parentIsClient_;
    platform::sharedmem::NamedEvent clientEvent_, serverEvent_;
    platform::sharedmem::SharedSection command_, data_;
    std::string dataError_;
    bool noRoom_ = false;  // the data section could not be made for want of room
    std::string clipPath_;
    std::unique_ptr<V3DSDK::Clip> clip_;
};

}  // namespace reelgate::server
