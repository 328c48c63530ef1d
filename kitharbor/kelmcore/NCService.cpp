#include "kitharbor/kelmcore/NCService.h"

#include "kitharbor/kelmcore/Environment.h"
#include "kitharbor/kelmcore/Format.h"
#include "kitharbor/kelmcore/Thread.h"

#include <chrono>
#include <cstring>

namespace kelmcore::ncomm {

using base::Format;
using namespace data;

// ---- requests and results ----

NCRequest::NCRequest(IKCString* call)
    : call_(static_cast<IKCString*>(call->Copy())), params_(NewMutableMap()) {}

NCRequest* NCRequest::Create(IKCString* call) {
    if (call == nullptr)
        base::ThrowNullPtr();
    return AutoReleaseT(new NCRequest(call));
}

NCRequest::~NCRequest() {
    Release(call_);
    Release(params_);
}

void NCRequest::Describe(std::string& out) const {
    IKCType::Describe(out);
    out += " { call = " + DescribeToString(call_) + ", params = " + DescribeToString(params_) + " }";
}

NCResult::NCResult(IKCString* call, IKCMap* results)
    : call_(static_cast<IKCString*>(call->Copy())), results_(static_cast<IKCMap*>(results->Copy())) {}

NCResult::~NCResult() {
    Release(call_);
    Release(results_);
}

void NCResult::Describe(std::string& out) const {
    IKCType::Describe(out);
    out += " { call = " + DescribeToString(call_) + ", results = " + DescribeToString(results_) + " }";
}

// ---- channel factory and connections ----

PipeFactory* PipeFactory::Create(IKCString* pipeName) {
    if (pipeName == nullptr)
        base::ThrowNullPtr();
    return AutoReleaseT(new PipeFactory(pipeName));
}

io::IKCChannel* PipeFactory::CreateChannel() { return io::WinNamedPipe::Open(name_->Utf16()); }

Connection::Connection(io::IKCChannel* c, io::Serializer* s, IKCMap* hello, int32_t limit)
    : channel(RetainT(c)), serializer(RetainT(s)), serverHello(hello->Copy()), requestLimit(limit) {}

Connection::~Connection() {
    Release(serializer);
    Release(channel);
    Release(serverHello);
}

void WriteStreamStart(io::BufferedWriter* writer) {
    const uint8_t start[8] = {'K', 'C', 'N', 'C', 0, 0, uint8_t(kProtocolVersion >> 8), uint8_t(kProtocolVersion & 0xFF)};
    writer->Write(start, 8);
    writer->Flush();
}

void ReadStreamStart(io::BufferedReader* reader) {
    uint8_t start[8];
    reader->ReadFully(start, 8);
    if (std::memcmp(start, "KCNC", 4) != 0)
        throw base::KCException("Bad ncomm stream (missing 'KCNC' tag)");
    int32_t protocol = int32_t((uint32_t(start[4]) << 24) | (uint32_t(start[5]) << 16) | (uint32_t(start[6]) << 8) | start[7]);
    if (protocol != kProtocolVersion)
        throw base::KCException(Format("Connection handshake failed (protocol: %d)", protocol));
}

IKCString* TaskNameKey() {
    static IKCString* const key = Literal("taskname");
    return key;
}

IKCString* ProgressKey() {
    static IKCString* const key = Literal("progress");
    return key;
}

// ---- service ----

NCService::NCService(INCChannelFactory* factory, int32_t maxConnections, int32_t maxRequests)
    : factory_(RetainT(factory)),
      maxConnections_(maxConnections),
      maxRequests_(maxRequests),
      idle_(NewMutableList()),
      all_(NewMutableList()) {}

NCService* NCService::Create(INCChannelFactory* factory, int32_t maxConnections, int32_t maxRequests) {
    if (factory == nullptr)
        base::ThrowNullPtr();
    if (maxConnections <= 0)
        throw base::KCIllegalArgument("maxConnections <= 0");
    if (maxRequests < 0)
        throw base::KCIllegalArgument("maxRequests < 0");
    return AutoReleaseT(new NCService(factory, maxConnections, maxRequests));
}

NCService::~NCService() {
    Release(idle_);
    Release(all_);
    Release(factory_);
}

MutableMap* NCService::ClientHello() {
    MutableMap* hello = MutableMapOf();
    int32_t pid = system::ProcessId();
    hello->Set(Literal("version"), IntOf(kProtocolVersion));
    hello->Set(Literal("protocol"), IntOf(kProtocolVersion));
    hello->Set(Literal("client-id"), StringFromUtf8(system::ProgramFileName() + "-" + std::to_string(pid)));
    hello->Set(Literal("pid"), IntOf(pid));
    return hello;
}

bool NCService::IsOpen() {
    thread::KCSynchronized sync(this);
    return idle_ != nullptr;
}

int32_t NCService::OpenConnections() {
    thread::KCSynchronized sync(this);
    return open_;
}

NCResult* NCService::Execute(INCRequest* request) {
    // Progress answers of a request run without a listener are read and dropped.
    class NullListener final : public INCListener {
    public:
        void OnProgress(INCRequest*, IKCString*, double) override {}
    };
    NullListener listener;
    return Execute(request, &listener);
}

NCResult* NCService::Execute(INCRequest* request, INCListener* listener) {
    if (request == nullptr)
        base::ThrowNullPtr();
    Connection* connection = AcquireConnection();
    try {
        connection->requestsMade += 1;
        if (connection->requestLimit > 0 && connection->requestsMade >= connection->requestLimit)
            connection->reusable = false;
        try {
            connection->channel->SetTimeout(request->Timeout());
        } catch (...) {
        }
        try {
            MutableList* message = MutableListOf();
            message->Add(request->Call());
            message->Add(request->Params());
            connection->serializer->Serialize(message);
            connection->serializer->Flush();
        } catch (...) {
            connection->reusable = false;
            throw;
        }
        NCResult* result = nullptr;
        while (result == nullptr)
            result = ReadResponse(request, listener, connection);
        ReturnConnection(connection);
        return result;
    } catch (...) {
        ReturnConnection(connection);
        throw;
    }
}

Connection* NCService::AcquireConnection() {
    thread::KCSynchronized sync(this);
    for (;;) {
        if (idle_ == nullptr)
            throw base::KCIllegalState("NCService already disposed.");
        if (idle_->Count() > 0) {
            auto* connection = static_cast<Connection*>(idle_->ObjectAt(idle_->Count() - 1));
            idle_->RemoveAt(idle_->Count() - 1);  // still held by the list of all connections
            return connection;
        }
        if (open_ < maxConnections_)
            return OpenConnection();
        sync.WaitFor(1);
    }
}

Connection* NCService::OpenConnection() {
    io::IKCChannel* channel = factory_->CreateChannel();
    channel->SetTimeout(120);
    auto* reader = AutoReleaseT(new io::BufferedReader(channel, 8192));
    auto* writer = AutoReleaseT(new io::BufferedWriter(channel, 8192));
    io::Serializer* serializer = StartStream(reader, writer);
    IKCMap* helloMap = ExchangeHello(serializer);
    auto* connection = new Connection(channel, serializer, helloMap, maxRequests_);
    all_->Add(connection);
    Release(connection);
    ++open_;
    return connection;
}

io::Serializer* NCService::StartStream(io::BufferedReader* reader, io::BufferedWriter* writer) {
    if (reader == nullptr || writer == nullptr)
        base::ThrowNullPtr();
    WriteStreamStart(writer);
    ReadStreamStart(reader);
    return io::Serializer::Create(reader, writer);
}

IKCMap* NCService::ExchangeHello(io::Serializer* serializer) {
    if (serializer == nullptr)
        base::ThrowNullPtr();
    serializer->Serialize(ClientHello());
    serializer->Flush();
    IKCType* hello = serializer->Deserialize();
    auto* helloMap = dynamic_cast<IKCMap*>(hello);
    if (helloMap == nullptr)
        throw base::KCException(util::FormatUTF8("Bad handshake: %@", hello));
    return helloMap;
}

void NCService::CloseConnection(Connection* connection) {
    try {
        connection->serializer->Serialize(NullValue());
        connection->serializer->Flush();
    } catch (...) {
    }
    connection->channel->Close();
}

void NCService::ReturnConnection(Connection* connection) {
    thread::KCSynchronized sync(this);
    if (idle_ != nullptr && connection->reusable && connection->channel->IsOpen() && open_ <= maxConnections_) {
        idle_->Add(connection);
    } else {
        CloseConnection(connection);
        for (int32_t i = 0; i < all_->Count(); ++i)
            if (all_->ObjectAt(i) == connection) {
                all_->RemoveAt(i);
                break;
            }
        --open_;
    }
    sync.Notify();
}

NCResult* NCService::ReadResponse(INCRequest* request, INCListener* listener, Connection* connection) {
    IKCType* response = nullptr;
    try {
        response = connection->serializer->Deserialize();
    } catch (...) {
        connection->reusable = false;
        throw;
    }
    try {
        auto* list = CastTo<IKCList>(response, "kelmcore::data::IKCList");
        if (list == nullptr)
            base::ThrowBadCast(NullValue(), "kelmcore::data::IKCList");
        IKCType* kindValue = list->ObjectAt(0);
        IKCType* mapValue = list->ObjectAt(1);
        auto* kindNumber = CastTo<IKCNumber>(kindValue, "kelmcore::data::IKCNumber");
        auto* map = CastTo<IKCMap>(mapValue, "kelmcore::data::IKCMap");
        int32_t kind = kindNumber->IntValue();
        switch (kind) {
        case 0: return AutoReleaseT(new NCResult(request->Call(), map));
        case 1: {
            auto* reason = CastTo<IKCString>(map->Get(Literal("errReason")), "kelmcore::data::IKCString");
            auto* why = CastTo<IKCString>(map->Get(Literal("errWhy")), "kelmcore::data::IKCString");
            throw NCException(why ? why->Utf8() : std::string(), reason ? reason->Utf8() : std::string("kUnknown"));
        }
        case 2: {
            auto* task = CastTo<IKCString>(map->Get(TaskNameKey()), "kelmcore::data::IKCString");
            auto* progress = CastTo<IKCNumber>(map->Get(ProgressKey()), "kelmcore::data::IKCNumber");
            if (progress == nullptr)
                base::ThrowBadCast(NullValue(), "kelmcore::data::IKCNumber");
            if (listener != nullptr)
                listener->OnProgress(request, task, progress->DoubleValue());
            return nullptr;
        }
        default:
            throw base::KCException(util::FormatUTF8("Unknown response format: %@", response));
        }
    } catch (const base::KCBadCast& e) {
        throw base::KCException(
            util::FormatUTF8("Bad response (%s): %@", e.Message().c_str(), response));
    } catch (const base::KCAbort&) {
        connection->reusable = false;
        connection->channel->Close();
        throw;
    }
}

void NCService::Shutdown(bool force) {
    thread::KCSynchronized sync(this);
    if (idle_ != nullptr) {
        while (idle_->Count() > 0) {
            auto* connection = static_cast<Connection*>(RetainT(idle_->ObjectAt(idle_->Count() - 1)));
            idle_->RemoveAt(idle_->Count() - 1);
            CloseConnection(connection);
            for (int32_t i = 0; i < all_->Count(); ++i)
                if (all_->ObjectAt(i) == connection) {
                    all_->RemoveAt(i);
                    break;
                }
            Release(connection);
            --open_;
        }
        Release(idle_);
        idle_ = nullptr;
        Release(factory_);
        factory_ = nullptr;
    }
    if (force) {
        for (int32_t i = 0; i < all_->Count(); ++i) {
            auto* connection = static_cast<Connection*>(all_->ObjectAt(i));
            connection->reusable = false;
            connection->channel->Close();
        }
    }
    while (open_ > 0) {
        sync.NotifyAll();
        sync.WaitFor(0.001);
    }
}

}  // namespace kelmcore::ncomm
