// Named looks: the preset popup (As Shot, Default, Custom, the separator and the user's preset
// files), loading and saving presets, the Custom snapshot and Reload from VMD.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "outside/qelvui/Dialogs.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/dialog/DialogInternals.h"
#include "reelgate/dialog/PresetFile.h"
#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/io/WholeFile.h"

namespace Dialog {

namespace fs = std::filesystem;
using qelvcore::utility::UTF16to8;

namespace {
const char16_t kAsShot[] = u"As Shot", kDefault[] = u"Default", kCustom[] = u"Custom";

// The first `most` bytes of a regular file (a FIFO or device of a preset's name is not read: it
// would hold the dialog).
std::vector<uint8_t> ReadHead(const fs::path& path, size_t most, bool* opened) {
    const int fd = V3DSDK::OpenRegularFileForReading(path.string());
    *opened = fd >= 0;
    if (fd < 0) return {};
    std::vector<uint8_t> bytes(most);
    // Cut to the bytes really read, so that Parse's length checks see a short file as short and
    // not as padded with zeros.
    bytes.resize(V3DSDK::ReadUpTo(fd, bytes.data(), most));
    close(fd);
    return bytes;
}

std::u16string AsciiLower(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}
}  // namespace

// With `checkOnly` the file is read and parsed but the dialog stays as it is, which is how
// FillPresetPopup tests a file. In either mode a file that cannot be opened or parsed returns
// false before the settings are touched. Reading 10 + 431 = 441 bytes is enough for both versions,
// since version 1 needs 135.
bool VEDImporterSetupDialog::LoadPreset(const std::u16string& path, bool checkOnly) {
    bool opened = false;
    const std::vector<uint8_t> bytes =
        ReadHead(fs::path(UTF16to8(path)), PresetFile::kHeaderSize + PresetFile::Record().size(), &opened);
    PresetFile::Record record;
    if (!opened || !PresetFile::Parse(bytes, record)) return false;
    if (checkOnly) return true;
    uint8_t* target = Record();
    // The orientation, track and blend controls are not refreshed from a preset, so the record
    // keeps the values they show.
    std::memcpy(record.data() + rec::kOrientation, target + rec::kOrientation, 431 - rec::kOrientation);
    std::memcpy(target, record.data(), record.size());
    RefreshAllControls();
    RefreshPreview();
    return true;
}

// Returns false both when the user declines to overwrite and when the write fails;
// SavePresetWithPrompt answers either by asking again.
bool VEDImporterSetupDialog::WritePresetFile(const std::u16string& path) {
    const fs::path file(UTF16to8(path));
    std::error_code ec;
    if (fs::exists(file, ec)) {
        const std::u16string title = qelvcore::config::Localizer::Localize(
            "$$$/FlumenUI/VEDImporterSetupDialog/FileExistsTitle=File Exists Error");
        const std::u16string body = qelvcore::config::Localizer::Localize(
            "$$$/FlumenUI/VEDImporterSetupDialog/FileExistsBody= already exists on Disk. Would you like to overwrite it?");
        if (qelvui::dialogs::messagebox::Messagebox(GetView(), title, path + body, qelvui::dialogs::messagebox::kYesNo,
                                                    qelvui::dialogs::messagebox::kNo) !=
            qelvui::dialogs::messagebox::kYes)
            return false;
    }
    // All 431 bytes go into the file, including those from kOrientation on, which LoadPreset later
    // replaces with the dialog's current values.
    PresetFile::Record record;
    std::memcpy(record.data(), Record(), record.size());
    const std::vector<uint8_t> bytes = PresetFile::Make(record);
    // Whole or not at all: a full disk keeps the earlier preset of that name as it was, and the
    // user is told that nothing was saved.
    if (V3DSDK::WriteFileWhole(file.string(), bytes.data(), bytes.size())) {
        // What of the earlier file it could not keep (another user's ownership, other links).
        if (!V3DSDK::WholeFileText().empty())
            qelvui::dialogs::SimpleErrorMessageBox(
                GetView(),
                qelvcore::config::Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/PresetPartlyKeptTitle=Preset saved"),
                path + qelvcore::config::Localizer::Localize(
                           "$$$/FlumenUI/VEDImporterSetupDialog/PresetPartlyKeptBody= was saved; not all of the earlier "
                           "file's settings could be kept.") +
                    Qbx::MakeString(" (" + V3DSDK::WholeFileText() + ")"));
        return true;
    }
    qelvui::dialogs::SimpleErrorMessageBox(
        GetView(),
        qelvcore::config::Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/PresetNotSavedTitle=Preset not saved"),
        path + qelvcore::config::Localizer::Localize(
                   "$$$/FlumenUI/VEDImporterSetupDialog/PresetNotSavedBody= could not be written (the disk may be "
                   "full, or the preset folder not writeable). The preset was not saved.") +
            Qbx::MakeString(" (" + V3DSDK::WholeFileText() + ")"));
    return false;
}

void VEDImporterSetupDialog::SavePresetWithPrompt() {
    using qelvcore::config::Localizer;
    for (;;) {
        // The box starts with the last name entered, which is kept even when it was rejected, so
        // the user can correct it. Cancelling leaves mLastPresetName alone.
        std::u16string name = mLastPresetName;
        const bool ok = qelvui::dialogs::SimpleInputBox(
            GetParentNode(),
            Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/GetFilenameTitle=Choose Name"),
            Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/GetFilenameLabel=Please name this preset:"), name);
        if (!ok) return;
        mLastPresetName = name;
        if (!PresetFile::IsValidPresetName(name)) {
            const std::u16string title =
                Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/InvalidPresetTitle=Invalid preset name");
            std::u16string message;
            if (name.size() > 63)
                message = Localizer::Localize(
                    "$$$/FlumenUI/VEDImporterSetupDialog/PresetNameTooLong=A preset name can have at most 63 characters.");
            else
                message = Localizer::Localize("$$$/FlumenUI/VEDImporterSetupDialog/BadFilenameString=A preset name "
                                              "cannot contain any of the following characters:") +
                          u"\n\\ / : * ? \" < > |";
            qelvui::dialogs::SimpleErrorMessageBox(GetView(), title, message);
            continue;
        }
        // If "Sunset" is listed at index 5, typing "SUNSET" finds it, writes Sunset.rpr and
        // selects item 5. Indices 0 to 3 are the fixed entries, so a match supplies the file name
        // from 4 on.
        const std::u16string folded = qelvcore::utility::FoldCase(name);
        int32_t index = -1;
        for (int32_t i = 0; i < mPresetPopup->Size(); ++i)
            if (qelvcore::utility::FoldCase(PopupItemText(i)) == folded) {
                index = i;
                break;
            }
        // Preset names do not differ by letter case alone: a listed preset keeps its file name,
        // so the file that item loads is the one written.
        const std::u16string fileName = index >= 4 ? PopupItemText(index) : name;
        // Declined or not written: the prompt comes back (after the box that says why, for a
        // file that could not be written), so a failed save is never listed as saved.
        if (!WritePresetFile(mExchange->PresetFolder() + fileName + u".rpr")) continue;
        if (index < 0) index = mPresetPopup->AddItem(name);
        mPresetPopup->SetValue(index);
        // For a preset item the handler first snapshots the image if the look is still Custom,
        // then loads the file and gives the look its name. It must run after the write, since it
        // reads that file.
        OnPresetPopupChanged();
        return;
    }
}

std::u16string VEDImporterSetupDialog::PopupItemText(int32_t index) const {
    const auto items = mPresetPopup->GetTextItems();
    return index >= 0 && size_t(index) < items.size() ? items[size_t(index)] : std::u16string();
}

// Expects the four fixed entries to be in the popup already, as the index tests elsewhere count on
// presets starting at 4.
void VEDImporterSetupDialog::FillPresetPopup() {
    const std::string folder = UTF16to8(mExchange->PresetFolder());
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; the loop ends and
    // the files found so far are used.
    if (!folder.empty())
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
        const std::u16string ext = Qbx::MakeString(p.extension().string());
        if (AsciiLower(ext) != u".rpr") continue;
        if (!LoadPreset(Qbx::MakeString(p.string()), true)) continue;
        mPresetPopup->AddItem(Qbx::MakeString(p.stem().string()));
    }
    // Runs last, because a preset's look can be found only once its item is in the list.
    SelectPresetForLook();
}

void VEDImporterSetupDialog::SelectPresetForLook() {
    const std::u16string look = mExchange->Settings().LookName();
    if (look == kAsShot) return mPresetPopup->SetValue(0);
    if (look == kDefault) return mPresetPopup->SetValue(1);
    const int32_t found = mPresetPopup->FindStringExact(look);
    // A result below 3 is not a user preset, so the popup shows Custom; one found at 6 selects 6.
    // The settings keep their look name either way.
    mPresetPopup->SetValue(found < 3 ? 2 : found);
}

// Has to run before the image block or the look name is overwritten. It goes by the look name and
// not the popup, because the popup already shows the new choice when OnPresetPopupChanged calls
// it.
void VEDImporterSetupDialog::StorePresetSnapshotIfCustom() {
    if (mExchange->Settings().LookName() != kCustom) return;
    std::memcpy(mCustomBackup.data(), Record() + rec::kImage, rec::kImageSize);
    mCustomBackupFlag = Record()[rec::kLookFlag] != 0 ? 1 : 0;
}

void VEDImporterSetupDialog::OnPresetPopupChanged() {
    const int32_t index = mPresetPopup->GetValue();
    auto& settings = mExchange->Settings();
    if (index == 0 || index == 1) {
        StorePresetSnapshotIfCustom();
        std::memcpy(Record() + rec::kImage, index == 0 ? mExchange->AsShotImage() : mExchange->DefaultImage(),
                    rec::kImageSize);
        settings.SetLookName(index == 0 ? kAsShot : kDefault);
        Record()[rec::kLookFlag] = 0;
    } else if (index == 2) {
        // The image and its flag are restored as a pair, just as StorePresetSnapshotIfCustom keeps
        // them.
        std::memcpy(Record() + rec::kImage, mCustomBackup.data(), rec::kImageSize);
        Record()[rec::kLookFlag] = mCustomBackupFlag;
        settings.SetLookName(kCustom);
    } else if (index == 3) {
        // The separator is not a look: the popup goes back to the current one, and nothing needs
        // redrawing.
        SelectPresetForLook();
        return;
    } else {
        StorePresetSnapshotIfCustom();
        const std::u16string name = PopupItemText(index);
        LoadPreset(mExchange->PresetFolder() + name + u".rpr", false);
        // The file was written before the look took the preset's name, so the name is set after
        // loading.
        settings.SetLookName(name);
    }
    RefreshAllControls();
    RefreshPreview();
}

// An edited look becomes Custom with its present values. OnPresetPopupChanged is not called, since
// its Custom branch would copy the old snapshot over the edit. Does nothing while the popup is
// missing or already at Custom.
void VEDImporterSetupDialog::MarkCustom() {
    if (!mPresetPopup || mPresetPopup->GetValue() == 2) return;
    mPresetPopup->SetValue(2);
    mExchange->Settings().SetLookName(kCustom);
}

// Replaces the image block with the default settings read afresh from the clip's file; if the clip
// reports a non-zero status, everything stays as it was.
void VEDImporterSetupDialog::ReloadFromVMD() {
    const std::string path = mExchange->Clip().Path();
    V3DSDK::Clip clip(path.c_str());
    if (clip.Status() != 0) return;
    V3DSDK::ImageProcessingSettings kit;
    clip.GetDefaultImageProcessingSettings(kit);
    uint8_t block[rec::kImageSize];
    reelgate::SourceSettingsFromKit(block, kit);
    std::memcpy(Record() + rec::kImage, block, rec::kImageSize);
    // The As Shot image is updated too, so choosing As Shot later brings back these values and not
    // those read earlier.
    std::memcpy(mExchange->AsShotImage(), block, rec::kImageSize);
    mExchange->Settings().SetLookName(kAsShot);
    mPresetPopup->SetValue(0);
    Record()[rec::kLookFlag] = 0;
    RefreshAllControls();
    RefreshPreview();
}

}  // namespace Dialog
