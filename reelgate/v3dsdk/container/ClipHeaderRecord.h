// The kit's description of one clip or one video track: identity, size, rate, format version,
// counts, and the as-shot look and recording values the camera wrote.
#pragma once

#include <cstdint>

namespace V3DSDK {

// Gathers what is known of one clip or track as plain values, with defaults that stand until a
// reader replaces them. A part file keeps two: HeaderVisitor fills them from the header atom first
// and the footer atom next, and IndexLoader then lowers or replaces the counts to match the atoms
// it can index. Its later reads by entry number are bounded by those counts.
struct ClipHeaderRecord {
    char tag2Text[42] = {};
    char tag3Text[42] = {};
    char tag4Text[42] = {};
    char tag5Text[42] = {};
    char cameraPinText[42] = {};
    char firmwareVersionText[46] = {};
    uint16_t cameraType = 0;  // 1 … 5, or 0x5231 ("R1") for a first-generation clip
    // The default -1 matches none of the builds that CorrectChannelWord alters.
    int32_t firmwareBuild = -1;
    float tag7Values[4] = {1.0f, 0.88f, 0.88f, 1.5f};
    float exposureTime = 0;
    float shutterDegrees = 0;
    float shutterFraction = 0;
    int32_t sensorType = 0;
    uint32_t formatCode = 0;  // 0x56454431 "VED1" or 0x44534D43 "DSMC"
    uint32_t partNumber = 0;
    // 5.0 gives 0x500, the value from which IndexLoader expects combined index atoms.
    uint16_t version = 0;  // major × 256 + minor
    uint8_t channelCount = 0;
    uint8_t alignment = 0;
    uint8_t isoPresent = 0;
    uint8_t audioFlag = 0;
    float kelvin = 5600;
    float tint = 0;
    float saturation = 1.0f;
    float brightness = 0;
    float contrast = 0;
    float gainScale = 1.0f;
    float gainRed = 1.0f, gainGreen = 1.0f, gainBlue = 1.0f;
    uint16_t iso = 0;
    uint16_t tag23Value = 50;
    float exposureCompensation = 0;
    // Five pairs with equal halves, so the default is the straight line from 0 to 1.
    float curve[10] = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1};
    uint8_t singleTrackHdr = 0;
    uint8_t hdrvTracks = 0;
    uint8_t colourVersion = 0;
    float flutControl = 0;
    float hdrStopsOver = 0;
    char cameraId[2] = {};
    char reelId[4] = {};
    char clipId[4] = {};
    char localDate[9] = {};
    char localTime[7] = {};
    char edgeTimecodeText[12] = {};
    char absoluteTimecodeText[12] = {};
    uint32_t frameCount = 0;
    uint32_t audioBlockCount = 0;
    uint32_t auxRecordCount = 0;
    uint32_t thirdStreamValue = 0;
    uint32_t clipValue = 0;
    uint8_t clipIdentifier[16] = {};
    uint32_t width = 0, height = 0;
    uint32_t rateNumerator = 0;
    // Starts at 1 so that dividing by it is defined before a header is read.
    uint16_t rateDenominator = 1;
    float frameRate = 0;
    float recordFrameRate = 0;
    char recordedFileName[256] = {};
    int32_t gammaCode = 0;
    uint8_t userTimecodePreference = 1;
    uint16_t vedcode = 0;
    uint16_t frameGuide[4] = {};
    uint16_t userActionGuide[4] = {};
    uint16_t userTitleGuide[4] = {};
    uint8_t guideFlags = 255;
    float frameDuration = 0;
    uint64_t timestamp = 0;
    uint8_t tag28Values[7] = {};
};

}  // namespace V3DSDK
