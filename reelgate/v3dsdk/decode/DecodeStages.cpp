/*
 * Keeps one process-wide nanosecond counter per stage, which concurrent decodes can add to without
 * a lock and which is read back in seconds.
 */
#include "reelgate/v3dsdk/decode/DecodeStages.h"

#include <atomic>
#include <cstdint>

namespace V3DSDK {

namespace {

constexpr int kStages = static_cast<int>(DecodeStage::kCount);
std::array<std::atomic<uint64_t>, kStages> g_nanoseconds{};

}  // namespace

void DecodeStageTimes::Add(DecodeStage stage, double seconds) {
    // Relaxed order suffices: each counter is a separate sum and guards no other data.
    g_nanoseconds[static_cast<int>(stage)].fetch_add(static_cast<uint64_t>(seconds * 1e9), std::memory_order_relaxed);
}

std::array<double, kStages> DecodeStageTimes::Read() {
    std::array<double, kStages> out{};
    for (int i = 0; i < kStages; ++i) out[i] = double(g_nanoseconds[i].load(std::memory_order_relaxed)) * 1e-9;
    return out;
}

void DecodeStageTimes::Reset() {
    for (std::atomic<uint64_t>& n : g_nanoseconds) n.store(0, std::memory_order_relaxed);
}

}  // namespace V3DSDK
