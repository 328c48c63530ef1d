// The private part of one endpoint: its mailslot stream, its incoming and outgoing queues and
// its handler table.
#pragma once

#include "kitharbor/tambra/CorvaneTalk.h"
#include "kitharbor/tambra/InterAppStream.h"
#include "kitharbor/tambra/MessageQueue.h"

namespace Tambra::CorvaneTalkData {

class PrivateData : public TbLockable {
public:
    PrivateData(CorvaneTalkContext* context, const TbString& specifier);
    ~PrivateData() override;

    void setContext(CorvaneTalkContext* context);
    CorvaneTalkContext* getContext() const { return context_; }
    TbString getName() const;
    CorvaneTalk::MsgHandler* findHandler(std::string_view type, int32_t serialNumber);
    // The handler it replaces (for the caller to delete), or null.
    CorvaneTalk::MsgHandler* installHandler(CorvaneTalk::MsgHandler* handler);
    CorvaneTalk::MsgHandler* removeHandler(std::string_view type, int32_t serialNumber);
    bool removeHandlersForSerial(int32_t serialNumber);
    void writeHandlerRows(TbString& output, const TbString& path);
    std::size_t handlerCount();

    InterAppStream* stream = nullptr;
    bool registeredAsRunning = false;
    MessageQueue incoming;
    MessageQueue outgoing;
    TbString specifier;  // the endpoint's specifier as given (canonical form)

private:
    CorvaneTalkContext* context_;
    TbVector<CorvaneTalk::MsgHandler> handlers_;
};

}  // namespace Tambra::CorvaneTalkData
