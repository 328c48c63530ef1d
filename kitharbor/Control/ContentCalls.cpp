#include "kitharbor/Control/ContentCalls.h"

#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"

namespace {

talvo::ValueArray toValues(const std::vector<std::string>& values) {
    talvo::ValueArray array;
    for (const std::string& value : values)
        array.AppendText(value);
    return array;
}

}  // namespace

std::string NewRequestId() {
    std::string id;
    RequestIdManager::GetInstance()->NewRequestId(id);
    return id;
}

void GenerateRequestId(std::string& out) { out = NewRequestId(); }

void CallContent(const std::string& name, const std::vector<std::string>& values) {
    PymFrontController::GetInstance()->CallContent(name, toValues(values));
}

void CallContentQuietly(const std::string& name, const std::vector<std::string>& values) {
    PymFrontController::GetInstance()->CallContentQuietly(name, toValues(values));
}
