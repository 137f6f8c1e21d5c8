/*
 * Exercises the settings dialog TFOptions: load fills the profile list and the value lists from an
 * AppSettings record, and commit writes the widgets back into a record. Most tests build a dialog
 * directly, call load, change widgets and then commit into a copy, so the fixture's record stays
 * as the expected base. Tests that need OK, Cancel or the both-disabled warning go through
 * ShowSettingsDialog by way of runModal, which queues the driving code before the blocking call.
 * ShellTest records the message boxes and folder pickers the dialog raises, and
 * OptionsEncodersTest first runs the encoder query against a fake ffmpeg so that rows whose
 * encoder is missing are disabled.
 */
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/Options.h"
#include "converter/encoders.h"
#include "tests/fake_ffmpeg.h"
#include "tests/test_support.h"
#include "ui/Help.h"
#include "ui/Shell.h"

namespace {

// Ties references to every field the tests compare, so tuple equality checks them one by one; a
// field left out of this list is ignored by Same.
auto Fields(const AppSettings& s) {
    return std::tie(s.destFolder, s.spareFolder, s.addFolder, s.profileId, s.showToolbar,
                    s.spareFlag, s.showSettingsPanel, s.showStatusBar, s.updateCheckDay,
                    s.showTipAtStart, s.maxConversions, s.saveHistory, s.removeStopped,
                    s.disableVideo, s.width, s.height, s.frameRate, s.videoBitrate, s.aspect,
                    s.disableAudio, s.audioBitrate, s.channels, s.sampleRate, s.volume,
                    s.videoCodec, s.audioCodec, s.internalPlayer, s.shutdownAfter, s.exitAfter);
}

// True when every field listed in Fields is equal in both records.
bool Same(const AppSettings& a, const AppSettings& b) {
    return Fields(a) == Fields(b);
}

// Gives the float's exact bit pattern, so two rates that differ only in their last bits still
// compare unequal.
uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Turns a profile id into its index in the profile list through ProfileIndexById; the tests name
// rows by id and index the combo box with the result.
int RowOf(int16_t id) {
    return ProfileIndexById(id);
}

// The fixture's record starts from SettingsReset with a fixed destination folder, which the folder
// and loading tests compare against.
class OptionsTest : public ::testing::Test {
protected:
    // Runs before each test, and again by hand inside loops that need a fresh record and empty
    // ShellTest records.
    void SetUp() override {
        // SettingsReset runs first; the folder is set after it, so the reset cannot undo it.
        SettingsReset(settings);
        settings.destFolder = "/home/user/Videos";
        // Clears what earlier tests recorded, then turns on the message box and file dialog
        // handling that MessageBoxesShown, FileDialogsShown and QueueFolder work with.
        ShellTest::Reset();
        ShellTest::EnableMessageBoxes(true);
        ShellTest::EnableFileDialogs(true);
    }
    // Resets again so that message boxes or queued folders from this test do not reach the next
    // one.
    void TearDown() override { ShellTest::Reset(); }

    // The record as the main window leaves it after choosing this profile.
    void useProfile(int16_t id) { ProfileApplyDefaults(settings, RowOf(id)); }

    // The four video lists that the video disable box and the non-editable rows disable together.
    std::vector<QComboBox*> videoLists(TFOptions& d) {
        return {d.CBDxDy, d.CBVideoBitrate, d.CBVFrameRate, d.CBVCodec};
    }
    // The five audio lists that the audio disable box and the non-editable rows disable together.
    std::vector<QComboBox*> audioLists(TFOptions& d) {
        return {d.CBAudioBitrate, d.CBFreq, d.CBChannels, d.CBVolume, d.CBACodec};
    }

    // Runs ShowSettingsDialog and drives the modal dialog with `drive` once it is up.
    bool runModal(const std::function<void(TFOptions&)>& drive, const QString& caption = {}) {
        // Stays false unless the timer found a TFOptions as the active modal widget, which the
        // EXPECT below reports.
        bool found = false;
        // Queued before ShowSettingsDialog because that call does not return until the dialog
        // closes; the zero timer then fires from inside the dialog's event loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TFOptions*>(QApplication::activeModalWidget());
            // No modal dialog was found: every top-level TFOptions is rejected so the call below
            // returns instead of waiting for input.
            if (dialog == nullptr) {
                // Never leave exec() waiting for a user.
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<TFOptions*>(w)) d->reject();
                return;
            }
            found = true;
            // drive runs inside the modal loop and must end with the dialog accepted or rejected,
            // or the loop keeps running.
            drive(*dialog);
        });
        // true when the dialog was confirmed with OK; the record is written only then.
        const bool result = ShowSettingsDialog(settings, caption);
        EXPECT_TRUE(found) << "the dialog was not shown modally";
        return result;
    }

    // The record the dialog loads from; ShowSettingsDialog writes into it when OK is confirmed.
    AppSettings settings;
};

// F1 anywhere in the dialog opens the help at its table of contents.
TEST_F(OptionsTest, F1OpensTheHelpAtItsTableOfContents) {
    // Set inside the driver and checked again outside, in case the driver returned early on a
    // failed ASSERT.
    bool helpShown = false;
    EXPECT_FALSE(runModal([&helpShown](TFOptions& d) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        // One list on the conversion page and the OK button, so F1 is checked on two kinds of
        // widget.
        for (QWidget* focus : std::initializer_list<QWidget*>{d.CBVideoFor, d.BOk}) {
            // Closes the help shown for the previous widget, so the check below proves this key
            // press showed it again.
            if (HelpWindow() != nullptr) HelpWindow()->close();
            // The help window may have taken activation; the dialog is made active again before
            // the key is sent.
            d.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
            QTest::keyClick(focus, Qt::Key_F1);
            ASSERT_NE(HelpWindow(), nullptr) << focus->objectName().toStdString();
            helpShown = HelpWindow()->isVisible();
            EXPECT_TRUE(helpShown) << focus->objectName().toStdString();
            // The help opens at index.html whichever widget had focus.
            EXPECT_EQ(HelpWindow()->CurrentPage(), "index.html");
        }
        HelpWindow()->close();
        // Rejecting ends the modal loop, so runModal must return false.
        d.reject();
    }));
    EXPECT_TRUE(helpShown);
    // Tears the help window down so it does not survive into later tests.
    HelpUninitialize();
}

TEST_F(OptionsTest, ComponentsCarryTheirNamesAndTexts) {
    // Built without ShowSettingsDialog: load alone fills the widgets, and nothing is shown.
    TFOptions d;
    d.load(settings);
    EXPECT_EQ(d.windowTitle(), "Settings");
    EXPECT_EQ(d.property("helpContext").toInt(), kHelpContextMain);

    // Each button or check box with the exact caption it shows, ampersand mnemonics included.
    const std::vector<std::pair<QAbstractButton*, QString>> buttons = {
        {d.BOk, "&OK"},
        {d.BCancel, "&Cancel"},
        {d.BSelectDir, "..."},
        {d.BDefault, "Set Defaults"},
        {d.CBDisableVideo, "Disable Video"},
        {d.CBDisableAudio, "Disable Audio"},
        {d.CBSaveHist, "Save History"},
        {d.CBRemoveStop, "Remove Stoped videos (Destination)"},
        {d.CBInternalPlayer, "Use Internal video player"},
        {d.CBShutdown, "Shutdown computer after conversion(s)"},
        {d.CBExitAC, "Exit program after conversion(s)"},
    };
    // The object name is printed on failure to show which widget differed.
    for (const auto& [button, text] : buttons)
        EXPECT_EQ(button->text(), text) << button->objectName().toStdString();

    // Label4 and Label6 share one caption; one of them is in the video group and one in the audio
    // group by the order of the dialog's lists.
    const std::vector<std::pair<QLabel*, QString>> labels = {
        {d.Label1, "Destination Folder"},
        {d.Label2, "Video Format:"},
        {d.Label3, "Frame Size:"},
        {d.Label4, "Bitrate (Kbps):"},
        {d.Label5, "Frame Rate (fps):"},
        {d.Label6, "Bitrate (Kbps):"},
        {d.Label7, "Sample Rate (Hz):"},
        {d.Label8, "Channels:"},
        {d.Label9, "Max concurrent conversions (1-20):"},
        {d.Label10, "Volume:"},
        {d.Label12, "Video Codec:"},
        {d.Label13, "Audio Codec:"},
    };
    for (const auto& [label, text] : labels)
        EXPECT_EQ(label->text(), text) << label->objectName().toStdString();

    EXPECT_EQ(d.GroupVideo->title(), "Video");
    EXPECT_EQ(d.GroupBox2->title(), "Audio");
    // Two pages, conversion first; a new dialog opens on the conversion page.
    ASSERT_EQ(d.PageControl1->count(), 2);
    EXPECT_EQ(d.PageControl1->tabText(0), "Conversion");
    EXPECT_EQ(d.PageControl1->tabText(1), "General");
    EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet1);
    // The video disable box lives inside the video group, so it is hidden together with that group
    // on audio-only rows.
    EXPECT_TRUE(d.CBDisableVideo->parentWidget() == d.GroupVideo);
    // OK is the default button, so Return confirms the dialog.
    EXPECT_TRUE(d.BOk->isDefault());

    // Every member is findable by its own name.
    const std::vector<std::pair<QWidget*, const char*>> named = {
        {d.BOk, "BOk"},
        {d.BCancel, "BCancel"},
        {d.PageControl1, "PageControl1"},
        {d.TabSheet1, "TabSheet1"},
        {d.TabSheet2, "TabSheet2"},
        {d.EdDir, "EdDir"},
        {d.BSelectDir, "BSelectDir"},
        {d.CBVideoFor, "CBVideoFor"},
        {d.GroupVideo, "GroupVideo"},
        {d.CBDxDy, "CBDxDy"},
        {d.CBVideoBitrate, "CBVideoBitrate"},
        {d.CBVFrameRate, "CBVFrameRate"},
        {d.CBVCodec, "CBVCodec"},
        {d.GroupBox2, "GroupBox2"},
        {d.CBAudioBitrate, "CBAudioBitrate"},
        {d.CBFreq, "CBFreq"},
        {d.CBChannels, "CBChannels"},
        {d.CBVolume, "CBVolume"},
        {d.CBACodec, "CBACodec"},
        {d.EdCnx, "EdCnx"},
        {d.UpDownCnx, "UpDownCnx"},
        {d.CBDisableVideo, "CBDisableVideo"},
        {d.CBDisableAudio, "CBDisableAudio"},
        {d.CBSaveHist, "CBSaveHist"},
        {d.CBRemoveStop, "CBRemoveStop"},
        {d.CBInternalPlayer, "CBInternalPlayer"},
        {d.BDefault, "BDefault"},
        {d.CBShutdown, "CBShutdown"},
        {d.CBExitAC, "CBExitAC"},
        {d.Label9, "Label9"},
    };
    // findChild by name must return the same member pointer, so each widget's objectName matches
    // its member name.
    for (const auto& [widget, name] : named) EXPECT_EQ(d.findChild<QWidget*>(name), widget) << name;

    // Pick-only lists; the folder changes only through the picker.
    for (QComboBox* box : d.findChildren<QComboBox*>())
        EXPECT_FALSE(box->isEditable()) << box->objectName().toStdString();
    // The folder can change only through the picker, either because the edit is read-only or
    // disabled.
    EXPECT_TRUE(d.EdDir->isReadOnly() || !d.EdDir->isEnabled());
    EXPECT_TRUE(d.EdDir->font().bold());
    // The count edit is read-only; the spin box beside it drives its text, as the range test below
    // shows.
    EXPECT_TRUE(d.EdCnx->isReadOnly());
}

TEST_F(OptionsTest, OpeningFillsTheProfileListAndTheStoredValues) {
    // Applies row 700's defaults first; the assignments below then override some of them.
    useProfile(700);
    settings.width = 640;
    settings.height = 480;
    settings.videoBitrate = 2000;
    settings.frameRate = 25.0f;
    settings.videoCodec = "h264";
    settings.audioBitrate = 192;
    settings.sampleRate = 22050;
    settings.channels = 1;
    settings.volume = 150;
    settings.audioCodec = "aac";
    settings.maxConversions = 5;
    settings.saveHistory = 0;
    settings.removeStopped = 0;
    settings.internalPlayer = 0;
    settings.shutdownAfter = 1;
    settings.exitAfter = 1;

    TFOptions d;
    d.load(settings);
    // One entry per profile in the list, kProfileCount in all.
    ASSERT_EQ(d.CBVideoFor->count(), kProfileCount);
    EXPECT_EQ(d.CBVideoFor->itemText(0), "Zune Video (*.mp4) (320x240) H.Quality");
    EXPECT_EQ(d.CBVideoFor->currentIndex(), RowOf(700));
    EXPECT_EQ(d.EdDir->text(), "/home/user/Videos");
    EXPECT_EQ(d.CBDxDy->currentText(), "640 x 480");
    EXPECT_EQ(d.CBVideoBitrate->currentText(), "2000");
    // The frame rate entry carries padding and the standard's name, so a stored 25.0f is shown as
    // this text.
    EXPECT_EQ(d.CBVFrameRate->currentText(), "25         (PAL)");
    EXPECT_EQ(d.CBVCodec->currentText(), "H264");
    EXPECT_EQ(d.CBAudioBitrate->currentText(), "192");
    EXPECT_EQ(d.CBFreq->currentText(), "22050");
    EXPECT_EQ(d.CBChannels->currentText(), "Mono (1)");
    EXPECT_EQ(d.CBVolume->currentText(), "150%");
    EXPECT_EQ(d.CBACodec->currentText(), "AAC");
    EXPECT_EQ(d.UpDownCnx->value(), 5);
    // The edit follows the spin box, showing the same 5.
    EXPECT_EQ(d.EdCnx->text(), "5");
    EXPECT_FALSE(d.CBSaveHist->isChecked());
    EXPECT_FALSE(d.CBRemoveStop->isChecked());
    EXPECT_FALSE(d.CBInternalPlayer->isChecked());
    EXPECT_TRUE(d.CBShutdown->isChecked());
    EXPECT_TRUE(d.CBExitAC->isChecked());

    // Confirming without a change writes back the same record; the codec
    // tags take the list's spelling.
    AppSettings out = settings;
    // Written into a copy so settings stays as the base for the expected record.
    d.commit(out);
    AppSettings expected = settings;
    // The record held lowercase h264 and aac; commit stores the uppercase spelling the lists show,
    // and every other field must come back unchanged.
    expected.videoCodec = "H264";
    expected.audioCodec = "AAC";
    EXPECT_TRUE(Same(out, expected));
}

TEST_F(OptionsTest, ValueListsHoldTheProfileLists) {
    // Row 700's defaults decide which lists are offered and which entries are current.
    useProfile(700);
    TFOptions d;
    d.load(settings);
    // Row 700 offers nineteen frame sizes, the last of them Original.
    EXPECT_EQ(d.CBDxDy->count(), 19);
    EXPECT_EQ(d.CBDxDy->itemText(18), "Original");
    EXPECT_EQ(d.CBVideoBitrate->count(), 24);
    EXPECT_EQ(d.CBAudioBitrate->count(), 13);
    EXPECT_EQ(d.CBFreq->count(), 8);
    ASSERT_EQ(d.CBVCodec->count(), 2);
    EXPECT_EQ(d.CBVCodec->itemText(1), "H264");
    ASSERT_EQ(d.CBACodec->count(), 1);
    EXPECT_EQ(d.CBACodec->itemText(0), "AAC");

    const QStringList rates = {
        "12", "15", "20", "23.976", "25         (PAL)", "29.976  (NTSC)", "30", "Original"};
    // The entries must match in count and in order, padding included.
    ASSERT_EQ(d.CBVFrameRate->count(), rates.size());
    for (int i = 0; i < rates.size(); ++i) EXPECT_EQ(d.CBVFrameRate->itemText(i), rates[i]);

    ASSERT_EQ(d.CBChannels->count(), 2);
    EXPECT_EQ(d.CBChannels->itemText(0), "Mono (1)");
    EXPECT_EQ(d.CBChannels->itemText(1), "Stereo (2)");
    ASSERT_EQ(d.CBVolume->count(), 21);
    // Index 4 is the normal volume, which Set Defaults returns to below; 21 entries run up to
    // 500%.
    EXPECT_EQ(d.CBVolume->itemText(4), "100%  (normal)");
    EXPECT_EQ(d.CBVolume->itemText(20), "500%");

    // A profile without a codec list offers its own tag only, or "(Default)".
    d.CBVideoFor->setCurrentIndex(RowOf(5000));
    // Row 5000's lists were refilled when the row changed: a single placeholder for the video
    // codec.
    ASSERT_EQ(d.CBVCodec->count(), 1);
    EXPECT_EQ(d.CBVCodec->itemText(0), "(Default)");
    // MP3 is the audio codec offered by row 5000.
    EXPECT_EQ(d.CBACodec->itemText(0), "MP3");
    // Row 1000 offers its own tag as the single video codec entry.
    d.CBVideoFor->setCurrentIndex(RowOf(1000));
    EXPECT_EQ(d.CBVCodec->itemText(0), "MSMPEG4V2");
}

// Runs the same checks once for each of the rows given to INSTANTIATE_TEST_SUITE_P.
class NonEditableProfileTest : public OptionsTest, public ::testing::WithParamInterface<int16_t> {};

TEST_P(NonEditableProfileTest, ListsStayDisabledWhileDisableBoxesWork) {
    useProfile(GetParam());
    TFOptions d;
    d.load(settings);
    // Checks every video and audio list; called before and after the disable boxes are used.
    auto checkAllDisabled = [&] {
        for (QComboBox* box : videoLists(d))
            EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
        for (QComboBox* box : audioLists(d))
            EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
    };
    // These rows open with every value list disabled.
    checkAllDisabled();
    // The video group and the audio disable box stay visible on these rows, unlike on audio-only
    // rows.
    EXPECT_FALSE(d.GroupVideo->isHidden());
    EXPECT_FALSE(d.CBDisableAudio->isHidden());
    ASSERT_TRUE(d.CBDisableVideo->isEnabled());
    ASSERT_TRUE(d.CBDisableAudio->isEnabled());

    // Clicked twice, the video box ends clear again; the audio box is left checked.
    d.CBDisableVideo->click();
    EXPECT_TRUE(d.CBDisableVideo->isChecked());
    d.CBDisableVideo->click();
    d.CBDisableAudio->click();
    // Clearing the video box does not enable the lists on these rows.
    checkAllDisabled();

    AppSettings out = settings;
    // The committed record keeps the row's id, and the flags follow the boxes: audio checked,
    // video clear.
    d.commit(out);
    EXPECT_EQ(out.disableAudio, 1);
    EXPECT_EQ(out.disableVideo, 0);
    EXPECT_EQ(out.profileId, GetParam());
}

// Rows 500 to 530, whose value lists can never be changed.
INSTANTIATE_TEST_SUITE_P(ZuneRows, NonEditableProfileTest, ::testing::Values(500, 510, 520, 530));

TEST_F(OptionsTest, CustomZuneOffersItsOwnSixFrameSizes) {
    // Row 540, whose lists can be edited, unlike the rows 500 to 530.
    useProfile(540);
    TFOptions d;
    d.load(settings);
    for (QComboBox* box : videoLists(d))
        EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();
    for (QComboBox* box : audioLists(d))
        EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();
    // Six fixed sizes in this order, with no Original entry.
    const QStringList sizes = {"160 x 120", "320 x 180", "320 x 240",
                               "480 x 368", "512 x 384", "640 x 480"};
    ASSERT_EQ(d.CBDxDy->count(), sizes.size());
    for (int i = 0; i < sizes.size(); ++i) EXPECT_EQ(d.CBDxDy->itemText(i), sizes[i]);
    // 320 x 240 is the current entry when the row opens.
    EXPECT_EQ(d.CBDxDy->currentText(), "320 x 240");
    EXPECT_EQ(d.CBDxDy->findText("Original"), -1);
}

class AudioOnlyProfileTest : public OptionsTest, public ::testing::WithParamInterface<int16_t> {};

TEST_P(AudioOnlyProfileTest, VideoGroupAndDisableAudioAreHidden) {
    // Opens on row 700 so the test sees the video group hidden by switching, not only at opening.
    useProfile(700);
    TFOptions d;
    d.load(settings);
    ASSERT_FALSE(d.GroupVideo->isHidden());
    // Switching to the audio-only row refills the lists and rearranges the dialog.
    d.CBVideoFor->setCurrentIndex(RowOf(GetParam()));

    EXPECT_TRUE(d.GroupVideo->isHidden());
    EXPECT_TRUE(d.CBDisableAudio->isHidden());
    // A label that says the row is audio only takes their place.
    EXPECT_FALSE(d.LabelAudioOnly->isHidden());
    // The video box is forced on and locked, and the audio box is cleared and locked, so both
    // disabled can never happen on these rows.
    EXPECT_TRUE(d.CBDisableVideo->isChecked());
    EXPECT_FALSE(d.CBDisableVideo->isEnabled());
    EXPECT_FALSE(d.CBDisableAudio->isChecked());
    EXPECT_FALSE(d.CBDisableAudio->isEnabled());
    for (QComboBox* box : audioLists(d))
        EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();

    AppSettings out = settings;
    // The forced video box is committed: disableVideo is 1 and disableAudio is 0.
    d.commit(out);
    EXPECT_EQ(out.profileId, GetParam());
    EXPECT_EQ(out.disableVideo, 1);
    EXPECT_EQ(out.disableAudio, 0);

    // Back to a video profile: everything shows again.
    d.CBVideoFor->setCurrentIndex(RowOf(700));
    EXPECT_FALSE(d.GroupVideo->isHidden());
    EXPECT_FALSE(d.CBDisableAudio->isHidden());
    EXPECT_TRUE(d.LabelAudioOnly->isHidden());
    EXPECT_FALSE(d.CBDisableVideo->isChecked());
    EXPECT_TRUE(d.CBDisableVideo->isEnabled());
    for (QComboBox* box : videoLists(d))
        EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();
}

TEST_P(AudioOnlyProfileTest, OpensWithAudioListsEnabled) {
    // The row is already audio-only when the dialog opens, with no switch made in the dialog.
    useProfile(GetParam());
    TFOptions d;
    d.load(settings);
    EXPECT_TRUE(d.GroupVideo->isHidden());
    EXPECT_TRUE(d.CBDisableAudio->isHidden());
    for (QComboBox* box : audioLists(d))
        EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();
}

// The Audio group fills the row the hidden Video group leaves, and the
// dialog does not shrink.
TEST_P(AudioOnlyProfileTest, AudioGroupTakesTheRowOfBothGroups) {
    // Opens on a video row so the geometries below are measured with both groups shown.
    useProfile(700);
    TFOptions d;
    d.load(settings);
    d.show();
    // Waits until the window is exposed, so the geometries come from a laid-out dialog.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const QRect videoBefore = d.GroupVideo->geometry();
    const QRect audioBefore = d.GroupBox2->geometry();
    const QSize sizeBefore = d.size();

    // Switching rows hides the video group; the events are processed and the size adjusted before
    // measuring.
    d.CBVideoFor->setCurrentIndex(RowOf(GetParam()));
    QApplication::processEvents();
    d.adjustSize();
    const QRect audio = d.GroupBox2->geometry();
    // Audio must start where video started and end where audio ended, within two pixels, with the
    // dialog no narrower than before.
    EXPECT_LE(audio.left(), videoBefore.left() + 2);
    EXPECT_GE(audio.right(), audioBefore.right() - 2);
    EXPECT_GE(d.width(), sizeBefore.width() - 2);
}

// The seven audio-only rows, from 5000 to 5060.
INSTANTIATE_TEST_SUITE_P(AudioRows, AudioOnlyProfileTest,
                         ::testing::Values(5000, 5010, 5020, 5030, 5040, 5050, 5060));

// The rows for today's players offer their own lists, Original channels
// among them, and store what is picked.
TEST_F(OptionsTest, TodaysRowsOfferTheirOwnLists) {
    // For each row, the codec lists as they are shown, joined with spaces, and the channels entry
    // current at opening.
    const struct {
        int16_t id;
        const char* videoCodecs;
        const char* audioCodecs;
        const char* channels; // the entry shown for the row's default
    } rows[] = {
        {600, "H264 H265", "AAC", "Stereo (2)"},
        {610, "H265 H264", "AAC", "Original"},
        {620, "VP9 AV1", "OPUS VORBIS", "Original"},
        {630, "AV1 H265 H264 VP9", "OPUS FLAC AAC", "Original"},
    };
    // Joins a list's entries with single spaces for one comparison against the row's string.
    const auto items = [](QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
        return texts.join(' ');
    };
    // Each row gets a fresh record and a fresh dialog.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        useProfile(r.id);
        TFOptions d;
        d.load(settings);
        EXPECT_EQ(items(d.CBVCodec), r.videoCodecs);
        EXPECT_EQ(items(d.CBACodec), r.audioCodecs);
        EXPECT_EQ(d.CBChannels->currentText(), r.channels);
        // Original is the first channels entry here; row 600 still opens on Stereo.
        EXPECT_EQ(d.CBChannels->itemText(0), "Original");
        EXPECT_EQ(d.CBDxDy->itemText(0), "Original");
        EXPECT_EQ(d.CBDxDy->itemText(d.CBDxDy->count() - 1), "3840 x 2160");
        EXPECT_EQ(d.CBVideoBitrate->currentText(), "Original");
        EXPECT_EQ(d.CBVFrameRate->currentText(), "Original");

        // Picks Original channels, frame size index 3 and the second video codec; the video
        // bitrate stays Original.
        d.CBChannels->setCurrentIndex(0);
        d.CBDxDy->setCurrentIndex(3);
        d.CBVCodec->setCurrentIndex(1);
        AppSettings picked = settings;
        d.commit(picked);
        EXPECT_EQ(picked.profileId, r.id);
        // Original channels is stored as -1, and the still-Original bitrate is stored as -1 too.
        EXPECT_EQ(picked.channels, -1);
        // Frame size index 3 on these rows is stored as 1280 by 720.
        EXPECT_EQ(picked.width, 1280);
        EXPECT_EQ(picked.height, 720);
        EXPECT_EQ(picked.videoBitrate, -1);
        // The picked second codec is stored with the spelling the list shows.
        EXPECT_EQ(QString::fromStdString(picked.videoCodec), d.CBVCodec->itemText(1));
    }
}

TEST_F(OptionsTest, HiddenDisableAudioIsNotTakenFromTheRecord) {
    // A hand-edited file: the box would be set but hidden, and the user
    // could not clear it.
    useProfile(5000);
    settings.disableAudio = 1;
    settings.disableVideo = 1;
    TFOptions d;
    d.load(settings);
    // A stored disableAudio of 1 is ignored on this row and the box opens clear.
    EXPECT_FALSE(d.CBDisableAudio->isChecked());
    // OK would be accepted, since the cleared box means both flags are never set together.
    EXPECT_TRUE(d.FormCloseQuery(QDialog::Accepted));
    AppSettings out = settings;
    d.commit(out);
    // Commit writes disableAudio as 0; video stays disabled, as this row forces it.
    EXPECT_EQ(out.disableAudio, 0);
    EXPECT_EQ(out.disableVideo, 1);
}

TEST_F(OptionsTest, DisableBoxesToggleTheirListsOnEditableProfiles) {
    useProfile(700);
    TFOptions d;
    d.load(settings);
    struct Case {
        QCheckBox* box;
        std::vector<QComboBox*> own;
        std::vector<QComboBox*> other;
    };
    // Each box with its own lists and the other group's lists, which it must not touch.
    const std::vector<Case> cases = {
        {d.CBDisableVideo, videoLists(d), audioLists(d)},
        {d.CBDisableAudio, audioLists(d), videoLists(d)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box->objectName().toStdString());
        // Checking a box disables only its own group; the other group stays enabled.
        c.box->click();
        for (QComboBox* box : c.own)
            EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
        for (QComboBox* box : c.other)
            EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();
        // Clearing it enables its own lists again, so the next case starts from all enabled.
        c.box->click();
        for (QComboBox* box : c.own)
            EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();
    }
}

TEST_F(OptionsTest, StoredDisableFlagsShowAndDisableTheirLists) {
    // Row 810 with disableVideo stored as 1 opens with the video box checked and only the video
    // lists disabled.
    useProfile(810);
    settings.disableVideo = 1;
    TFOptions d;
    d.load(settings);
    EXPECT_TRUE(d.CBDisableVideo->isChecked());
    EXPECT_FALSE(d.CBDisableAudio->isChecked());
    for (QComboBox* box : videoLists(d))
        EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
    for (QComboBox* box : audioLists(d))
        EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();
}

TEST_F(OptionsTest, OkWithBothDisabledWarnsAndStaysOpen) {
    useProfile(700);
    const AppSettings before = settings;
    bool stayedOpen = false;
    const bool confirmed = runModal([&](TFOptions& d) {
        // Both boxes checked at once; only OK reacts to that.
        d.CBDisableVideo->click();
        d.CBDisableAudio->click();
        // OK is refused: the warning is shown and the dialog stays open without being accepted.
        d.BOk->click();
        stayedOpen = d.isVisible() && d.result() != QDialog::Accepted;
        // Cancel ends the modal loop, so ShowSettingsDialog returns false.
        d.BCancel->click();
    });
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(stayedOpen);
    const auto& shown = ShellTest::MessageBoxesShown();
    // One information box with the program's name as its title.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Cannot disable both video and audio");
    EXPECT_EQ(shown[0].flags, kMbOkInformation);
    EXPECT_EQ(shown[0].title, "Movenna");
    // A refused OK followed by Cancel leaves the record as it was.
    EXPECT_TRUE(Same(settings, before));
}

TEST_F(OptionsTest, OkAfterClearingOneDisableBoxIsAccepted) {
    useProfile(700);
    const bool confirmed = runModal([&](TFOptions& d) {
        d.CBDisableVideo->click();
        d.CBDisableAudio->click();
        // The first OK is refused with a warning; after the audio box is cleared the second OK is
        // accepted.
        d.BOk->click();
        d.CBDisableAudio->click();
        d.BOk->click();
    });
    EXPECT_TRUE(confirmed);
    // Only the first OK raised a box.
    EXPECT_EQ(ShellTest::MessageBoxesShown().size(), 1u);
    // The accepted dialog wrote the flags as they stood at the second OK.
    EXPECT_EQ(settings.disableVideo, 1);
    EXPECT_EQ(settings.disableAudio, 0);
}

TEST_F(OptionsTest, EveryWayOutButOkLeavesTheRecordUntouched) {
    // Cancel, Escape and the close box all count as leaving without OK.
    const std::vector<std::pair<const char*, std::function<void(TFOptions&)>>> exits = {
        {"Cancel button", [](TFOptions& d) { d.BCancel->click(); }},
        {"Escape", [](TFOptions& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](TFOptions& d) { d.close(); }},
    };
    for (const auto& [how, leave] : exits) {
        SCOPED_TRACE(how);
        // Run again by hand so each way out starts from a fresh record and empty ShellTest
        // records.
        SetUp();
        useProfile(700);
        const AppSettings before = settings;
        // Changes the row, both disable boxes, the count and a check box before leaving, so any
        // write-back would show in the record.
        const bool confirmed = runModal([&, leave = leave](TFOptions& d) {
            d.CBVideoFor->setCurrentIndex(RowOf(800));
            d.CBDisableVideo->click();
            d.CBDisableAudio->click();
            d.UpDownCnx->stepUp();
            d.CBSaveHist->click();
            leave(d);
        });
        EXPECT_FALSE(confirmed);
        EXPECT_TRUE(Same(settings, before));
        // The both-disabled warning is raised only by OK, so leaving another way shows no box.
        EXPECT_TRUE(ShellTest::MessageBoxesShown().empty());
    }
}

TEST_F(OptionsTest, OkCommitsAndCaptionReplacesTheTitle) {
    useProfile(700);
    QString title;
    // The caption given here replaces the dialog's title while it is shown.
    const bool confirmed = runModal(
        [&](TFOptions& d) {
            title = d.windowTitle();
            d.CBVideoFor->setCurrentIndex(RowOf(1000));
            // Index 8 is stored as a volume of 200.
            d.CBVolume->setCurrentIndex(8);
            // Moving to the general page does not stop the conversion values from being committed.
            d.PageControl1->setCurrentWidget(d.TabSheet2);
            // The count rises from 2 to 3, as the record shows after confirmation.
            d.UpDownCnx->stepUp();
            d.CBExitAC->click();
            // Space on the focused-by-key OK button activates it like a click.
            QTest::keyClick(d.BOk, Qt::Key_Space);
        },
        "Convert 3 video(s)");
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(title, "Convert 3 video(s)");
    EXPECT_EQ(settings.profileId, 1000);
    // The row 1000 defaults are committed: 320 by 240, 4000, 25 fps and MP3.
    EXPECT_EQ(settings.width, 320);
    EXPECT_EQ(settings.height, 240);
    EXPECT_EQ(settings.videoBitrate, 4000);
    EXPECT_EQ(settings.frameRate, 25.0f);
    // The video tag is stored lowercase, as the row gives it, though the list shows it uppercase.
    EXPECT_EQ(settings.videoCodec, "msmpeg4v2");
    EXPECT_EQ(settings.audioCodec, "MP3");
    EXPECT_EQ(settings.volume, 200);
    EXPECT_EQ(settings.maxConversions, 3);
    EXPECT_EQ(settings.exitAfter, 1);
}

TEST_F(OptionsTest, SetDefaultsResetsTheConversionPageOnly) {
    useProfile(700);
    TFOptions d;
    d.load(settings);
    // Every conversion value is moved off its default and the general page is changed as well.
    d.CBDxDy->setCurrentIndex(0);
    d.CBVideoBitrate->setCurrentIndex(0);
    d.CBVFrameRate->setCurrentIndex(0);
    d.CBVCodec->setCurrentIndex(1);
    d.CBAudioBitrate->setCurrentIndex(0);
    d.CBFreq->setCurrentIndex(0);
    d.CBChannels->setCurrentIndex(0);
    d.CBVolume->setCurrentIndex(0);
    d.CBDisableVideo->click();
    d.CBDisableAudio->click();
    d.UpDownCnx->setValue(9);
    d.CBSaveHist->click();
    d.CBShutdown->click();
    const QString folder = d.EdDir->text();

    // Set Defaults puts row 700's defaults back in the conversion lists and clears both disable
    // boxes.
    d.BDefault->click();
    EXPECT_EQ(d.CBVolume->currentIndex(), 4);
    EXPECT_EQ(d.CBVolume->currentText(), "100%  (normal)");
    EXPECT_FALSE(d.CBDisableVideo->isChecked());
    EXPECT_FALSE(d.CBDisableAudio->isChecked());
    EXPECT_EQ(d.CBDxDy->currentText(), "Original");
    EXPECT_EQ(d.CBVideoBitrate->currentText(), "1200");
    EXPECT_EQ(d.CBVFrameRate->currentText(), "29.976  (NTSC)");
    EXPECT_EQ(d.CBVCodec->currentText(), "MP4");
    EXPECT_EQ(d.CBAudioBitrate->currentText(), "128");
    EXPECT_EQ(d.CBFreq->currentText(), "48000");
    EXPECT_EQ(d.CBChannels->currentText(), "Stereo (2)");
    // With both boxes cleared, every value list is enabled again.
    for (QComboBox* box : videoLists(d)) EXPECT_TRUE(box->isEnabled());
    for (QComboBox* box : audioLists(d)) EXPECT_TRUE(box->isEnabled());

    // The general page and the folder keep what the user set before the click.
    EXPECT_EQ(d.UpDownCnx->value(), 9);
    EXPECT_FALSE(d.CBSaveHist->isChecked());
    EXPECT_TRUE(d.CBShutdown->isChecked());
    EXPECT_EQ(d.EdDir->text(), folder);
}

TEST_F(OptionsTest, ChangingProfileDiscardsTheOverrides) {
    useProfile(700);
    // The stored codec overrides row 700's own at opening.
    settings.videoCodec = "H264";
    TFOptions d;
    d.load(settings);
    EXPECT_EQ(d.CBVCodec->currentText(), "H264");
    d.CBVideoFor->setCurrentIndex(RowOf(800));
    // Changing row shows row 800's own codec, not the stored override.
    EXPECT_EQ(d.CBVCodec->currentText(), "MPEG1");
    d.CBVideoFor->setCurrentIndex(RowOf(700));
    // Coming back to 700 shows the row's MP4; the stored H264 is gone for good.
    EXPECT_EQ(d.CBVCodec->currentText(), "MP4");
    AppSettings out = settings;
    d.commit(out);
    // The committed tag is the row's, so the override is discarded.
    EXPECT_EQ(out.videoCodec, "MP4");
}

TEST_F(OptionsTest, ValuesOutsideTheListsShowAndStoreTheFirstEntry) {
    struct Case {
        const char* what;
        std::function<void(AppSettings&)> set;
        std::function<QComboBox*(TFOptions&)> list;
        QString shown;
        std::function<bool(const AppSettings&)> stored;
    };
    // Each case changes one stored value and gives the entry shown and the value committed; 110
    // lands on the normal volume, while 600 and -30 land on the first entry.
    const std::vector<Case> cases = {
        {"volume 110", [](AppSettings& s) { s.volume = 110; },
         [](TFOptions& d) { return d.CBVolume; }, "100%  (normal)",
         [](const AppSettings& s) { return s.volume == 100; }},
        {"volume 600", [](AppSettings& s) { s.volume = 600; },
         [](TFOptions& d) { return d.CBVolume; }, "0%",
         [](const AppSettings& s) { return s.volume == 0; }},
        {"volume -30", [](AppSettings& s) { s.volume = -30; },
         [](TFOptions& d) { return d.CBVolume; }, "0%",
         [](const AppSettings& s) { return s.volume == 0; }},
        {"video bitrate 600", [](AppSettings& s) { s.videoBitrate = 600; },
         [](TFOptions& d) { return d.CBVideoBitrate; }, "90",
         [](const AppSettings& s) { return s.videoBitrate == 90; }},
        {"frame size 321x240", [](AppSettings& s) { s.width = 321; },
         [](TFOptions& d) { return d.CBDxDy; }, "80 x 60",
         [](const AppSettings& s) { return s.width == 80 && s.height == 60; }},
        {"frame rate 29.97", [](AppSettings& s) { s.frameRate = 29.97f; },
         [](TFOptions& d) { return d.CBVFrameRate; }, "12",
         [](const AppSettings& s) { return s.frameRate == 12.0f; }},
        {"sample rate 11025", [](AppSettings& s) { s.sampleRate = 11025; },
         [](TFOptions& d) { return d.CBFreq; }, "8000",
         [](const AppSettings& s) { return s.sampleRate == 8000; }},
        {"channels -1", [](AppSettings& s) { s.channels = -1; },
         [](TFOptions& d) { return d.CBChannels; }, "Mono (1)",
         [](const AppSettings& s) { return s.channels == 1; }},
        {"video codec xyz", [](AppSettings& s) { s.videoCodec = "xyz"; },
         [](TFOptions& d) { return d.CBVCodec; }, "MP4",
         [](const AppSettings& s) { return s.videoCodec == "MP4"; }},
    };
    // useProfile restores row 700's values each time, so only the case's field differs from the
    // defaults.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useProfile(700);
        c.set(settings);
        TFOptions d;
        d.load(settings);
        EXPECT_EQ(c.list(d)->currentText(), c.shown);
        AppSettings out = settings;
        // Commit writes the value of the entry shown, not the value that was stored.
        d.commit(out);
        EXPECT_TRUE(c.stored(out));
    }
}

TEST_F(OptionsTest, CodecTagsFollowTheRowWhenCommitted) {
    struct Case {
        int16_t row;
        const char* storedVideo;
        const char* storedAudio;
        const char* video;
        const char* audio;
    };
    // Each row with the codecs stored before the switch and the tags expected after commit.
    const std::vector<Case> cases = {
        // No video tag on the row: the previous tag stays.
        {5010, "MP4", "AAC", "MP4", "pcm"},
        {5020, "xvid", "", "xvid", "WMA"},
        // An empty tag on the row replaces the stored one.
        {5000, "MP4", "AAC", "", "MP3"},
        {5040, "H264", "MP3", "", "AAC"},
        {900, "H264", "AAC", "WMV1", "MP3"},
        {700, "", "", "MP4", "AAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        useProfile(700);
        settings.videoCodec = c.storedVideo;
        settings.audioCodec = c.storedAudio;
        TFOptions d;
        d.load(settings);
        // The row is switched after load, so commit applies that row's tags to the loaded record.
        d.CBVideoFor->setCurrentIndex(RowOf(c.row));
        AppSettings out = settings;
        d.commit(out);
        EXPECT_EQ(out.profileId, c.row);
        EXPECT_EQ(out.videoCodec, c.video);
        EXPECT_EQ(out.audioCodec, c.audio);
    }
}

TEST_F(OptionsTest, FrameRatesAreCommittedBitForBit) {
    useProfile(700);
    // A stored -1 is shown as Original.
    settings.frameRate = -1.0f;
    TFOptions d;
    d.load(settings);
    EXPECT_EQ(d.CBVFrameRate->currentText(), "Original");
    // Index 3 and index 5 must store these exact bit patterns, index 4 the bits of 25, and
    // Original the bits of -1.
    const std::vector<std::pair<int, uint32_t>> cases = {
        {3, 0x41BFCED9u}, {5, 0x41EFCED9u}, {4, Bits(25.0f)}, {7, Bits(-1.0f)}};
    for (const auto& [index, bits] : cases) {
        // Each commit goes into a fresh copy, so one case cannot leak into the next.
        d.CBVFrameRate->setCurrentIndex(index);
        AppSettings out = settings;
        d.commit(out);
        EXPECT_EQ(Bits(out.frameRate), bits) << index;
    }

    // The stored NTSC rate is found again when the dialog reopens.
    settings.frameRate = std::bit_cast<float>(0x41EFCED9u);
    TFOptions again;
    again.load(settings);
    EXPECT_EQ(again.CBVFrameRate->currentIndex(), 5);
}

TEST_F(OptionsTest, MaxConversionsIsKeptWithinRange) {
    // Stored counts outside 1 to 20 are clamped for both display and commit: 0 and -5 become 1, 21
    // and 300 become 20.
    const std::vector<std::pair<int16_t, int16_t>> cases = {{0, 1},   {-5, 1},  {1, 1},   {7, 7},
                                                            {20, 20}, {21, 20}, {300, 20}};
    for (const auto& [stored, shown] : cases) {
        SCOPED_TRACE(stored);
        settings.maxConversions = stored;
        TFOptions d;
        d.load(settings);
        EXPECT_EQ(d.UpDownCnx->value(), shown);
        EXPECT_EQ(d.EdCnx->text(), QString::number(shown));
        AppSettings out = settings;
        d.commit(out);
        // Commit writes the clamped value, not the stored one.
        EXPECT_EQ(out.maxConversions, shown);
    }

    settings.maxConversions = 20;
    TFOptions d;
    d.load(settings);
    // Steps stop at the bounds: up from 20 stays 20 and down from 1 stays 1, and the edit follows
    // the spin box.
    d.UpDownCnx->stepUp();
    EXPECT_EQ(d.EdCnx->text(), "20");
    d.UpDownCnx->setValue(1);
    d.UpDownCnx->stepDown();
    EXPECT_EQ(d.EdCnx->text(), "1");
    d.UpDownCnx->stepUp();
    EXPECT_EQ(d.EdCnx->text(), "2");
}

TEST_F(OptionsTest, FolderPickerShowsTheChoiceWithoutStoringIt) {
    TFOptions d;
    d.load(settings);
    const auto& shown = ShellTest::FileDialogsShown();

    // An empty queued answer stands for a cancelled picker; the edit keeps its text.
    ShellTest::QueueFolder(std::nullopt);
    d.BSelectDir->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Select Destination Folder");
    // The picker is titled and opens at the folder shown in the edit.
    EXPECT_EQ(shown[0].text, "/home/user/Videos");
    EXPECT_EQ(shown[0].flags, kMbOk);
    EXPECT_EQ(d.EdDir->text(), "/home/user/Videos");

    // A chosen folder is shown at once, but the record is untouched until commit.
    ShellTest::QueueFolder(QString("/srv/media/out"));
    d.BSelectDir->click();
    EXPECT_EQ(d.EdDir->text(), "/srv/media/out");
    EXPECT_EQ(settings.destFolder, "/home/user/Videos");

    // A folder longer than a path can be is refused, not cut.
    ShellTest::QueueFolder("/" + QString(5000, 'a'));
    // The overlong path is refused and the edit keeps the previous choice.
    d.BSelectDir->click();
    EXPECT_EQ(d.EdDir->text(), "/srv/media/out");

    AppSettings out = settings;
    d.commit(out);
    // Commit writes the folder shown in the edit.
    EXPECT_EQ(out.destFolder, "/srv/media/out");
}

// The dialog takes the program's answer from ffmpeg; this one's lacks some encoders.
class OptionsEncodersTest : public OptionsTest {
protected:
    // Runs the fixture's SetUp first, then answers the encoder query from a fake ffmpeg for which
    // mpeg1video and libx264 are expected to be missing.
    void SetUp() override {
        OptionsTest::SetUp();
        folder = MakeTempFolder("movenna-options-");
        ASSERT_FALSE(folder.empty());
        WriteFakeFfmpeg(folder, {"mpeg1video", "libx264"});
        // The search path with the temp folder lasts until the end of SetUp; the query is started
        // while it holds.
        const ScopedSearchPath path(SearchPathWith(folder));
        EncodersQueryStart(FfmpegForConverter(""));
        // Waits up to 60000 ms; the answer must be known, or the tests below would see every row
        // offered.
        ASSERT_TRUE(EncodersInstalled(60000).known);
    }
    void TearDown() override {
        // The next tests find no answer: every row is offered.
        EncodersQueryStart("");
        EncodersInstalled(60000);
        RemoveTempFolder(folder);
        OptionsTest::TearDown();
    }
    // Reads an entry's tooltip, where the dialog writes why it cannot be chosen.
    static QString Tip(QComboBox* box, int index) {
        return box->itemData(index, Qt::ToolTipRole).toString();
    }

    std::string folder;
};

TEST_F(OptionsEncodersTest, RowsAndCodecsWhoseEncoderIsMissingCannotBeChosen) {
    useProfile(700);
    settings.videoCodec = "H264";
    TFOptions d;
    d.load(settings);
    EXPECT_TRUE(ShellTest::MessageBoxesShown().empty());
    // Rows follow kProfiles order; only rows 800 and 600 are disabled, each with a tooltip naming
    // its missing encoder.
    for (int row = 0; row < d.CBVideoFor->count(); ++row) {
        const int id = kProfiles[row].id;
        const QString missing = id == 800 ? "mpeg1video" : id == 600 ? "libx264" : "";
        EXPECT_EQ(ItemSelectable(d.CBVideoFor, row), missing.isEmpty()) << id;
        EXPECT_EQ(Tip(d.CBVideoFor, row),
                  missing.isEmpty() ? QString() : "ffmpeg here has no " + missing + " encoder")
            << id;
    }
    // The keyboard passes over it.
    d.CBVideoFor->setCurrentIndex(RowOf(810));
    // Up from row 810 must land on row 700, passing over disabled rows.
    QTest::keyClick(d.CBVideoFor, Qt::Key_Up);
    EXPECT_EQ(d.CBVideoFor->currentIndex(), RowOf(700));

    // The stored H264 is shown as the row's own MP4; H264 stays in the list, disabled.
    const int h264 = d.CBVCodec->findText("H264");
    // H264 stays in the codec list but cannot be chosen.
    ASSERT_GE(h264, 0);
    EXPECT_FALSE(ItemSelectable(d.CBVCodec, h264));
    EXPECT_EQ(Tip(d.CBVCodec, h264), "ffmpeg here has no libx264 encoder");
    // The stored H264 cannot be used, so the row's own MP4 is shown instead and is what commit
    // stores.
    EXPECT_EQ(d.CBVCodec->currentText(), "MP4");
    EXPECT_TRUE(ItemSelectable(d.CBVCodec, d.CBVCodec->currentIndex()));
    EXPECT_EQ(Tip(d.CBVCodec, d.CBVCodec->currentIndex()), "");
    AppSettings out = settings;
    d.commit(out);
    EXPECT_EQ(out.profileId, 700);
    EXPECT_EQ(out.videoCodec, "MP4");
}

TEST_F(OptionsEncodersTest, ASavedFormatThatCannotBeUsedOpensOnRowZeroAndSaysWhy) {
    // Row 800 needs mpeg1video, which the fake ffmpeg lacks.
    useProfile(800);
    settings.volume = 200;
    TFOptions d;
    d.load(settings);
    // The dialog falls back to row 0 and tells the user once.
    EXPECT_EQ(d.profileRow(), 0);
    EXPECT_EQ(d.CBVideoFor->currentIndex(), 0);
    ASSERT_EQ(ShellTest::MessageBoxesShown().size(), 1u);
    const QString text = ShellTest::MessageBoxesShown()[0].text;
    // The message names the stored row, the missing encoder and the row taken instead.
    EXPECT_TRUE(text.contains(QString::fromUtf8(kProfiles[RowOf(800)].name))) << text.toStdString();
    EXPECT_TRUE(text.contains("ffmpeg here has no mpeg1video encoder")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(kProfiles[0].name))) << text.toStdString();
    // Row 0 with its defaults, not the values meant for the other row.
    AppSettings out = settings;
    d.commit(out);
    AppSettings expected = settings;
    // Expected values come from row 0's defaults; the stored volume of 200 is replaced by 100.
    ProfileApplyDefaults(expected, 0);
    EXPECT_EQ(out.profileId, kProfiles[0].id);
    EXPECT_EQ(out.volume, 100);
    EXPECT_EQ(out.width, expected.width);
    EXPECT_EQ(out.videoBitrate, expected.videoBitrate);
    EXPECT_EQ(out.audioCodec, expected.audioCodec);
}

TEST_F(OptionsTest, NothingIsCutWhenShown) {
    // When this variable names a folder, each view is also saved there as a picture.
    const QByteArray shots = qgetenv("MOVENNA_SCREENSHOT_DIR");
    // Some views are reached by picking another row while the dialog is
    // open: the lists refill and the dialog must still fit them.
    struct View {
        const char* file;
        int16_t profile;
        int page;
        int16_t pickedProfile;
    };
    // A pickedProfile of 0 means the view is shown as opened, with no row switch.
    const std::vector<View> views = {
        {"options_conversion.png", 700, 0, 0},    {"options_general.png", 700, 1, 0},
        {"options_audio_only.png", 5000, 0, 0},   {"options_zune.png", 500, 0, 0},
        {"options_zune_to_av1.png", 500, 0, 630}, {"options_zune_to_h264.png", 500, 0, 600},
        {"options_av1_to_zune.png", 630, 0, 500}, {"options_audio_to_vp9.png", 5000, 0, 620},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.file);
        useProfile(v.profile);
        TFOptions d;
        d.load(settings);
        d.PageControl1->setCurrentIndex(v.page);
        d.show();
        QApplication::processEvents();
        if (v.pickedProfile != 0) {
            // Switching rows refills the lists; the dialog must reach its size hint within 2000 ms
            // before measuring.
            d.CBVideoFor->setCurrentIndex(RowOf(v.pickedProfile));
            // The dialog takes its new size over a few turns of the loop.
            EXPECT_TRUE(QTest::qWaitFor([&] { return d.size() == d.sizeHint(); }, 2000));
        }
        for (QWidget* w : d.findChildren<QWidget*>()) {
            // Only labels, buttons and lists that are visible are measured.
            const bool control = qobject_cast<QLabel*>(w) != nullptr ||
                                 qobject_cast<QAbstractButton*>(w) != nullptr ||
                                 qobject_cast<QComboBox*>(w) != nullptr;
            if (!control || !w->isVisible()) continue;
            // Push buttons may be narrower than the style's minimum, never
            // than their text. A list's size hint is its longest entry.
            auto* push = qobject_cast<QPushButton*>(w);
            // Push buttons need their text width plus 8, lists their size hint, and other controls
            // their minimum size hint.
            const int needed =
                push != nullptr ? push->fontMetrics().horizontalAdvance(push->text()) + 8
                : qobject_cast<QComboBox*>(w) != nullptr ? w->sizeHint().width()
                                                         : w->minimumSizeHint().width();
            EXPECT_GE(w->width(), needed) << w->objectName().toStdString();
            // No control may be shorter than its minimum size hint.
            EXPECT_GE(w->height(), w->minimumSizeHint().height()) << w->objectName().toStdString();
        }
        // The dialog is rendered even when no folder is given, so a null picture fails the test.
        const QPixmap shot = d.grab();
        EXPECT_FALSE(shot.isNull());
        if (!shots.isEmpty()) {
            EXPECT_TRUE(shot.save(QString::fromLocal8Bit(shots) + "/" + v.file));
        }
        // Closed before the next view so each view starts from a fresh dialog.
        d.close();
    }
}

} // namespace
