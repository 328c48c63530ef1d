// filemule: the file-operation daemon. Listens on the named pipe
// "\\.\pipe\com.talvo.khb5_5.fileoperationserver" and serves each client connection on a
// thread of its own: stream start, hello maps, then requests until the client's closing null.
// It ends after answering "QuitServer". Only clients of the user who started it (or of the
// user pkexec names, or root) are served.
#include "kitharbor/kelmcore/NCService.h"
#include "outside/filemule/FileMule.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

using namespace kelmcore;

namespace {

std::set<uid_t> AllowedClients() {
    std::set<uid_t> users{::getuid(), 0};
    if (const char* launcher = std::getenv("PKEXEC_UID"))
        users.insert(uid_t(std::strtoul(launcher, nullptr, 10)));
    return users;
}

IKCType* Response(int32_t kind, data::MutableMap* map) {
    data::MutableList* list = data::MutableListOf();
    list->Add(data::IntOf(kind));
    list->Add(map);
    return list;
}

void Serve(io::WinNamedPipe* pipe, std::set<uid_t> allowed) {
    base::PoolScope connectionPool;
    AutoRelease(pipe);
    if (allowed.count(pipe->PeerUid()) == 0)
        return;
    try {
        auto* reader = AutoReleaseT(new io::BufferedReader(pipe, 8192));
        auto* writer = AutoReleaseT(new io::BufferedWriter(pipe, 8192));
        ncomm::ReadStreamStart(reader);
        ncomm::WriteStreamStart(writer);
        io::Serializer* serializer = io::Serializer::Create(reader, writer);
        if (dynamic_cast<data::IKCMap*>(serializer->Deserialize()) == nullptr)
            return;
        data::MutableMap* hello = data::MutableMapOf();
        hello->Set(data::Literal("version"), data::IntOf(ncomm::kProtocolVersion));
        hello->Set(data::Literal("server"), data::Literal("filemule"));
        serializer->Serialize(hello);
        serializer->Flush();
        for (;;) {
            base::PoolScope requestPool;
            IKCType* message = serializer->Deserialize();
            if (dynamic_cast<data::IKCNull*>(message) != nullptr)
                return;  // the client closes the connection
            auto* list = dynamic_cast<data::IKCList*>(message);
            auto* call = list && list->Count() == 2 ? dynamic_cast<data::IKCString*>(list->ObjectAt(0)) : nullptr;
            auto* params = list && list->Count() == 2 ? dynamic_cast<data::IKCMap*>(list->ObjectAt(1)) : nullptr;
            data::MutableMap* answer = data::MutableMapOf();
            std::string name = call ? call->Utf8() : std::string();
            if (call == nullptr || params == nullptr) {
                answer->Set(data::Literal("errReason"), data::Literal("kBadRequest"));
                answer->Set(data::Literal("errWhy"), data::Literal("a request is a list of a call name and a map"));
                serializer->Serialize(Response(1, answer));
            } else {
                try {
                    answer->Set(data::Literal("results"), data::BoolOf(filemule::Perform(name, params)));
                    serializer->Serialize(Response(0, answer));
                } catch (const base::KCException& e) {
                    answer->Set(data::Literal("errReason"), data::Literal("kFailed"));
                    answer->Set(data::Literal("errWhy"), data::StringFromUtf8(e.Message()));
                    serializer->Serialize(Response(1, answer));
                }
            }
            serializer->Flush();
            if (name == "QuitServer")
                ::_exit(0);
        }
    } catch (const base::KCException&) {
        // A broken or malformed connection ends; the daemon serves the others.
    }
}

}  // namespace

int main() {
    base::PoolScope pool;
    std::set<uid_t> allowed = AllowedClients();
    try {
        io::PipeListener listener(u"\\\\.\\pipe\\com.talvo.khb5_5.fileoperationserver");
        for (;;) {
            io::WinNamedPipe* pipe = listener.Accept();
            if (pipe == nullptr)
                break;
            std::thread(Serve, pipe, allowed).detach();
        }
    } catch (const base::KCException& e) {
        std::fprintf(stderr, "filemule: %s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}
