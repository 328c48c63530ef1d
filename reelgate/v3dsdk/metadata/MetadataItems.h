// The names of the metadata items a loaded clip can hold, and their kinds. The store keeps
// names by pointer, so every name the kit stores comes from here.
#pragma once

#include <cstdint>

namespace V3DSDK {
namespace Items {

// Kinds, as MetadataStore::GetType reports them.
enum Kind : uint32_t { kInt = 1, kString = 2, kFloat = 3 };

// From the first part's header.
inline constexpr char kImageWidth[] = "image_width";
inline constexpr char kImageHeight[] = "image_height";
inline constexpr char kFramerate[] = "framerate";
inline constexpr char kFramerateNumerator[] = "framerate_numerator";
inline constexpr char kFramerateDenominator[] = "framerate_denominator";
inline constexpr char kOriginalFilename[] = "original_filename";

// From the first frame's metadata tags.
inline constexpr char kStartEdgeTimecode[] = "start_edge_timecode";
inline constexpr char kStartAbsoluteTimecode[] = "start_absolute_timecode";
inline constexpr char kCameraPin[] = "camera_pin";
inline constexpr char kExposureTime[] = "exposure_time";
inline constexpr char kSaturation[] = "saturation";
inline constexpr char kBrightness[] = "brightness";
inline constexpr char kContrast[] = "contrast";
inline constexpr char kCameraId[] = "camera_id";
inline constexpr char kReelId[] = "reel_id";
inline constexpr char kClipId[] = "clip_id";
inline constexpr char kLocalDate[] = "local_date";
inline constexpr char kLocalTime[] = "local_time";
inline constexpr char kCameraFirmwareVersion[] = "camera_firmware_version";
inline constexpr char kUserTimecodePreference[] = "user_timecode_preference";
inline constexpr char kShutterPhaseOffset[] = "shutter_phase_offset";
inline constexpr char kGenlockSetting[] = "genlock_setting";
inline constexpr char kJamsyncSetting[] = "jamsync_setting";
inline constexpr char kGmtDate[] = "gmt_date";
inline constexpr char kGmtTime[] = "gmt_time";
inline constexpr const char* kUserCurve[10] = {
    "user_curve_black_x", "user_curve_black_y", "user_curve_low_x",   "user_curve_low_y",
    "user_curve_mid_x",   "user_curve_mid_y",   "user_curve_high_x",  "user_curve_high_y",
    "user_curve_white_x", "user_curve_white_y"};
inline constexpr char kFrameGuideName[] = "frame_guide_name";
inline constexpr char kVedcode[] = "vedcode";
inline constexpr char kFlutControl[] = "flut_control";
inline constexpr char kFlipHorizontal[] = "flip_horizontal";
inline constexpr char kFlipVertical[] = "flip_vertical";
inline constexpr char kShadow[] = "shadow";
inline constexpr char kLinkedCameraSetup[] = "linked_camera_setup";
inline constexpr char kRecordFramerate[] = "record_framerate";

// Derived after the tag run.
inline constexpr char kSensorName[] = "sensor_name";
inline constexpr char kSensorId[] = "sensor_id";
inline constexpr char kWhiteBalanceKelvin[] = "white_balance_kelvin";
inline constexpr char kWhiteBalanceTint[] = "white_balance_tint";
inline constexpr char kExposureCompensation[] = "exposure_compensation";
inline constexpr char kIso[] = "iso";
inline constexpr char kDigitalGainRed[] = "digital_gain_red";
inline constexpr char kDigitalGainGreen[] = "digital_gain_green";
inline constexpr char kDigitalGainBlue[] = "digital_gain_blue";
inline constexpr char kPixelAspectRatio[] = "pixel_aspect_ratio";
inline constexpr char kClipAspectRatio[] = "clip_aspect_ratio";
inline constexpr char kClipAspectRatioNumerator[] = "clip_aspect_ratio_numerator";
inline constexpr char kClipAspectRatioDenominator[] = "clip_aspect_ratio_denominator";
// Top-left x, top-left y, width, height (fractions of the image) and the enabled flag.
inline constexpr const char* kFrameGuide[5] = {"frame_guide_topleft_x", "frame_guide_topleft_y",
                                               "frame_guide_width", "frame_guide_height",
                                               "frame_guide_enabled"};
inline constexpr const char* kUserActionGuide[5] = {
    "user_action_guide_topleft_x", "user_action_guide_topleft_y", "user_action_guide_width",
    "user_action_guide_height", "user_action_guide_enabled"};
inline constexpr const char* kUserTitleGuide[5] = {
    "user_title_guide_topleft_x", "user_title_guide_topleft_y", "user_title_guide_width",
    "user_title_guide_height", "user_title_guide_enabled"};
inline constexpr char kStereoSetup[] = "stereo_setup";

// From the clip load.
inline constexpr char kCameraModel[] = "camera_model";
inline constexpr char kCameraModelId[] = "camera_model_id";
inline constexpr char kHdrMode[] = "hdr_mode";
inline constexpr char kHdrStopsOver[] = "hdr_stops_over";
inline constexpr char kShutterFractions[] = "shutter_fractions";
inline constexpr char kShutterDegrees[] = "shutter_degrees";

// From the audio description.
inline constexpr char kSampleRate[] = "samplerate";
inline constexpr char kChannelMask[] = "channel_mask";
inline constexpr char kSampleSize[] = "sample_size";

struct CatalogueEntry {
    const char* name;
    Kind kind;
};

// Every item a loaded clip can hold, with its kind.
extern const CatalogueEntry* const kCatalogue;
extern const uint32_t kCatalogueSize;

// The catalogue kind of a name (compared without regard to case); 0 for a name not in it.
uint32_t CatalogueKind(const char* name);

}  // namespace Items
}  // namespace V3DSDK
