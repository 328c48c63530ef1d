// The plug-in's resources: the two layouts of the settings dialog, the node archive of its
// scroll area (the seven sections) and the picture of the white-point button, in the toolkit's
// text form (see outside/qelvui/Eve.h).
#include "reelgate/dialog/DialogResources.h"

#include <mutex>
#include <set>

#include "outside/qelvui/Core.h"

namespace Dialog {

// The standard layout, with one histogram and a 128 x 128 curve graph. The order of the items
// carries meaning. The Timecode popup's index goes straight into the record, the Odorir popup's
// items are read as none, one and all by position, and the curve radio buttons follow the channel
// numbers luma, red, green, blue. The scroll area is an empty subview here, since its sections are
// kept in an archive of their own. The EVE delimiter is needed because the text itself holds a
// closing parenthesis followed by a quote, which would end a plain raw string. Anything written
// between the delimiters becomes part of the layout.
const char* const kLayoutNormal = R"EVE(
dialog 'VEDImporterSetup' name="$$$/FlumenUI/VEDImporterSetupDialog/kResFlumenUIVEDImporterSetupDialogTitle=VED V3D Source Settings" spacing=15 resizable=false {
  row {
    column spacing=10 {
      image 'preview' text="$$$/FlumenUI/VEDImporterSetupDialog/Preview=Preview" min=600x390 border=true align=center
      column align=center {
        row {
          text 'timecodeStatic' text="00:00:00:00" align=left width=200
          popup 'TimecodePopup' label="$$$/FlumenUI/VEDImporterSetupDialog/Timecode=Timecode: " align=right { item text="$$$/FlumenUI/VEDImporterSetupDialog/Edgecode=Edgecode" item text="$$$/FlumenUI/VEDImporterSetupDialog/Absolute=Absolute" }
        }
        slider 'scrubSlider' orientation=horizontal length=600 height=15 min=0 max=1000 value=0 decimals=0 increment=1
      }
      row width=600 {
        column min=300x0 {
          subview 'kHistogramAreaSubViewID' width=255 height=128
          radiogroup 'histogramRadioGroup' { radio 'rgb_button_hist' text="$$$/FlumenUI/VEDImporterSetupDialog/RGBHist=RGB" selected=true radio 'red_button_hist' text="$$$/FlumenUI/VEDImporterSetupDialog/RedHist=Red" radio 'green_button_hist' text="$$$/FlumenUI/VEDImporterSetupDialog/GreenHist=Green" radio 'blue_button_hist' text="$$$/FlumenUI/VEDImporterSetupDialog/BlueHist=Blue" }
        }
        column min=300x0 {
          subview 'kCurveEditorSubViewID' width=128 height=128
          radiogroup 'kCurveEditorRadioGroupID' { radio 'luma_button_curve' text="$$$/FlumenUI/VEDImporterSetupDialog/LumaCurve=Luma" selected=true radio 'red_button_curve' text="$$$/FlumenUI/VEDImporterSetupDialog/RedCurve=Red" radio 'green_button_curve' text="$$$/FlumenUI/VEDImporterSetupDialog/GreenCurve=Green" radio 'blue_button_curve' text="$$$/FlumenUI/VEDImporterSetupDialog/BlueCurve=Blue" }
        }
      }
    }
    divider 'VerticalDivider' width=2 height=690
    column spacing=10 {
      row align=right {
        popup 'presetPopup' label="$$$/FlumenUI/VEDImporterSetupDialog/Preset=Preset: " width=180 margin_top=20 { item text="$$$/FlumenUI/VEDImporterSetupDialog/AsShot=As Shot" item text="$$$/FlumenUI/VEDImporterSetupDialog/Default=Default" item text="$$$/FlumenUI/VEDImporterSetupDialog/Custom=Custom" item text="------------" }
        button 'savePresetButton' text="$$$/FlumenUI/VEDImporterSetupDialog/SavePreset=Save Preset"
      }
      row align=right {
        button 'reset' text="$$$/FlumenUI/VEDImporterSetupDialog/ReloadVMD=Reload from VMD" width=120
        button 'saveVMD' text="$$$/FlumenUI/VEDImporterSetupDialog/SaveVMD=Save to VMD" width=120
      }
      divider 'Divider1' width=380
      subview 'scrollAreaSubViewID' min=380x500
      divider 'Divider2' width=380
      row {
        popup 'enableOdorir' label="$$$/FlumenUI/VEDImporterSetupDialog/UseOdorir=Use Odorir:" width=150 { item text="$$$/FlumenUI/VEDImporterSetupDialog/OdorirNone=None" item text="$$$/FlumenUI/VEDImporterSetupDialog/OdorirOne=One (If Available)" item text="$$$/FlumenUI/VEDImporterSetupDialog/OdorirAll=All Available" }
        text 'OdorirStatic' text="" width=40
        button 'okButton' text="$$$/FlumenUI/VEDImporterSetupDialog/OK=OK" width=80
        button 'cancelButton' text="$$$/FlumenUI/VEDImporterSetupDialog/Cancel=Cancel" width=80
      }
    }
  }
}
)EVE";

// The same dialog for more room: a preview of at least 840 x 520 instead of 600 x 390, a scroll
// area 800 high instead of 500, and a 300 x 300 curve graph. Four histograms replace the single
// one, preselected to RGB, red, green and blue; the added ones carry the suffixes _1 to _3, and
// the first keeps the plain id. Controls found in both layouts have the same ids, so the same
// handlers serve either. A control added or renamed here therefore needs the same change in the
// standard layout, unless the code expects it in one only.
const char* const kLayoutLarge = R"EVE(
dialog 'VEDImporterSetup' name="$$$/FlumenUI/VEDImporterSetupDialog/kResFlumenUIVEDImporterSetupDialogTitle=VED V3D Source Settings" spacing=15 resizable=false {
  row {
    column spacing=10 {
      image 'preview' text="$$$/FlumenUI/VEDImporterSetupDialog/Preview=Preview" min=840x520 border=true align=center
      column align=center {
        row {
          text 'timecodeStatic' text="00:00:00:00" align=left width=200
          popup 'TimecodePopup' label="$$$/FlumenUI/VEDImporterSetupDialog/Timecode=Timecode: " align=right { item text="$$$/FlumenUI/VEDImporterSetupDialog/Edgecode=Edgecode" item text="$$$/FlumenUI/VEDImporterSetupDialog/Absolute=Absolute" }
        }
        slider 'scrubSlider' orientation=horizontal length=800 height=15 min=0 max=1000 value=0 decimals=0 increment=1
      }
      row width=800 {
        column min=256x0 {
          subview 'kHistogramAreaSubViewID' width=256 height=128
          radiogroup 'histogramRadioGroup' { radio 'rgb_button_hist' text="$$$/FlumenUI/VEDImporterSetupDialog/RGBHist=RGB" selected=true radio 'red_button_hist' text="$$$/FlumenUI/VEDImporterSetupDialog/RedHist=Red" radio 'green_button_hist' text="$$$/FlumenUI/VEDImporterSetupDialog/GreenHist=Green" radio 'blue_button_hist' text="$$$/FlumenUI/VEDImporterSetupDialog/BlueHist=Blue" }
          subview 'kHistogramAreaSubViewID_1' width=256 height=128
          radiogroup 'histogramRadioGroup_1' { radio 'rgb_button_hist_1' text="$$$/FlumenUI/VEDImporterSetupDialog/RGBHist=RGB" radio 'red_button_hist_1' text="$$$/FlumenUI/VEDImporterSetupDialog/RedHist=Red" selected=true radio 'green_button_hist_1' text="$$$/FlumenUI/VEDImporterSetupDialog/GreenHist=Green" radio 'blue_button_hist_1' text="$$$/FlumenUI/VEDImporterSetupDialog/BlueHist=Blue" }
        }
        column min=256x0 {
          subview 'kHistogramAreaSubViewID_2' width=256 height=128
          radiogroup 'histogramRadioGroup_2' { radio 'rgb_button_hist_2' text="$$$/FlumenUI/VEDImporterSetupDialog/RGBHist=RGB" radio 'red_button_hist_2' text="$$$/FlumenUI/VEDImporterSetupDialog/RedHist=Red" radio 'green_button_hist_2' text="$$$/FlumenUI/VEDImporterSetupDialog/GreenHist=Green" selected=true radio 'blue_button_hist_2' text="$$$/FlumenUI/VEDImporterSetupDialog/BlueHist=Blue" }
          subview 'kHistogramAreaSubViewID_3' width=256 height=128
          radiogroup 'histogramRadioGroup_3' { radio 'rgb_button_hist_3' text="$$$/FlumenUI/VEDImporterSetupDialog/RGBHist=RGB" radio 'red_button_hist_3' text="$$$/FlumenUI/VEDImporterSetupDialog/RedHist=Red" radio 'green_button_hist_3' text="$$$/FlumenUI/VEDImporterSetupDialog/GreenHist=Green" radio 'blue_button_hist_3' text="$$$/FlumenUI/VEDImporterSetupDialog/BlueHist=Blue" selected=true }
        }
        column min=256x0 {
          subview 'kCurveEditorSubViewID' width=300 height=300
          radiogroup 'kCurveEditorRadioGroupID' { radio 'luma_button_curve' text="$$$/FlumenUI/VEDImporterSetupDialog/LumaCurve=Luma" selected=true radio 'red_button_curve' text="$$$/FlumenUI/VEDImporterSetupDialog/RedCurve=Red" radio 'green_button_curve' text="$$$/FlumenUI/VEDImporterSetupDialog/GreenCurve=Green" radio 'blue_button_curve' text="$$$/FlumenUI/VEDImporterSetupDialog/BlueCurve=Blue" }
        }
      }
    }
    divider 'VerticalDivider' width=2 height=820
    column spacing=10 {
      row align=right {
        popup 'presetPopup' label="$$$/FlumenUI/VEDImporterSetupDialog/Preset=Preset: " width=180 margin_top=20 { item text="$$$/FlumenUI/VEDImporterSetupDialog/AsShot=As Shot" item text="$$$/FlumenUI/VEDImporterSetupDialog/Default=Default" item text="$$$/FlumenUI/VEDImporterSetupDialog/Custom=Custom" item text="------------" }
        button 'savePresetButton' text="$$$/FlumenUI/VEDImporterSetupDialog/SavePreset=Save Preset"
      }
      row align=right {
        button 'reset' text="$$$/FlumenUI/VEDImporterSetupDialog/ReloadVMD=Reload from VMD" width=120
        button 'saveVMD' text="$$$/FlumenUI/VEDImporterSetupDialog/SaveVMD=Save to VMD" width=120
      }
      divider 'Divider1' width=380
      subview 'scrollAreaSubViewID' min=380x800
      divider 'Divider2' width=380
      row {
        popup 'enableOdorir' label="$$$/FlumenUI/VEDImporterSetupDialog/UseOdorir=Use Odorir:" width=150 { item text="$$$/FlumenUI/VEDImporterSetupDialog/OdorirNone=None" item text="$$$/FlumenUI/VEDImporterSetupDialog/OdorirOne=One (If Available)" item text="$$$/FlumenUI/VEDImporterSetupDialog/OdorirAll=All Available" }
        text 'OdorirStatic' text="" width=40
        button 'okButton' text="$$$/FlumenUI/VEDImporterSetupDialog/OK=OK" width=80
        button 'cancelButton' text="$$$/FlumenUI/VEDImporterSetupDialog/Cancel=Cancel" width=80
      }
    }
  }
}
)EVE";

// The handlers find these controls by id, and FindSection raises an error for an id that is not
// there, so a renamed control must be renamed in the sources too; the five curve x sliders are
// also listed by name in EnforceCurvePointOrder. Item order is data: Sharpness stores 0 for Off to
// 3 for High, Denoise 0 to 6. The color space, gamma and ISO popups have no items here, as their
// codes come from the clip's options. Only the blend slider states its limits, -1 to 1, which
// match the fixed limits its edit handler applies.
const char* const kScrollViewContent = R"EVE(
archive UINodeArchive=1 format=4
subview 'kScrollViewContentRootID' width=371 {
  section 'kDecodingGroupSectionViewID' text="($$$/FlumenUI/VEDImporterSetupDialog/kDecodingGroupSectionViewID=Decoding)" width=349 header=18 border=true opened=true openable=true {
    checkbox 'kUseCameraOrientationCheckbox' text="($$$/FlumenUI/VEDImporterSetupDialog/UseCameraOrientation=Use Camera Orientation)"
    popup 'selectTrackPopup' label="($$$/FlumenUI/VEDImporterSetupDialog/HDRTrack=HDR Track: )" width=300 { item text="Blend" }
    row { text 'blendLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/blendLabel=HDR Blend:)" width=90 slider 'BlendSlider' length=150 min=-1 max=1 number 'BlendNumberEdit' decimals=3 step=0.01 shift_step=0.1 command_step=0.001 }
    popup 'debayerDetailPopup' label="($$$/FlumenUI/VEDImporterSetupDialog/debayerDetailPopupLabel=Debayer Detail: )" width=300 { item text="($$$/FlumenUI/VEDImporterSetupDialog/debayerDetailPopup_Low=Low)" item text="($$$/FlumenUI/VEDImporterSetupDialog/debayerDetailPopup_Medium=Medium)" item text="($$$/FlumenUI/VEDImporterSetupDialog/debayerDetailPopup_High=High)" }
  }
  section 'kWhiteBalanceSectionViewID' text="($$$/FlumenUI/VEDImporterSetupDialog/kWhiteBalanceSectionViewID=White Balance)" width=349 header=18 border=true opened=true openable=true {
    row { text 'autoBalanceLabel' text="($$$/reelgate/AutoBalance=Auto Balance:)" width=90 picturebutton 'setWhitePointButton' tooltip="$$$/Flumen/Importers/reelgate/WhitePointTip=Choose a region of the frame that represents white. This affects Kelvin and Tint values only." }
    row { text 'kelvinLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kelvinLabel=Kelvin:)" width=90 slider 'kelvinScrubSlider' length=150 number 'kelvinNumberEdit' decimals=0 step=10 shift_step=100 command_step=1 }
    row { text 'tintLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/tintLabel=Tint:)" width=90 slider 'tintScrubSlider' length=150 number 'tintNumberEdit' decimals=2 step=1 shift_step=10 command_step=0.1 }
  }
  section 'kColorSettingsSectionViewID' text="($$$/FlumenUI/VEDImporterSetupDialog/kColorSettingsSectionViewID=Color Settings)" width=349 header=18 border=true opened=true openable=true {
    popup 'colorVersionPopup' label="($$$/FlumenUI/VEDImporterSetupDialog/colorVersionPopupLabel=Color Version: )" width=300 { item text="($$$/FlumenUI/VEDImporterSetupDialog/colorVersionPopup_Version1=Version 1)" item text="($$$/FlumenUI/VEDImporterSetupDialog/colorVersionPopup_Version2=Version 2)" }
    popup 'colorspacePopup' label="($$$/FlumenUI/VEDImporterSetupDialog/colorspaceLabel=Color Space: )" width=300
    popup 'gammaCurvePopup' label="($$$/FlumenUI/VEDImporterSetupDialog/gammaCurveLabel=Gamma Curve: )" width=300
    popup 'ISOPopup' label="($$$/FlumenUI/VEDImporterSetupDialog/ISOLabel=ISO: )" width=300
    row { text 'FLUTLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/FLUTLabel=FLUT:)" width=90 slider 'FLUTSlider' length=150 number 'FLUTNumberEdit' decimals=1 step=0.1 shift_step=0.5 command_step=0.1 }
    row { text 'shadowLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/shadowLabel=Shadow:)" width=90 slider 'shadowSlider' length=150 number 'shadowNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.001 }
    row { text 'highlightLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/highlightLabel=DRX:)" width=90 slider 'highlightScrubSlider' length=150 number 'highlightNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.001 }
    row { text 'saturationLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/saturationLabel=Saturation:)" width=90 slider 'saturationScrubSlider' length=150 number 'saturationNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.1 }
    row { text 'contrastLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/contrastLabel=Contrast:)" width=90 slider 'contrastScrubSlider' length=150 number 'contrastNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.001 }
    row { text 'brightnessLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/brightnessLabel=Brightness:)" width=90 slider 'brightnessScrubSlider' length=150 number 'brightnessNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.001 }
    row { text 'exposureLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/exposureLabel=Exposure:)" width=90 slider 'exposureScrubSlider' length=150 number 'exposureNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.001 }
    row { text 'redLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/redLabel=Red:)" width=90 slider 'redScrubSlider' length=150 number 'redNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.001 }
    row { text 'greenLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/greenLabel=Green:)" width=90 slider 'greenScrubSlider' length=150 number 'greenNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.001 }
    row { text 'blueLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/blueLabel=Blue:)" width=90 slider 'blueScrubSlider' length=150 number 'blueNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.001 }
    popup 'OLPFCompensationPopup' label="($$$/FlumenUI/VEDImporterSetupDialog/OLPFCompensationPopupLabel=Sharpness: )" width=300 { item text="($$$/FlumenUI/VEDImporterSetupDialog/OLPFCompensationPopup_Off=Off)" item text="($$$/FlumenUI/VEDImporterSetupDialog/OLPFCompensationPopup_Low=Low)" item text="($$$/FlumenUI/VEDImporterSetupDialog/OLPFCompensationPopup_Medium=Medium)" item text="($$$/FlumenUI/VEDImporterSetupDialog/OLPFCompensationPopup_High=High)" }
    popup 'chromaDenoisePopup' label="($$$/FlumenUI/VEDImporterSetupDialog/chromaDenoisePopupLabel=Denoise:  )" width=300 { item text="($$$/FlumenUI/VEDImporterSetupDialog/chromaDenoisePopup_Off=Off)" item text="($$$/FlumenUI/VEDImporterSetupDialog/chromaDenoisePopup_Minimum=Minimum)" item text="($$$/FlumenUI/VEDImporterSetupDialog/chromaDenoisePopup_Milder=Milder)" item text="($$$/FlumenUI/VEDImporterSetupDialog/chromaDenoisePopup_Mild=Mild)" item text="($$$/FlumenUI/VEDImporterSetupDialog/chromaDenoisePopup_Medium=Medium)" item text="($$$/FlumenUI/VEDImporterSetupDialog/chromaDenoisePopup_Strong=Strong)" item text="($$$/FlumenUI/VEDImporterSetupDialog/chromaDenoisePopup_Maximum=Maximum)" }
  }
  section 'kCurveSettingsSectionViewID' text="($$$/FlumenUI/VEDImporterSetupDialog/kCurveSettingsSectionViewID=Curve Settings)" width=349 header=18 border=true opened=true openable=true {
    popup 'kColorChannelPopupID' label="($$$/FlumenUI/VEDImporterSetupDialog/kColorChannelPopupIDLabel=Channel Type:)" width=300 { item text="($$$/FlumenUI/VEDImporterSetupDialog/kColorChannelPopupID_Luma=Luma)" item text="($$$/FlumenUI/VEDImporterSetupDialog/kColorChannelPopupID_Red=Red)" item text="($$$/FlumenUI/VEDImporterSetupDialog/kColorChannelPopupID_Green=Green)" item text="($$$/FlumenUI/VEDImporterSetupDialog/kColorChannelPopupID_Blue=Blue)" }
    row { text 'kHighlightsXLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kHighlightsXLabel=Highlights x:)" width=90 slider 'kHighlights_X_Slider' length=150 number 'kHighlightsXNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.1 }
    row { text 'kHighlightsYLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kHighlightsYLabel=Highlights y:)" width=90 slider 'kHighlights_Y_Slider' length=150 number 'kHighlightsYNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.1 }
    row { text 'kLightsXLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kLightsXLabel=Lights x:)" width=90 slider 'kLights_X_Slider' length=150 number 'kLightsXNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.1 }
    row { text 'kLightsYLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kLightsYLabel=Lights y:)" width=90 slider 'kLights_Y_Slider' length=150 number 'kLightsYNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.1 }
    row { text 'kMidtonesXLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kMidtonesXLabel=Midtones x:)" width=90 slider 'kMidtones_X_Slider' length=150 number 'kMidtonesXNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.1 }
    row { text 'kMidtonesYLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kMidtonesYLabel=Midtones y:)" width=90 slider 'kMidtones_Y_Slider' length=150 number 'kMidtonesYNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.1 }
    row { text 'kDarksXLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kDarksXLabel=Darks x:)" width=90 slider 'kDarks_X_Slider' length=150 number 'kDarksXNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.1 }
    row { text 'kDarksYLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kDarksYLabel=Darks y:)" width=90 slider 'kDarks_Y_Slider' length=150 number 'kDarksYNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.1 }
    row { text 'kShadowsXLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kShadowsXLabel=Shadows x:)" width=90 slider 'kShadows_X_Slider' length=150 number 'kShadowsXNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.1 }
    row { text 'kShadowsYLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kShadowsYLabel=Shadows y:)" width=90 slider 'kShadows_Y_Slider' length=150 number 'kShadowsYNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.1 }
  }
  section 'kLiftSettingsSectionViewID' text="($$$/FlumenUI/VEDImporterSetupDialog/kLiftSettingsSectionViewID=Lift Settings)" width=349 header=18 border=true opened=true openable=true {
    row { text 'kLiftRedLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kLiftRedLabel=Red:)" width=90 slider 'kLift_Red_Slider' length=150 number 'kLiftRedNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.01 }
    row { text 'kLiftGreenLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kLiftGreenLabel=Green:)" width=90 slider 'kLift_Green_Slider' length=150 number 'kLiftGreenNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.01 }
    row { text 'kLiftBlueLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kLiftBlueLabel=Blue:)" width=90 slider 'kLift_Blue_Slider' length=150 number 'kLiftBlueNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.01 }
  }
  section 'kGammaSettingsSectionViewID' text="($$$/FlumenUI/VEDImporterSetupDialog/kGammaSettingsSectionViewID=Gamma Settings)" width=349 header=18 border=true opened=true openable=true {
    row { text 'kGammaRedLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kGammaRedLabel=Red:)" width=90 slider 'kGamma_Red_Slider' length=150 number 'kGammaRedNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.01 }
    row { text 'kGammaGreenLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kGammaGreenLabel=Green:)" width=90 slider 'kGamma_Green_Slider' length=150 number 'kGammaGreenNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.01 }
    row { text 'kGammaBlueLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kGammaBlueLabel=Blue:)" width=90 slider 'kGamma_Blue_Slider' length=150 number 'kGammaBlueNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.01 }
  }
  section 'kGainSettingsSectionViewID' text="($$$/FlumenUI/VEDImporterSetupDialog/kGainSettingsSectionViewID=Gain Settings)" width=349 header=18 border=true opened=true openable=true {
    row { text 'kGainRedLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kGainRedLabel=Red:)" width=90 slider 'kGain_Red_Slider' length=150 number 'kGainRedNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.01 }
    row { text 'kGainGreenLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kGainGreenLabel=Green:)" width=90 slider 'kGain_Green_Slider' length=150 number 'kGainGreenNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.01 }
    row { text 'kGainBlueLabel' text="($$$/FlumenUI/VEDImporterSetupDialog/kGainBlueLabel=Blue:)" width=90 slider 'kGain_Blue_Slider' length=150 number 'kGainBlueNumberEdit' decimals=2 step=0.01 shift_step=0.1 command_step=0.01 }
  }
}
)EVE";

// 32 x 32 RGBA PNG.
const unsigned char kEyedropperPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x08, 0x06, 0x00, 0x00, 0x00, 0x73, 0x7a, 0x7a, 0xf4, 0x00, 0x00, 0x00, 0x60, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xd7, 0x31, 0x0a, 0x00, 0x20, 0x0c, 0x03, 0xc0, 0x3e, 0xa7, 0xff, 0x7f, 0x45, 0x7f, 0xa5, 0x74, 0x28, 0x88, 0x88, 0x9b, 0x89, 0x68, 0x02, 0xc5, 0xf1, 0x32, 0x14, 0xa1, 0x66, 0x0a, 0x20, 0xee, 0xde, 0xf2, 0x8d, 0x88, 0x06, 0x87, 0xe7, 0xa1, 0xe2, 0xd0, 0x12, 0xd4, 0x02, 0x3b, 0xfc, 0x8a, 0x12, 0xc7, 0xf1, 0xdc, 0x76, 0x5a, 0x81, 0xc4, 0x6b, 0xa8, 0x78, 0xcd, 0xf8, 0x0f, 0x50, 0x70, 0x48, 0x84, 0x0b, 0x17, 0x2e, 0x5c, 0xb8, 0xf0, 0x77, 0xf0, 0x55, 0x01, 0xf8, 0x11, 0x41, 0xc5, 0xc7, 0x02, 0xb4, 0x33, 0x8a, 0x8a, 0x7f, 0x99, 0x0e, 0x9a, 0x02, 0x85, 0x20, 0x2e, 0x20, 0x81, 0x2d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Hands the toolkit four resources for the module: both layouts, the scroll area's archive and the
// button picture. Each is stored under a type and a name, and code that loads one has to ask with
// the same two strings, so these are part of the contract with the dialog's set-up code. Both
// layouts are registered whichever is shown, which leaves that choice to the moment the dialog is
// opened. The function keeps no record of earlier calls; EnsureDialogResources is the entry that
// limits it to one run for a module.
void RegisterDialogResources(void* module) {
    using qelvcore::utility::RegisterModuleResource;
    // Copies a text into a byte vector without its terminating zero, so the resource's size is
    // exactly the length of the text. The line break right after the opening delimiter of each raw
    // string is part of the text and is copied as well. The length is found by searching for the
    // first zero, which suits the three texts but not the picture: PNG data contains zero bytes
    // soon after its signature, and the copy would end there.
    auto bytes = [](const char* text) { return std::vector<uint8_t>(text, text + std::char_traits<char>::length(text)); };
    // The name is the same as the dialog's own name inside the text. The larger layout also calls
    // its dialog VEDImporterSetup, so the two can be told apart by resource name only, not by what
    // the text says.
    RegisterModuleResource(module, u"eve", u"VEDImporterSetup", bytes(kLayoutNormal));
    // Only the suffix Large separates this entry from the one above. Swapping the two texts would
    // still give a working window, but one whose size and number of histograms do not fit what the
    // dialog assumes: OnHistogramChannelChanged redraws the additional histograms only in the
    // large form.
    RegisterModuleResource(module, u"eve", u"VEDImporterSetupLarge", bytes(kLayoutLarge));
    // Registered under the type xml although the text is written in the same brace form as the
    // layouts. The type serves as part of the key here and does not describe the syntax, so
    // changing it to match the content would also mean changing the place that loads it.
    RegisterModuleResource(module, u"xml", u"ScrollViewContent", bytes(kScrollViewContent));
    // The picture is copied by its size, not by a search for an end mark. This works because
    // kEyedropperPng is declared as an array, so sizeof gives the number of its bytes; if it
    // became a pointer like the three texts, sizeof would give the size of the pointer and cut the
    // picture to a few bytes.
    RegisterModuleResource(module, u"png", u"EYEDROPPER",
                           std::vector<uint8_t>(kEyedropperPng, kEyedropperPng + sizeof kEyedropperPng));
}

// May be called any number of times and from several threads; the resources are registered on the
// first call for each module value. Modules are told apart by address alone, and a null pointer
// counts as one more value with its own single registration. Callers need no flag of their own,
// but the call has to come before the first attempt to load a layout or the archive for that
// module.
void EnsureDialogResources(void* module) {
    // Both statics are created on first use, which the language makes safe between threads, so
    // this works even when it is called during the start-up of another source file. They last
    // until the program ends, and with them the memory of which modules are done.
    static std::mutex lock;
    static std::set<void*> done;
    // The lock is held through the registration as well as the look-up. A second thread that
    // arrives meanwhile waits and returns only when the resources are in place, not merely when
    // someone has begun to add them. The mutex is not recursive, so nothing called from
    // RegisterDialogResources may come back into this function.
    std::lock_guard<std::mutex> guard(lock);
    // Inserting and testing are one step: the second part of the result is true only if the module
    // was not in the set before. For two calls with the same module the first gets true and
    // registers, the second gets false and does nothing. A call with another module gets true
    // again, because each module has its own resources.
    if (done.insert(module).second) RegisterDialogResources(module);
}

}  // namespace Dialog
