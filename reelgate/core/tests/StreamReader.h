// How a host reads a clip's audio through the loaded plug-in: it selects stream s with the
// information selector (37) and hands the audio selector (25) an array holding one buffer, for
// that stream. Built with AddressSanitizer the array is a heap block of exactly one entry, so a
// read or write past it ends the program; otherwise a second buffer stands behind the entry,
// as a host's next word might, and must stay untouched.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "outside/mediahost/MediaHost.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"

namespace reelgate_test {

struct StreamReader {
    std::vector<uint32_t> samples, behind;
    std::unique_ptr<float*[]> buffers;

    explicit StreamReader(int32_t piece) : samples(size_t(piece)), behind(size_t(piece), 0x5A5A5A5Au) {
#if defined(__SANITIZE_ADDRESS__)
        buffers.reset(new float*[1]);
#else
        buffers.reset(new float*[2]);
        buffers[1] = reinterpret_cast<float*>(behind.data());
#endif
        buffers[0] = reinterpret_cast<float*>(samples.data());
    }
    // Selects the stream; the information selector's result, and the sample frames it announces.
    static int32_t Select(mediahost::MediaHost& host, void* record, int32_t stream, int32_t* announced = nullptr) {
        HostFileInfoRec info{};
        info.privateData = record;
        info.streamIndex = stream;
        const int32_t result = host.Call(37, nullptr, &info);
        if (announced) *announced = reelgate::le::I32(info.fields + 186);
        return result;
    }
    // The audio selector's result for `count` sample frames asked for at `position`; the buffer
    // is filled with 0xFFFFFFFF first.
    int32_t Read(mediahost::MediaHost& host, void* record, int64_t position, int32_t count) {
        std::fill(samples.begin(), samples.end(), 0xFFFFFFFFu);
        HostAudioRec audio{};
        audio.inPosition = position;
        audio.inSampleFrames = count;
        audio.buffers = buffers.get();
        audio.privateData = record;
        return host.Call(25, nullptr, &audio);
    }
    // The words among the first `span` of the buffer that are not channel `channel` of sample
    // frames `first` on (big-endian, as the clip stores them) for the first `delivered`, and
    // untouched after them.
    int Wrong(uint32_t channel, int32_t first, int32_t delivered, int32_t span) const {
        int wrong = 0;
        for (int32_t k = 0; k < span; ++k)
            wrong += __builtin_bswap32(samples[size_t(k)]) !=
                     (k < delivered ? FirstGenerationSample(channel, uint32_t(first + k)) : 0xFFFFFFFFu);
        return wrong;
    }
    // Words of the buffer behind the array's entry that were written.
    int WrittenBehind() const {
        return int(std::count_if(behind.begin(), behind.end(), [](uint32_t w) { return w != 0x5A5A5A5Au; }));
    }
};

}  // namespace reelgate_test
