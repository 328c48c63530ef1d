// The request service: the client side of kelmcore's request/response protocol over a named
// pipe. A request is a call name and a parameter map; the answer is a result map, an error, or
// progress reports followed by one of the two.
//
// On one pipe connection: "KCNC" + protocol 300 in each direction; a hello map each way; then
// per request the list (call, params) and responses (kind, map) with kind 0 success, 1 error,
// 2 progress; the client ends a connection with the null value.
#pragma once

#include "kitharbor/kelmcore/Serializer.h"

#include <condition_variable>
#include <mutex>

namespace kelmcore::ncomm {

// The error answer of the daemon: the message is its "errWhy", Reason its "errReason".
class NCException : public base::KCException {
public:
    NCException(std::string message, std::string reason)
        : KCException(std::move(message)), reason_(std::move(reason)) {}
    const std::string& Reason() const { return reason_; }
    const char* ClassName() const override { return "kelmcore::ncomm::NCException"; }

private:
    std::string reason_;
};

constexpr int32_t kProtocolVersion = 300;

class NCRequest final : public IKCType {
public:
    // Pool-owned request with an empty parameter map and no time-out.
    static NCRequest* Create(data::IKCString* call);
    ~NCRequest() override;
    data::IKCString* Call() const { return call_; }
    data::MutableMap* Params() const { return params_; }
    void SetTimeout(double seconds) { timeout_ = seconds; }
    double Timeout() const { return timeout_; }
    void Describe(std::string& out) const override;
    const char* ClassName() const override { return "kelmcore::ncomm::NCRequest"; }

private:
    NCRequest(data::IKCString* call);
    data::IKCString* call_;
    data::MutableMap* params_;
    double timeout_ = 0;
};

class NCResult final : public IKCType {
public:
    NCResult(data::IKCString* call, data::IKCMap* results);
    ~NCResult() override;
    data::IKCString* Call() const { return call_; }
    data::IKCMap* Results() const { return results_; }
    void Describe(std::string& out) const override;
    const char* ClassName() const override { return "kelmcore::ncomm::NCResult"; }

private:
    data::IKCString* call_;
    data::IKCMap* results_;
};

class INCListener {
public:
    virtual ~INCListener() = default;
    virtual void OnProgress(NCRequest* request, data::IKCString* task, double progress) = 0;
};

class INCChannelFactory : public IKCType {
public:
    // A new open channel, pool-owned.
    virtual io::IKCChannel* CreateChannel() = 0;
};

class PipeFactory final : public INCChannelFactory {
public:
    static PipeFactory* Create(data::IKCString* pipeName);
    ~PipeFactory() override { Release(name_); }
    io::IKCChannel* CreateChannel() override;
    const char* ClassName() const override { return "kelmcore::ncomm::PipeFactory"; }

private:
    explicit PipeFactory(data::IKCString* name) : name_(static_cast<data::IKCString*>(name->Copy())) {}
    data::IKCString* name_;
};

class Connection final : public IKCType {
public:
    Connection(io::IKCChannel* channel, io::Serializer* serializer, data::IKCMap* serverHello,
               int32_t requestLimit);
    ~Connection() override;
    const char* ClassName() const override { return "kelmcore::ncomm::Connection"; }

    io::IKCChannel* channel;
    io::Serializer* serializer;
    IKCType* serverHello;
    int32_t requestLimit;
    bool reusable = true;
    int32_t requestsMade = 0;
};

class NCService final : public IKCType {
public:
    // Pool-owned service; maxConnections at least 1, maxRequests 0 for no limit.
    static NCService* Create(INCChannelFactory* factory, int32_t maxConnections, int32_t maxRequests);
    ~NCService() override;

    // Runs the request; progress answers go to the listener. The result is pool-owned.
    NCResult* Execute(NCRequest* request, INCListener* listener);
    NCResult* Execute(NCRequest* request);
    bool IsOpen();
    // Closes idle connections; with force, also the channels of busy ones. Returns when every
    // connection is closed.
    void Shutdown(bool force);
    // Open connections (idle or busy).
    int32_t OpenConnections();
    const char* ClassName() const override { return "kelmcore::ncomm::NCService"; }

    // The hello map a client sends.
    static data::MutableMap* ClientHello();

private:
    NCService(INCChannelFactory* factory, int32_t maxConnections, int32_t maxRequests);
    Connection* AcquireConnection();
    Connection* OpenConnection();
    void ReturnConnection(Connection* connection);
    void CloseConnection(Connection* connection);
    NCResult* ReadResponse(NCRequest* request, INCListener* listener, Connection* connection);

    std::mutex monitor_;
    std::condition_variable wake_;
    INCChannelFactory* factory_;
    int32_t maxConnections_;
    int32_t maxRequests_;
    int32_t open_ = 0;
    data::MutableList* idle_;
    data::MutableList* all_;
};

// The stream start both ends write: "KCNC" and the protocol number, big-endian.
void WriteStreamStart(io::BufferedWriter* writer);
// Reads the other end's stream start; throws KCException when it is wrong.
void ReadStreamStart(io::BufferedReader* reader);

}  // namespace kelmcore::ncomm
