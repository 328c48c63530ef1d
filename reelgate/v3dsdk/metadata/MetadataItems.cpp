/*
 * Keeps one fixed table that pairs metadata item names with their value kinds, and looks names up
 * in it. Other code can walk the table through the exported pointer and count, or ask for a single
 * name's kind. Everything here is constant and set up at compile time, so lookups change no state
 * and need no prior call.
 */
#include "reelgate/v3dsdk/metadata/MetadataItems.h"

#include <strings.h>

#include <iterator>

namespace V3DSDK {
namespace Items {

namespace {
// Keep names unique even when case is ignored, since a lookup stops at the first match and a later
// duplicate would never be reached. In the guide groups the four geometry values are floats, while
// index 4, the enabled flag, is an integer.
const CatalogueEntry kEntries[] = {
    {kImageWidth, kInt},
    {kImageHeight, kInt},
    {kFramerate, kFloat},
    {kFramerateNumerator, kInt},
    {kFramerateDenominator, kInt},
    {kOriginalFilename, kString},
    {kStartEdgeTimecode, kString},
    {kStartAbsoluteTimecode, kString},
    {kCameraPin, kString},
    {kExposureTime, kFloat},
    {kSaturation, kFloat},
    {kBrightness, kFloat},
    {kContrast, kFloat},
    {kCameraId, kString},
    {kReelId, kString},
    {kClipId, kString},
    {kLocalDate, kString},
    {kLocalTime, kString},
    {kCameraFirmwareVersion, kString},
    {kUserTimecodePreference, kInt},
    {kShutterPhaseOffset, kFloat},
    {kGenlockSetting, kInt},
    {kJamsyncSetting, kInt},
    {kGmtDate, kString},
    {kGmtTime, kString},
    {kUserCurve[0], kFloat}, {kUserCurve[1], kFloat}, {kUserCurve[2], kFloat},
    {kUserCurve[3], kFloat}, {kUserCurve[4], kFloat}, {kUserCurve[5], kFloat},
    {kUserCurve[6], kFloat}, {kUserCurve[7], kFloat}, {kUserCurve[8], kFloat},
    {kUserCurve[9], kFloat},
    {kFrameGuideName, kString},
    {kVedcode, kString},
    {kFlutControl, kFloat},
    {kFlipHorizontal, kInt},
    {kFlipVertical, kInt},
    {kShadow, kFloat},
    {kLinkedCameraSetup, kInt},
    {kRecordFramerate, kFloat},
    {kSensorName, kString},
    {kSensorId, kInt},
    {kWhiteBalanceKelvin, kFloat},
    {kWhiteBalanceTint, kFloat},
    {kExposureCompensation, kFloat},
    {kIso, kInt},
    {kDigitalGainRed, kFloat},
    {kDigitalGainGreen, kFloat},
    {kDigitalGainBlue, kFloat},
    {kPixelAspectRatio, kFloat},
    {kClipAspectRatio, kFloat},
    {kClipAspectRatioNumerator, kFloat},
    {kClipAspectRatioDenominator, kFloat},
    {kFrameGuide[0], kFloat}, {kFrameGuide[1], kFloat}, {kFrameGuide[2], kFloat},
    {kFrameGuide[3], kFloat}, {kFrameGuide[4], kInt},
    {kUserActionGuide[0], kFloat}, {kUserActionGuide[1], kFloat}, {kUserActionGuide[2], kFloat},
    {kUserActionGuide[3], kFloat}, {kUserActionGuide[4], kInt},
    {kUserTitleGuide[0], kFloat}, {kUserTitleGuide[1], kFloat}, {kUserTitleGuide[2], kFloat},
    {kUserTitleGuide[3], kFloat}, {kUserTitleGuide[4], kInt},
    {kStereoSetup, kInt},
    {kCameraModel, kString},
    {kCameraModelId, kInt},
    {kHdrMode, kInt},
    {kHdrStopsOver, kFloat},
    {kShutterFractions, kFloat},
    {kShutterDegrees, kFloat},
    {kSampleRate, kInt},
    {kChannelMask, kInt},
    {kSampleSize, kInt},
};
}  // namespace

// The table has no end marker, so a walk must be bounded by kCatalogueSize.
const CatalogueEntry* const kCatalogue = kEntries;
// Counted from the array itself, so it follows added or removed rows; std::size would not compile
// on the kCatalogue pointer.
const uint32_t kCatalogueSize = static_cast<uint32_t>(std::size(kEntries));

// Kinds start at 1, so 0 can't be confused with a real one: "ISO" gives 1 (kInt), while null or
// "iso_" gives 0.
uint32_t CatalogueKind(const char* name) {
    if (!name) return 0;
    for (const CatalogueEntry& e : kEntries)
        if (strcasecmp(e.name, name) == 0) return e.kind;
    return 0;
}

}  // namespace Items
}  // namespace V3DSDK
