#include "outside/kyrlib/KyrLib.h"

#include "outside/kyrlib/KyrBook.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct KyrHandle {
    void* userData = nullptr;
    std::mutex lock;
    std::vector<std::thread> callbacks;
};

char* copyText(const std::string& text) {
    char* data = static_cast<char*>(std::malloc(text.size() + 1));
    if (data != nullptr)
        std::memcpy(data, text.c_str(), text.size() + 1);
    return data;
}

std::string accountData(const std::vector<std::string>& ids) {
    std::string data;
    for (const std::string& id : ids)
        data += "<UserData><UserID>" + id + "</UserID></UserData>";
    return data;
}

std::string text(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

extern "C" {

void* Kyr_createRef(void* userData, bool flag) {
    const kyr::Book book = kyr::Book::Read();
    kyr::Record("createRef " + std::string(flag ? "1" : "0"));
    if (book.noRef)
        return nullptr;
    auto* handle = new KyrHandle;
    handle->userData = userData;
    return handle;
}

int32_t Kyr_fetchDefaultUserInfoForClientId(void* handle, const char* clientId, char** data) {
    kyr::Record("fetchDefaultUserInfoForClientId " + text(clientId));
    if (handle == nullptr || data == nullptr)
        return 1;
    const kyr::Book book = kyr::Book::Read();
    if (!book.hasDefault)
        return 3;
    *data = copyText(accountData({book.defaultUser}));
    return 0;
}

int32_t Kyr_fetchAccounts(void* handle, const char* clientId, char** data) {
    kyr::Record("fetchAccounts " + text(clientId));
    if (handle == nullptr || data == nullptr)
        return 1;
    const kyr::Book book = kyr::Book::Read();
    if (book.accounts.empty())
        return 3;
    *data = copyText(accountData(book.accounts));
    return 0;
}

int32_t Kyr_fetchAccessToken(void* handle, const char* clientId, const char* scope, const char* userAccount,
                             const char* deviceToken, const char* extra, KyrTokenCallback callback) {
    kyr::Record("fetchAccessToken " + text(clientId) + "|" + text(scope) + "|" + text(userAccount) + "|" +
                text(deviceToken) + "|" + text(extra));
    if (handle == nullptr || callback == nullptr || text(userAccount).empty())
        return 2;
    const kyr::Book book = kyr::Book::Read();
    const std::string user = userAccount;
    for (const std::string& refused : book.refused)
        if (refused == user)
            return 5;
    std::string token;
    const auto found = book.tokens.find(user);
    if (found != book.tokens.end())
        token = found->second;
    auto* h = static_cast<KyrHandle*>(handle);
    std::lock_guard<std::mutex> guard(h->lock);
    void* userData = h->userData;
    h->callbacks.emplace_back([callback, token, userData] {
        if (token.empty())
            callback(5, nullptr, userData);
        else
            callback(0, token.c_str(), userData);
    });
    return 0;
}

int32_t Kyr_releaseData(void* handle, int32_t, char** data) {
    kyr::Record("releaseData");
    if (handle == nullptr || data == nullptr)
        return 1;
    std::free(*data);
    *data = nullptr;
    return 0;
}

int32_t Kyr_releaseRef(void* handle) {
    kyr::Record("releaseRef");
    if (handle == nullptr)
        return 1;
    auto* h = static_cast<KyrHandle*>(handle);
    std::vector<std::thread> callbacks;
    {
        std::lock_guard<std::mutex> guard(h->lock);
        callbacks.swap(h->callbacks);
    }
    for (std::thread& t : callbacks)
        t.join();
    delete h;
    return 0;
}
}
