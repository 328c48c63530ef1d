#include "outside/filemule/Connection.h"

#include "kitharbor/kelmcore/NCService.h"
#include "outside/filemule/FileMule.h"

using namespace kelmcore;

namespace filemule {

namespace {

IKCType* Response(int32_t kind, data::MutableMap* map) {
    data::MutableList* list = data::MutableListOf();
    list->Add(data::IntOf(kind));
    list->Add(map);
    return list;
}

}  // namespace

ConnectionEnd ServeConnection(io::IKCChannel* channel) {
    try {
        auto* reader = AutoReleaseT(new io::BufferedReader(channel, 8192));
        auto* writer = AutoReleaseT(new io::BufferedWriter(channel, 8192));
        ncomm::ReadStreamStart(reader);
        ncomm::WriteStreamStart(writer);
        io::Serializer* serializer = io::Serializer::Create(reader, writer);
        if (dynamic_cast<data::IKCMap*>(serializer->Deserialize()) == nullptr)
            return ConnectionEnd::Closed;
        data::MutableMap* hello = data::MutableMapOf();
        hello->Set(data::Literal("version"), data::IntOf(ncomm::kProtocolVersion));
        hello->Set(data::Literal("server"), data::Literal("filemule"));
        serializer->Serialize(hello);
        serializer->Flush();
        for (;;) {
            base::PoolScope requestPool;
            IKCType* message = serializer->Deserialize();
            if (dynamic_cast<data::IKCNull*>(message) != nullptr)
                return ConnectionEnd::Closed;  // the client closes the connection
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
                    answer->Set(data::Literal("results"), data::BoolOf(Perform(name, params)));
                    serializer->Serialize(Response(0, answer));
                } catch (const base::KCException& e) {
                    answer->Set(data::Literal("errReason"), data::Literal("kFailed"));
                    answer->Set(data::Literal("errWhy"), data::StringFromUtf8(e.Message()));
                    serializer->Serialize(Response(1, answer));
                }
            }
            serializer->Flush();
            if (name == "QuitServer")
                return ConnectionEnd::Quit;
        }
    } catch (const base::KCException&) {
        return ConnectionEnd::Closed;  // a broken or malformed connection ends
    }
}

}  // namespace filemule
