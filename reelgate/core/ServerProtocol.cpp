/*
 * Fills the fields of a fixed-size command block in place and builds the names by which a client
 * process and its decode server reach the same objects. Every name carries the client's process
 * id, so two host processes that both use server id 1 do not collide. The server has to arrive at
 * identical strings from the two numbers in its argument.
 */
#include "reelgate/core/ServerProtocol.h"

#include <unistd.h>

#include <cstring>

#include "outside/mediahost/HostCore.h"
#include "reelgate/core/LittleEndian.h"

namespace reelgate {

int32_t ServerCommand::Code() const { return le::I32(&bytes[cmd::kCode]); }
void ServerCommand::SetCode(int32_t code) { le::PutI32(&bytes[cmd::kCode], code); }

bool ServerCommand::SetPath(const std::u16string& path) {
    const std::string utf8 = qelvcore::utility::UTF16to8(path);
    // The longest path that fits is 4095 bytes: the field is cleared before the copy, so at least
    // one zero byte ends the text.
    if (utf8.size() >= cmd::kPathSize) return false;
    std::memset(&bytes[cmd::kPath], 0, cmd::kPathSize);
    std::memcpy(&bytes[cmd::kPath], utf8.data(), utf8.size());
    return true;
}

void ServerCommand::SetPathFromRecord(const ClipRecord& record) {
    std::memcpy(&bytes[cmd::kPath], &record.bytes[ClipRecord::kPath], cmd::kPathSize);
}

void ServerCommand::SetFileId(int64_t id) { le::PutI64(&bytes[cmd::kFileId], id); }
void ServerCommand::SetI32(size_t offset, int32_t v) { le::PutI32(&bytes[offset], v); }

std::string MakeObjectName(const char* prefix, uint32_t clientPid, int32_t serverId) {
    return std::string(prefix) + std::to_string(clientPid) + "_" + std::to_string(serverId);
}

namespace {
uint32_t ClientPid() { return static_cast<uint32_t>(getpid()); }
}  // namespace

std::string MakeClientEventName(int32_t id) { return MakeObjectName("Rglt_CEvent_", ClientPid(), id); }
std::string MakeServerEventName(int32_t id) { return MakeObjectName("Rglt_SEvent_", ClientPid(), id); }
std::string MakeCommandMapName(int32_t id) { return MakeObjectName("Rglt_CmdMap_", ClientPid(), id); }
std::string MakeDataMapName(int32_t id) { return MakeObjectName("Rglt_DMap_", ClientPid(), id); }

// The server id comes first here, unlike in the object names: server 3 of process 812 gets
// "3_812", while its command map is "Rglt_CmdMap_812_3".
std::string MakeServerArgument(int32_t serverId, uint32_t clientPid) {
    return std::to_string(serverId) + "_" + std::to_string(clientPid);
}

}  // namespace reelgate
