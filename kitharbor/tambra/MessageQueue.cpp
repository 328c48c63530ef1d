#include "kitharbor/tambra/MessageQueue.h"

#include "kitharbor/tambra/CorvaneTalkUtils.h"

namespace Tambra::CorvaneTalkData {
namespace {

using Message = CorvaneTalk::Message;

void forward(const Message& message, const TbString& queueName, const char* note) {
    if (queueName.empty() || message.type == "Debug") return;
    CorvaneTalkUtils::forwardLog(message, "FWDMESSAGES", queueName, note);
}

}  // namespace

MessageQueue::~MessageQueue() {
    ObjectLock guard(*this);
    while (Message* m = messages_.removeAt(0)) {
        CorvaneTalk::notifyTimeout(*m, "Timeout", name_);
        delete m;
    }
}

void MessageQueue::setName(const TbString& name) {
    ObjectLock guard(*this);
    name_ = name;
}

bool MessageQueue::push(Message* message) {
    ObjectLock guard(*this);
    if (!message || message->target.empty() || message->sender.empty()) return false;
    if (message->timestamp == 0) message->timestamp = nowSeconds();
    if (message->timeout == 0) message->timeout = kDefaultTimeout;
    messages_.append(message);
    forward(*message, name_, "added");
    return true;
}

Message* MessageQueue::pick() {
    ObjectLock guard(*this);
    std::vector<Message*> aside;
    Message* picked = nullptr;
    while (Message* m = messages_.removeAt(0)) {
        if (m->isExpired()) {
            CorvaneTalk::notifyTimeout(*m, "Timeout", name_);
            delete m;
            continue;
        }
        if (m->type == "Ignore") {
            aside.push_back(m);
            continue;
        }
        picked = m;
        break;
    }
    for (Message* m : aside) messages_.append(m);
    if (picked && !name_.empty() && !(picked->type == "Debug")) forward(*picked, name_, "picked");
    return picked;
}

void MessageQueue::expire() {
    ObjectLock guard(*this);
    for (std::size_t i = messages_.count(); i-- > 0;) {
        Message* m = messages_.at(i);
        if (!m || !m->isExpired()) continue;
        CorvaneTalk::notifyTimeout(*m, "Timeout", name_);
        // The notification may have added to this queue: find the message again.
        messages_.remove(m);
        delete m;
        if (i > messages_.count()) i = messages_.count();
    }
}

Message* MessageQueue::findByTarget(const TbString& target) {
    ObjectLock guard(*this);
    for (Message* m : messages_)
        if (m->target == target) return m;
    return nullptr;
}

bool MessageQueue::cancelTimers(int32_t serialNumber) {
    if (serialNumber == -1) return false;
    ObjectLock guard(*this);
    for (std::size_t i = messages_.count(); i-- > 0;) {
        Message* m = messages_.at(i);
        if (m->timeout > 0 && m->type == "Ignore" && m->responseRequest == "Timeout" && m->target == m->sender &&
            m->serialNumber == static_cast<uint32_t>(serialNumber)) {
            messages_.removeAt(i);
            delete m;
        }
    }
    return false;
}

void MessageQueue::dropSerial(int32_t serialNumber) { cancelTimers(serialNumber); }

std::size_t MessageQueue::describeAll(TbString& output, const TbString& path) {
    ObjectLock guard(*this);
    const bool logs = path.view().substr(0, 4) == "/log";
    std::size_t count = 0;
    for (Message* m : messages_) {
        if ((m->type == "Log") != logs) continue;
        m->describe(output, path);
        ++count;
    }
    return count;
}

bool MessageQueue::isEmpty() {
    ObjectLock guard(*this);
    return messages_.empty();
}

std::size_t MessageQueue::count() {
    ObjectLock guard(*this);
    return messages_.count();
}

}  // namespace Tambra::CorvaneTalkData
