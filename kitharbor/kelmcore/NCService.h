// The request service: the client side of kelmcore's request/response protocol over a named
// pipe. A request is a call name and a parameter map; the answer is a result map, an error, or
// progress reports followed by one of the two.
//
// On one pipe connection: "KCNC" + protocol 300 in each direction; a hello map each way; then
// per request the list (call, params) and responses (kind, map) with kind 0 success, 1 error,
// 2 progress; the client ends a connection with the null value.
#pragma once

#include "kitharbor/kelmcore/Serializer.h"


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

// A named request: a call name, its parameters and a time-out.
class INCRequest : public IKCType {
public:
    virtual data::IKCString* Call() const = 0;
    // The parameter map itself: callers add their parameters with Set.
    virtual data::MutableMap* Params() const = 0;
    // Seconds the service waits for each answer; 0 for no time-out.
    virtual void SetTimeout(double seconds) = 0;
    virtual double Timeout() const = 0;
};

// The answer to a request: its call name and the result map.
class INCResult : public IKCType {
public:
    virtual data::IKCString* Call() const = 0;
    virtual data::IKCMap* Results() const = 0;
};

// Receives the progress answers of a running request. Not reference-counted. A listener may
// throw base::KCAbort to abandon the request (its connection is then closed).
class INCListener {
public:
    virtual ~INCListener() = default;
    virtual void OnProgress(INCRequest* request, data::IKCString* task, double progress) = 0;
};

// Runs requests against a server.
class INCService : public IKCType {
public:
    // Runs the request; progress answers go to the listener. The result is pool-owned.
    virtual INCResult* Execute(INCRequest* request, INCListener* listener) = 0;
    virtual INCResult* Execute(INCRequest* request) = 0;
    // False once Shutdown ran.
    virtual bool IsOpen() = 0;
    // Closes idle connections; with force, also the channels of busy ones. Returns when every
    // connection is closed.
    virtual void Shutdown(bool force) = 0;
};

class NCRequest final : public INCRequest {
public:
    // Pool-owned request with an empty parameter map and no time-out.
    static NCRequest* Create(data::IKCString* call);
    ~NCRequest() override;
    data::IKCString* Call() const override { return call_; }
    data::MutableMap* Params() const override { return params_; }
    void SetTimeout(double seconds) override { timeout_ = seconds; }
    double Timeout() const override { return timeout_; }
    void Describe(std::string& out) const override;
    const char* ClassName() const override { return "kelmcore::ncomm::NCRequest"; }

private:
    NCRequest(data::IKCString* call);
    data::IKCString* call_;
    data::MutableMap* params_;
    double timeout_ = 0;
};

class NCResult final : public INCResult {
public:
    NCResult(data::IKCString* call, data::IKCMap* results);
    ~NCResult() override;
    data::IKCString* Call() const override { return call_; }
    data::IKCMap* Results() const override { return results_; }
    void Describe(std::string& out) const override;
    const char* ClassName() const override { return "kelmcore::ncomm::NCResult"; }

private:
    data::IKCString* call_;
    data::IKCMap* results_;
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

class NCService final : public INCService {
public:
    // Pool-owned service; maxConnections at least 1, maxRequests 0 for no limit.
    static NCService* Create(INCChannelFactory* factory, int32_t maxConnections, int32_t maxRequests);
    ~NCService() override;

    NCResult* Execute(INCRequest* request, INCListener* listener) override;
    // Runs the request with a listener that ignores progress answers.
    NCResult* Execute(INCRequest* request) override;
    bool IsOpen() override;
    void Shutdown(bool force) override;
    // Open connections (idle or busy).
    int32_t OpenConnections();
    const char* ClassName() const override { return "kelmcore::ncomm::NCService"; }

    // The stream start of a new connection: writes "KCNC" and the protocol number, reads the
    // daemon's and checks it; the serializer of the connection on the reader and writer
    // (pool-owned).
    static io::Serializer* StartStream(io::BufferedReader* reader, io::BufferedWriter* writer);
    // Sends the client's hello map and reads the daemon's, which must be a map (pool-owned).
    static data::IKCMap* ExchangeHello(io::Serializer* serializer);
    // The hello map a client sends.
    static data::MutableMap* ClientHello();

private:
    NCService(INCChannelFactory* factory, int32_t maxConnections, int32_t maxRequests);
    Connection* AcquireConnection();
    Connection* OpenConnection();
    void ReturnConnection(Connection* connection);
    void CloseConnection(Connection* connection);
    NCResult* ReadResponse(INCRequest* request, INCListener* listener, Connection* connection);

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

// The keys of a progress answer, "taskname" and "progress" (literals made once).
data::IKCString* TaskNameKey();
data::IKCString* ProgressKey();

}  // namespace kelmcore::ncomm
