/*
 * Sizes a buffer by GetXmlSize, fills it through ToXml and flushes at once, so piped readers need
 * not wait.
 */
#include "tools/pingcourier/KerrelMessageListener.h"

#include <cstdio>
#include <vector>

void KerrelMessageListener::OnMessage(talvo::kerrel::api::KerrelMessage* message) {
    if (message == nullptr) return;
    std::vector<char> text(message->GetXmlSize());
    if (text.empty()) return;
    message->ToXml(text.data());
    std::printf("%s", text.data());
    std::fflush(stdout);
}
