// A settings dialog on a data-exchange object made here (no decode servers): option lists and
// ranges written by hand, a clip record with a size, frame count and HDR tracks, a preset folder
// and a documents folder in the test's folder, and a preview function that renders a flat frame
// whose colour follows the settings (red from exposure, green from the gamma code, blue from the
// scrub position), so handlers' effects show in the frame and its histogram.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "outside/mediahost/MediaHost.h"
#include "outside/qelvui/Controls.h"
#include "reelgate/core/SourceSettingsDialog.h"
#include "reelgate/dialog/VEDImporterSetupDialog.h"

namespace dialog_test {

// Options block ranges used by the harness.
inline constexpr float kKelvinMin = 1700, kKelvinMax = 10000;

class DialogHarness : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the dialog with `script` as its modal loop; the script sees the dialog and its view.
    void Run(const std::function<void(Dialog::VEDImporterSetupDialog&, qelveve::UI_EveDialog&)>& script,
             bool large = false);

    // Controls by identifier (layout or scroll area).
    template <class T>
    static std::shared_ptr<T> Get(Dialog::VEDImporterSetupDialog& d, const std::string& id) {
        if (auto n = d.SectionNode(id)) return std::dynamic_pointer_cast<T>(n);
        return std::dynamic_pointer_cast<T>(d.GetUINodePtr(id, true));
    }
    using Slider = qelvui::controls::UI_SliderT;
    using Number = qelvui::controls::UI_HotTextNumberT;
    using Popup = qelvui::controls::UI_Popup;

    float RecordF(size_t offset) const;
    int32_t RecordI(size_t offset) const;
    void SetRecordF(size_t offset, float v);
    void SetRecordI(size_t offset, int32_t v);
    std::filesystem::path PresetFolder() const { return presets_; }
    std::filesystem::path DocumentsFolder() const { return documents_; }
    // Renders at the preview's size so far (full-size renders are the Transmit worker's).
    static int Renders();
    // Full-size renders wait while held; the exposure of each full-size render, in order.
    static void HoldFullSize(bool hold);
    static void WaitUntilFullSizeEntered(int count);
    static std::vector<float> FullSizeExposures();

    mediahost::MediaHost host;
    reelgate::reelgateSetupDialogDataExchange* exchange = nullptr;

private:
    std::filesystem::path presets_, documents_;
    std::string oldHome_, oldConfig_;
};

}  // namespace dialog_test
