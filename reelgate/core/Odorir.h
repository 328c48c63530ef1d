// Decoding on VED Odorir cards inside the host's process: the two user settings in the host's
// debug database, the process-wide pool of open cards with its queue of waiting jobs, the
// per-clip handle, the jobs that carry one frame through a card into the host's frame cache,
// the unpacking of the cards' 12-bit output, and the start-up warnings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reelgate/core/ClipRecord.h"
#include "reelgate/core/SourceSettings.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoder.h"

namespace Odorir {

inline constexpr const char* kDisabledKey = "VEDOdorirCompletelyDisabled";
inline constexpr const char* kCardsKey = "VEDOdorirMaximumNumberOfCardsToUse";
inline constexpr int kJobsPerCard = 8;

// The result of opening a card and the card's status record.
struct CardStatus {
    int32_t code = 0;
    V3DSDK::OdorirCardInfo info;
};

// One clip opened for the cards; held by the asynchronous importer and by every job made for it.
class Clip {
public:
    virtual ~Clip() = default;
};

bool IsCompletelyDisabled();
int32_t AvailableCardCount();
int32_t GetCardsSetting();
int32_t CardsToUse();
void Initialize();
void ApplyCardsSetting(int32_t choice);
void Shutdown();
int32_t CardsInUse();

std::shared_ptr<Clip> OpenClip(const reelgate::ClipRecord& record);
bool SubmitFrame(const std::shared_ptr<Clip>& clip, int32_t frameNumber, int32_t width, int32_t height,
                 int32_t pixelFormat, const reelgate::SourceSettings& settings);
bool CancelFrame(const std::shared_ptr<Clip>& clip, int32_t frameNumber, int32_t width, int32_t height,
                 int32_t pixelFormat, const reelgate::SourceSettings& settings);
bool CancelClip(const std::shared_ptr<Clip>& clip);
void OnJobComplete(V3DSDK::OdorirDecodeJob* job, int32_t result);

// The text shown for a card's open result (empty for 0 and codes above 13).
std::string StatusText(const CardStatus& status);
// The initialisation warning's text for the cards wanted, opened and installed.
std::string InitializationWarning(int32_t wanted, int32_t opened, int32_t installed,
                                  const std::vector<CardStatus>& statuses);
// 12-bit packed rows (9 bytes per two pixels) to rows of four floats; an odd last pixel is not
// written. `dstRowBytes` may be negative.
void Unpack12(const uint8_t* src, int64_t srcRowBytes, uint8_t* dst, int64_t dstRowBytes, int32_t width,
              int32_t height);

// What tests observe: the pool's card statuses, pending jobs and jobs in flight per card.
std::vector<CardStatus> CardStatuses();
size_t PendingJobCount();
std::vector<int> JobsInFlight();

}  // namespace Odorir
