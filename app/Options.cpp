/*
 * Builds and runs the settings dialog. buildForm lays out two tabs of widgets once; load reads
 * stored settings, asks which encoders are installed, swaps an unusable stored profile for the
 * first usable row, fills the lists for the chosen row and selects the stored values; commit
 * writes the selected entries back by indexing the profile's own lists. Changing the profile row
 * refills every value list and resets it to that row's defaults, so load must select stored values
 * only after that refill. The disable boxes and the profile's editable and audioOnly flags decide
 * which lists are enabled, and accept refuses a state with both video and audio disabled.
 */
#include "app/Options.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/Help.h"
#include "ui/Shell.h"

namespace {

constexpr auto kProgramTitle = "Movenna";
// Index of the 100% entry in the volume list, whose entries run 0, kVolumeStep, 2*kVolumeStep and
// so on; with a step of 10 this is entry 10.
constexpr int kVolumeDefaultEntry = 100 / kVolumeStep;

// The up-down and its edit are one widget here; this only opens up the edit
// so that it can carry its own name.
class CnxSpinBox : public QSpinBox {
public:
    using QSpinBox::lineEdit;
    using QSpinBox::QSpinBox;
};

// QString::fromStdString reads the bytes as UTF-8.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Index of the selected entry, 0 when nothing is selected.
int Selected(const QComboBox* box) {
    // currentIndex is -1 when the box has no selection; clamping to 0 lets commit index the
    // profile's lists with the first entry instead.
    return std::max(0, box->currentIndex());
}

void Select(QComboBox* box, int index) {
    // Any index outside 0..count-1 falls back to entry 0, so a value the list does not hold shows
    // as its first entry.
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : 0);
}

// The committed codec tag: the entry of the row's list, else the row's own
// tag (empty included), else the stored tag stays.
void CommitCodec(std::string& stored, const char* const* list, const char* rowTag, int index) {
    // The box's index is used directly on list, which works because FillCodecs added one entry per
    // list element in the same order.
    if (list != nullptr)
        stored = list[index];
    else if (rowTag != nullptr)
        stored = rowTag;
    else
        return;
    // A longer tag is cut to kCodecTagMaxLen characters, not refused.
    if (stored.size() > static_cast<size_t>(kCodecTagMaxLen)) stored.resize(kCodecTagMaxLen);
}

// Disabled with the reason as its tooltip, or enabled again without one.
void SetItemUsable(QComboBox* box, int index, const std::string& reason) {
    // Single entries can only be disabled through a QStandardItemModel, the model a QComboBox uses
    // by default; with any other model the call does nothing.
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    QStandardItem* item = model != nullptr ? model->item(index) : nullptr;
    // A missing item, such as index -1 or past the end, is ignored.
    if (item == nullptr) return;
    item->setEnabled(reason.empty());
    item->setToolTip(reason.empty() ? QString() : Text(reason));
}

// Without a list the box holds a single entry for the row's own tag; with a list, filling stops at
// a null pointer or an empty string, so box index i always matches list[i].
void FillCodecs(QComboBox* box, const char* const* list, const char* rowTag) {
    if (list == nullptr) {
        box->addItem(Text(CodecLabel(rowTag)));
        return;
    }
    for (int i = 0; list[i] != nullptr && list[i][0] != '\0'; ++i)
        box->addItem(Text(CodecLabel(list[i])));
}

} // namespace

// Box entry i stands for kProfiles[i], as load adds them; the bound on both counts keeps either
// side from running past the other.
void MarkUnavailableProfiles(QComboBox* box, const EncoderList& installed) {
    for (int i = 0; i < box->count() && i < kProfileCount; ++i)
        SetItemUsable(box, i, CheckProfile(installed, kProfiles[i]).reason);
}

// An index with no item, -1 included, counts as not selectable.
bool ItemSelectable(const QComboBox* box, int index) {
    const auto* model = qobject_cast<const QStandardItemModel*>(box->model());
    const QStandardItem* item = model != nullptr ? model->item(index) : nullptr;
    return item != nullptr && item->isEnabled();
}

int FirstUsableProfile(const EncoderList& installed) {
    for (int i = 0; i < kProfileCount; ++i)
        if (CheckProfile(installed, kProfiles[i]).ok()) return i;
    // -1 when no profile can be used with the installed encoders.
    return -1;
}

// row and usedRow both index kProfiles; reason is the check's text for the refused row.
QString ProfileReplacedText(int row, const std::string& reason, int usedRow) {
    return QCoreApplication::translate("TFOptions",
                                       "The video format \"%1\" cannot be used: %2.\n\n\"%3\" "
                                       "is chosen instead.")
        .arg(QString::fromUtf8(kProfiles[row].name), Text(reason),
             QString::fromUtf8(kProfiles[usedRow].name));
}

// Only builds the widgets; load must be called before exec so that the lists have entries.
TFOptions::TFOptions(QWidget* parent) : QDialog(parent) {
    buildForm();
}

void TFOptions::buildForm() {
    setObjectName(QStringLiteral("FOptions"));
    setWindowTitle(tr("Settings"));
    setProperty("helpContext", kHelpContextMain);
    InstallHelpKey(this, kHelpContextMain);

    auto name = [](QObject* object, const char* objectName) {
        object->setObjectName(QLatin1String(objectName));
    };
    auto combo = [&](QComboBox*& box, const char* objectName, QWidget* owner) {
        box = new QComboBox(owner);
        name(box, objectName);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // Wide enough for nine characters even while the box is empty.
        box->setMinimumContentsLength(9);
    };
    auto label = [&](QLabel*& l, const char* objectName, const QString& text, QWidget* owner) {
        l = new QLabel(text, owner);
        name(l, objectName);
    };
    auto check = [&](QCheckBox*& box, const char* objectName, const QString& text, QWidget* owner) {
        box = new QCheckBox(text, owner);
        name(box, objectName);
    };

    BOk = new QPushButton(tr("&OK"), this);
    name(BOk, "BOk");
    BOk->setDefault(true);
    // Cancel and the other buttons are not auto-default, so Enter keeps pressing OK wherever the
    // focus is.
    BOk->setAutoDefault(true);
    BCancel = new QPushButton(tr("&Cancel"), this);
    name(BCancel, "BCancel");
    BCancel->setAutoDefault(false);

    PageControl1 = new QTabWidget(this);
    name(PageControl1, "PageControl1");
    // Created without a parent; addTab below reparents the pages to the tab widget.
    TabSheet1 = new QWidget;
    name(TabSheet1, "TabSheet1");
    TabSheet2 = new QWidget;
    name(TabSheet2, "TabSheet2");
    PageControl1->addTab(TabSheet1, tr("Conversion"));
    PageControl1->addTab(TabSheet2, tr("General"));

    // Conversion page: folder, profile, the two groups and Set Defaults.
    label(Label1, "Label1", tr("Destination Folder"), TabSheet1);
    EdDir = new QLineEdit(TabSheet1);
    name(EdDir, "EdDir");
    // Changed only through the folder picker.
    EdDir->setReadOnly(true);
    EdDir->setFocusPolicy(Qt::NoFocus);
    QFont bold = EdDir->font();
    bold.setBold(true);
    EdDir->setFont(bold);
    BSelectDir = new QPushButton(tr("..."), TabSheet1);
    name(BSelectDir, "BSelectDir");
    BSelectDir->setAutoDefault(false);
    // Four dots' width plus 20 pixels of padding for the button frame.
    BSelectDir->setFixedWidth(BSelectDir->fontMetrics().horizontalAdvance(QStringLiteral("....")) +
                              20);

    label(Label2, "Label2", tr("Video Format:"), TabSheet1);
    combo(CBVideoFor, "CBVideoFor", TabSheet1);
    CBVideoFor->setMaxVisibleItems(20);

    GroupVideo = new QGroupBox(tr("Video"), TabSheet1);
    name(GroupVideo, "GroupVideo");
    check(CBDisableVideo, "CBDisableVideo", tr("Disable Video"), GroupVideo);
    label(Label3, "Label3", tr("Frame Size:"), GroupVideo);
    label(Label4, "Label4", tr("Bitrate (Kbps):"), GroupVideo);
    label(Label5, "Label5", tr("Frame Rate (fps):"), GroupVideo);
    label(Label12, "Label12", tr("Video Codec:"), GroupVideo);
    combo(CBDxDy, "CBDxDy", GroupVideo);
    combo(CBVideoBitrate, "CBVideoBitrate", GroupVideo);
    combo(CBVFrameRate, "CBVFrameRate", GroupVideo);
    combo(CBVCodec, "CBVCodec", GroupVideo);

    GroupBox2 = new QGroupBox(tr("Audio"), TabSheet1);
    name(GroupBox2, "GroupBox2");
    check(CBDisableAudio, "CBDisableAudio", tr("Disable Audio"), GroupBox2);
    label(Label6, "Label6", tr("Bitrate (Kbps):"), GroupBox2);
    label(Label7, "Label7", tr("Sample Rate (Hz):"), GroupBox2);
    label(Label8, "Label8", tr("Channels:"), GroupBox2);
    label(Label10, "Label10", tr("Volume:"), GroupBox2);
    label(Label13, "Label13", tr("Audio Codec:"), GroupBox2);
    combo(CBAudioBitrate, "CBAudioBitrate", GroupBox2);
    combo(CBFreq, "CBFreq", GroupBox2);
    combo(CBChannels, "CBChannels", GroupBox2);
    combo(CBVolume, "CBVolume", GroupBox2);
    CBVolume->setMaxVisibleItems(21);
    combo(CBACodec, "CBACodec", GroupBox2);

    LabelAudioOnly = new QLabel(tr("This format keeps only the sound."), GroupBox2);
    name(LabelAudioOnly, "LabelAudioOnly");
    // As tall as Disable Audio, so swapping the note for that box in BDefaultClick keeps the
    // group's height.
    LabelAudioOnly->setMinimumHeight(CBDisableAudio->sizeHint().height());
    LabelAudioOnly->setVisible(false);

    BDefault = new QPushButton(tr("Set Defaults"), TabSheet1);
    name(BDefault, "BDefault");
    BDefault->setAutoDefault(false);

    // Each label becomes its combo's buddy so its mnemonic moves the focus there; the column
    // stacks the disable box, the optional note, the form and a stretch.
    auto groupLayout = [](QGroupBox* group, QCheckBox* disable, QLabel* note,
                          std::initializer_list<std::pair<QLabel*, QComboBox*>> rows) {
        auto* form = new QFormLayout;
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (const auto& [l, box] : rows) {
            l->setBuddy(box);
            form->addRow(l, box);
        }
        auto* column = new QVBoxLayout(group);
        column->addWidget(disable);
        if (note != nullptr) column->addWidget(note);
        column->addLayout(form);
        column->addStretch(1);
    };
    groupLayout(
        GroupVideo, CBDisableVideo, nullptr,
        {{Label3, CBDxDy}, {Label4, CBVideoBitrate}, {Label5, CBVFrameRate}, {Label12, CBVCodec}});
    groupLayout(GroupBox2, CBDisableAudio, LabelAudioOnly,
                {{Label6, CBAudioBitrate},
                 {Label7, CBFreq},
                 {Label8, CBChannels},
                 {Label10, CBVolume},
                 {Label13, CBACodec}});

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(EdDir, 1);
    folderRow->addWidget(BSelectDir);

    auto* groups = new QHBoxLayout;
    groups->addWidget(GroupVideo, 1);
    groups->addWidget(GroupBox2, 1);

    auto* defaultsRow = new QHBoxLayout;
    defaultsRow->addStretch(1);
    defaultsRow->addWidget(BDefault);

    auto* page1 = new QVBoxLayout(TabSheet1);
    page1->addWidget(Label1);
    page1->addLayout(folderRow);
    page1->addSpacing(6);
    page1->addWidget(Label2);
    page1->addWidget(CBVideoFor);
    page1->addSpacing(6);
    page1->addLayout(groups);
    page1->addStretch(1);
    page1->addLayout(defaultsRow);

    // General page: concurrency and the five options.
    label(Label9, "Label9", tr("Max concurrent conversions (1-20):"), TabSheet2);
    // The subclass exists to reach the protected lineEdit, named EdCnx below.
    auto* upDown = new CnxSpinBox(TabSheet2);
    UpDownCnx = upDown;
    name(UpDownCnx, "UpDownCnx");
    UpDownCnx->setRange(kMinConversions, kMaxConversions);
    UpDownCnx->setSingleStep(1);
    UpDownCnx->setAlignment(Qt::AlignRight);
    // Room for four digits plus 40 pixels for the arrows and frame.
    UpDownCnx->setMinimumWidth(UpDownCnx->fontMetrics().horizontalAdvance(QStringLiteral("0000")) +
                               40);
    EdCnx = upDown->lineEdit();
    name(EdCnx, "EdCnx");
    // Only the arrows change the value, so it always lies within the range.
    EdCnx->setReadOnly(true);
    Label9->setBuddy(UpDownCnx);

    check(CBSaveHist, "CBSaveHist", tr("Save History"), TabSheet2);
    check(CBRemoveStop, "CBRemoveStop", tr("Remove Stoped videos (Destination)"), TabSheet2);
    check(CBInternalPlayer, "CBInternalPlayer", tr("Use Internal video player"), TabSheet2);
    check(CBShutdown, "CBShutdown", tr("Shutdown computer after conversion(s)"), TabSheet2);
    check(CBExitAC, "CBExitAC", tr("Exit program after conversion(s)"), TabSheet2);

    auto* cnxRow = new QHBoxLayout;
    cnxRow->addWidget(Label9);
    cnxRow->addWidget(UpDownCnx);
    cnxRow->addStretch(1);

    auto* page2 = new QVBoxLayout(TabSheet2);
    page2->addLayout(cnxRow);
    page2->addSpacing(10);
    for (QCheckBox* box : {CBSaveHist, CBRemoveStop, CBInternalPlayer, CBShutdown, CBExitAC})
        page2->addWidget(box);
    page2->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BOk);
    buttons->addWidget(BCancel);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(PageControl1);
    outer->addLayout(buttons);
    // A dialog border: the size follows the contents, the user does not resize.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // Qt's tab order follows creation; give it the reading order instead.
    setTabOrder(CBVideoFor, CBDisableVideo);
    setTabOrder(CBDisableVideo, CBDxDy);
    setTabOrder(CBDxDy, CBVideoBitrate);
    setTabOrder(CBVideoBitrate, CBVFrameRate);
    setTabOrder(CBVFrameRate, CBVCodec);
    setTabOrder(CBVCodec, CBDisableAudio);
    setTabOrder(CBDisableAudio, CBAudioBitrate);
    setTabOrder(CBAudioBitrate, CBFreq);
    setTabOrder(CBFreq, CBChannels);
    setTabOrder(CBChannels, CBVolume);
    setTabOrder(CBVolume, CBACodec);
    setTabOrder(CBACodec, BDefault);

    connect(BOk, &QPushButton::clicked, this, &TFOptions::accept);
    connect(BCancel, &QPushButton::clicked, this, &TFOptions::reject);
    connect(BSelectDir, &QPushButton::clicked, this, &TFOptions::BSelectDirClick);
    connect(BDefault, &QPushButton::clicked, this, &TFOptions::BDefaultClick);
    // Every change of the format row refills and resets all value lists; load blocks this signal
    // while filling the box.
    connect(CBVideoFor, &QComboBox::currentIndexChanged, this, &TFOptions::CBVideoForChange);
    connect(CBDisableVideo, &QCheckBox::toggled, this, &TFOptions::CBDisableVideoClick);
    connect(CBDisableAudio, &QCheckBox::toggled, this, &TFOptions::CBDisableAudioClick);
}

const OutputProfile& TFOptions::profile() const {
    // row_ is set only by CBVideoForChange, through ProfileIndexClamp.
    return kProfiles[row_];
}

void TFOptions::load(const AppSettings& stored, const QString& caption) {
    if (!caption.isEmpty()) setWindowTitle(caption);
    // The folder is shown as stored; only BSelectDirClick changes it later.
    EdDir->setText(Text(stored.destFolder));

    // Kept in installed_ because markCodecs checks every codec entry against it whenever the row
    // changes.
    installed_ = EncodersInstalled(kEncoderWaitMs);
    // A working copy: the caller's settings change only in commit, after OK.
    AppSettings settings = stored;
    const int storedRow = ProfileIndexById(stored.profileId);
    const EncoderCheck check = CheckProfile(installed_, kProfiles[storedRow]);
    // Offered, it would only fail: the first row that works stands in, with
    // its defaults.
    if (const int row = FirstUsableProfile(installed_); !check.ok() && row >= 0) {
        ProfileApplyDefaults(settings, row);
        AppMessageBox(this, kMbOkInformation, kProgramTitle,
                      ProfileReplacedText(storedRow, check.reason, row));
    }

    {
        // Without the blocker, clear, addItem and setCurrentIndex would each run CBVideoForChange
        // against a half-filled list; it runs once, below, instead.
        const QSignalBlocker quiet(CBVideoFor);
        CBVideoFor->clear();
        for (int i = 0; i < kProfileCount; ++i)
            CBVideoFor->addItem(QString::fromUtf8(kProfiles[i].name));
        MarkUnavailableProfiles(CBVideoFor, installed_);
        CBVideoFor->setCurrentIndex(ProfileIndexById(settings.profileId));
    }
    // Sets row_, fills the value lists and selects the row's defaults, including the disable
    // boxes; the stored values below then override them.
    CBVideoForChange();

    // The stored values, each shown as the list's first entry when the list
    // does not hold it.
    const OutputProfile& p = profile();
    Select(CBDxDy, ListIndexOf(p.frameSizes, FrameSize{settings.width, settings.height}));
    Select(CBVideoBitrate, ListIndexOf(p.videoBitrates, settings.videoBitrate));
    Select(CBVFrameRate, ListIndexOf(p.frameRates, settings.frameRate));
    // A stored codec that ffmpeg cannot encode with shows the row's default.
    const auto codec = [](QComboBox* box, const char* const* list, const std::string& tag,
                          const char* rowTag) {
        // Falls back to the row's default tag when the stored tag is missing from the list or its
        // entry was disabled by markCodecs.
        const int index = ListIndexOf(list, tag.c_str());
        Select(box, ItemSelectable(box, index) ? index : ListIndexOf(list, rowTag));
    };
    codec(CBVCodec, p.videoCodecs, settings.videoCodec, p.videoCodec);
    Select(CBAudioBitrate, ListIndexOf(p.audioBitrates, settings.audioBitrate));
    Select(CBFreq, ListIndexOf(p.sampleRates, settings.sampleRate));
    Select(CBChannels, ListIndexOf(p.channelCounts, settings.channels));
    codec(CBACodec, p.audioCodecs, settings.audioCodec, p.audioCodec);
    // Integer division rounds down: with a step of 10, a stored volume of 55 selects entry 5, and
    // commit then writes back 50.
    Select(CBVolume, settings.volume / kVolumeStep);
    // An audio-only profile hides Disable Audio; a set flag (hand-edited
    // file) could then neither be seen nor cleared, and would leave nothing
    // to convert.
    if (!p.audioOnly) CBDisableAudio->setChecked(settings.disableAudio != 0);
    CBDisableVideo->setChecked(settings.disableVideo != 0);

    // Clamped into the spin box's range before it is shown.
    UpDownCnx->setValue(MaxConversionsClamp(settings.maxConversions));

    CBSaveHist->setChecked(settings.saveHistory != 0);
    CBRemoveStop->setChecked(settings.removeStopped != 0);
    CBInternalPlayer->setChecked(settings.internalPlayer != 0);
    CBShutdown->setChecked(settings.shutdownAfter != 0);
    CBExitAC->setChecked(settings.exitAfter != 0);
}

void TFOptions::commit(AppSettings& settings) const {
    // The destination is taken as shown, without checking that the folder exists.
    settings.destFolder = EdDir->text().toStdString();

    const OutputProfile& p = profile();
    settings.profileId = p.id;
    // Box index i matches list element i because fillValueLists filled each box from the same list
    // of the same row.
    const FrameSize size = p.frameSizes[Selected(CBDxDy)];
    settings.width = static_cast<int16_t>(size.width);
    settings.height = static_cast<int16_t>(size.height);
    settings.videoBitrate = p.videoBitrates[Selected(CBVideoBitrate)];
    settings.frameRate = p.frameRates[Selected(CBVFrameRate)];
    settings.audioBitrate = p.audioBitrates[Selected(CBAudioBitrate)];
    settings.sampleRate = p.sampleRates[Selected(CBFreq)];
    settings.channels = p.channelCounts[Selected(CBChannels)];
    // The inverse of load's division: entry 12 with a step of 10 gives 120.
    settings.volume = static_cast<int16_t>(Selected(CBVolume) * kVolumeStep);
    CommitCodec(settings.videoCodec, p.videoCodecs, p.videoCodec, Selected(CBVCodec));
    CommitCodec(settings.audioCodec, p.audioCodecs, p.audioCodec, Selected(CBACodec));
    settings.disableAudio = CBDisableAudio->isChecked() ? 1 : 0;
    settings.disableVideo = CBDisableVideo->isChecked() ? 1 : 0;

    // The read-only edit keeps this within kMinConversions..kMaxConversions, so the narrowing cast
    // keeps the value.
    settings.maxConversions = static_cast<int16_t>(UpDownCnx->value());

    settings.saveHistory = CBSaveHist->isChecked() ? 1 : 0;
    settings.removeStopped = CBRemoveStop->isChecked() ? 1 : 0;
    settings.internalPlayer = CBInternalPlayer->isChecked() ? 1 : 0;
    settings.shutdownAfter = CBShutdown->isChecked() ? 1 : 0;
    settings.exitAfter = CBExitAC->isChecked() ? 1 : 0;
}

void TFOptions::fillValueLists() {
    const OutputProfile& p = profile();
    const std::initializer_list<QComboBox*> lists = {CBDxDy,     CBVideoBitrate, CBVFrameRate,
                                                     CBVCodec,   CBAudioBitrate, CBFreq,
                                                     CBChannels, CBVolume,       CBACodec};
    // Every box is emptied first, so nothing from the previous row remains.
    for (QComboBox* box : lists) box->clear();

    // Each list ends at a zero sentinel: zero width for frame sizes, zero for the numbers, 0.0f
    // for frame rates.
    for (int i = 0; p.frameSizes[i].width != 0; ++i)
        CBDxDy->addItem(Text(FrameSizeText(p.frameSizes[i])));
    for (int i = 0; p.videoBitrates[i] != 0; ++i)
        CBVideoBitrate->addItem(Text(NumberText(p.videoBitrates[i])));
    for (int i = 0; p.frameRates[i] != 0.0f; ++i)
        CBVFrameRate->addItem(Text(FrameRateText(p.frameRates[i])));
    for (int i = 0; p.audioBitrates[i] != 0; ++i)
        CBAudioBitrate->addItem(Text(NumberText(p.audioBitrates[i])));
    for (int i = 0; p.sampleRates[i] != 0; ++i) CBFreq->addItem(Text(NumberText(p.sampleRates[i])));
    for (int i = 0; p.channelCounts[i] != 0; ++i)
        CBChannels->addItem(Text(ChannelText(p.channelCounts[i])));
    // Volume does not depend on the row: 0 up to kVolumeMax inclusive in steps of kVolumeStep.
    for (int percent = 0; percent <= kVolumeMax; percent += kVolumeStep)
        CBVolume->addItem(Text(VolumeText(percent)));
    FillCodecs(CBVCodec, p.videoCodecs, p.videoCodec);
    FillCodecs(CBACodec, p.audioCodecs, p.audioCodec);
    // Marked after filling, since entry i of the box is checked against list element i.
    markCodecs(CBVCodec, p.videoCodecs, p.videoCodec);
    markCodecs(CBACodec, p.audioCodecs, p.audioCodec);
    // The groups share their row evenly, which may leave a list narrower
    // than its longest entry; its entries change with the row.
    for (QComboBox* box : lists) box->setMinimumWidth(box->sizeHint().width());
}

void TFOptions::markCodecs(QComboBox* box, const char* const* list, const char* rowTag) {
    // For a row without a codec list the box holds only the row's tag, which is what gets checked.
    for (int i = 0; i < box->count(); ++i)
        SetItemUsable(box, i, CheckCodecTag(installed_, profile(), list ? list[i] : rowTag).reason);
}

void TFOptions::CBVideoForChange() {
    // The order matters: BDefaultClick selects within the lists that fillValueLists has just built
    // for the new row.
    row_ = ProfileIndexClamp(CBVideoFor->currentIndex());
    fillValueLists();
    BDefaultClick();
}

// Resets each list to the row's defaults and volume to 100%, then sets the disable boxes, the
// group layout and which lists are enabled from the row's audioOnly and editable flags.
void TFOptions::BDefaultClick() {
    const OutputProfile& p = profile();
    Select(CBDxDy, ListIndexOf(p.frameSizes, FrameSize{p.width, p.height}));
    Select(CBVideoBitrate, ListIndexOf(p.videoBitrates, p.videoBitrate));
    Select(CBVFrameRate, ListIndexOf(p.frameRates, p.frameRate));
    Select(CBVCodec, ListIndexOf(p.videoCodecs, p.videoCodec));
    Select(CBAudioBitrate, ListIndexOf(p.audioBitrates, p.audioBitrate));
    Select(CBFreq, ListIndexOf(p.sampleRates, p.sampleRate));
    Select(CBChannels, ListIndexOf(p.channelCounts, p.channels));
    Select(CBACodec, ListIndexOf(p.audioCodecs, p.audioCodec));
    Select(CBVolume, kVolumeDefaultEntry);

    if (p.audioOnly) {
        // Audio-only rows always disable video and keep audio, and the user cannot change either.
        CBDisableVideo->setChecked(true);
        CBDisableAudio->setChecked(false);
        CBDisableVideo->setEnabled(false);
        CBDisableAudio->setEnabled(false);
        // Needed here because the editable branch below skips the audio lists for audio-only rows.
        if (p.editable) setAudioListsEnabled(true);
        // The Audio group takes the whole row, as wide as both groups: the
        // dialog keeps its size and no empty half is left.
        const int spacing =
            std::max(0, TabSheet1->style()->layoutSpacing(QSizePolicy::GroupBox,
                                                          QSizePolicy::GroupBox, Qt::Horizontal));
        // The estimated row width: group widths of 200 and 180 with a spacing of 6 give 386.
        int row = GroupVideo->sizeHint().width() + spacing + GroupBox2->sizeHint().width();
        // Once laid out, the row is where the two groups stand now.
        if (GroupVideo->isVisible() && GroupBox2->isVisible())
            row = std::max(row, GroupBox2->geometry().right() - GroupVideo->geometry().left() + 1);
        GroupVideo->setVisible(false);
        CBDisableAudio->setVisible(false);
        LabelAudioOnly->setVisible(true);
        GroupBox2->setMinimumWidth(row);
    } else {
        // Cleared so the Audio group can go back to sharing the row with Video.
        GroupBox2->setMinimumWidth(0);
        CBDisableVideo->setChecked(false);
        CBDisableAudio->setChecked(false);
        CBDisableVideo->setEnabled(true);
        CBDisableAudio->setEnabled(true);
        GroupVideo->setVisible(true);
        CBDisableAudio->setVisible(true);
        LabelAudioOnly->setVisible(false);
    }

    // Lists are enabled first, then applyDisableRule turns off those whose group is disabled.
    if (p.editable) {
        setVideoListsEnabled(true);
        if (!p.audioOnly) setAudioListsEnabled(true);
        applyDisableRule();
    } else {
        setVideoListsEnabled(false);
        setAudioListsEnabled(false);
    }
}

void TFOptions::setVideoListsEnabled(bool on) {
    for (QComboBox* box : {CBDxDy, CBVideoBitrate, CBVFrameRate, CBVCodec}) box->setEnabled(on);
}

void TFOptions::setAudioListsEnabled(bool on) {
    for (QComboBox* box : {CBAudioBitrate, CBFreq, CBChannels, CBVolume, CBACodec})
        box->setEnabled(on);
}

void TFOptions::applyDisableRule() {
    // A profile the user may not edit keeps its lists disabled; the two
    // boxes still count on the converter's command line.
    const OutputProfile& p = profile();
    if (!p.editable) return;
    setVideoListsEnabled(!CBDisableVideo->isChecked());
    // For audio-only rows the audio lists keep the state BDefaultClick gave them, since Disable
    // Audio is hidden there.
    if (!p.audioOnly) setAudioListsEnabled(!CBDisableAudio->isChecked());
}

void TFOptions::CBDisableVideoClick() {
    applyDisableRule();
}

void TFOptions::CBDisableAudioClick() {
    applyDisableRule();
}

void TFOptions::BSelectDirClick() {
    std::string folder = EdDir->text().toStdString();
    // The picker starts from the current folder and updates it in place; the edit changes only
    // when it returns 1.
    if (BrowseForFolder(this, tr("Select Destination Folder"), 0, folder) == 1)
        EdDir->setText(Text(folder));
}

bool TFOptions::FormCloseQuery(int result) {
    // Only OK is checked; Cancel always closes.
    if (result == QDialog::Accepted && CBDisableVideo->isChecked() && CBDisableAudio->isChecked()) {
        AppMessageBox(this, kMbOkInformation, kProgramTitle,
                      tr("Cannot disable both video and audio"));
        return false;
    }
    return true;
}

void TFOptions::accept() {
    // A refused OK leaves the dialog open with the user's choices as they are.
    if (!FormCloseQuery(QDialog::Accepted)) return;
    QDialog::accept();
}

bool ShowSettingsDialog(AppSettings& settings, const QString& caption, QWidget* parent) {
    TFOptions dialog(parent);
    dialog.load(settings, caption);
    // On Cancel the caller's settings stay untouched; they change only through commit after OK.
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.commit(settings);
    return true;
}
