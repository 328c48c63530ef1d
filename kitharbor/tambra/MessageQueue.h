// The messages of one endpoint that wait: received ones waiting for dispatch (incoming),
// ones waiting for their target's mailslot (outgoing), and the local timers of the time-out
// detector. Every message gets a lifetime (600 s when it has none); expired ones are dropped
// after their senders are told. The queue owns the messages it holds.
#pragma once

#include "kitharbor/tambra/CorvaneTalkMessage.h"

namespace Tambra::CorvaneTalkData {

class MessageQueue : public TbLockable {
public:
    static constexpr int64_t kDefaultTimeout = 600;

    MessageQueue() = default;
    ~MessageQueue() override;

    void setName(const TbString& name);
    const TbString& getName() const { return name_; }
    // Takes ownership; false (the caller keeps it) for null or an unaddressed message.
    bool push(CorvaneTalk::Message* message);
    // The first message that is neither expired nor an "Ignore" timer; null when none.
    CorvaneTalk::Message* pick();
    void expire();
    CorvaneTalk::Message* findByTarget(const TbString& target);
    bool cancelTimers(int32_t serialNumber);
    // Drops every message of that serial number (a handler's messages after it is done).
    void dropSerial(int32_t serialNumber);
    std::size_t describeAll(TbString& output, const TbString& path);
    bool isEmpty();
    std::size_t count();

private:
    TbVector<CorvaneTalk::Message> messages_;
    TbString name_;
};

}  // namespace Tambra::CorvaneTalkData
