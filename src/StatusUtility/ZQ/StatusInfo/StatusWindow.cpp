#include "StatusWindow.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ElidedLabel.h"

namespace statusinfo {

namespace {

// The window keeps one width whatever the language; heights follow the texts.
constexpr int kContentWidth = 440;
// The status picture on screen, in device-independent pixels; the files are
// drawn larger so that they stay sharp on high-density screens.
constexpr int kIconSize = 64;
// Room kept for the message under the status: most messages take one or
// two lines, and the media message can add one.
constexpr int kMessageLines = 3;
// Room kept under the message for how current the information is: either
// note fits (that it is out of date, or that no fresh information can be
// asked for); the rare both at once make the window grow.
constexpr int kInformationAgeLines = 2;

QString Text(const std::string& text) { return QString::fromStdString(text); }

template <typename Label = QLabel>
Label* NewLabel(QWidget* parent, const char* name) {
    auto* label = new Label(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Values a user may want to copy into a support request.
void MakeSelectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
}

QGroupBox* NewGroup(QWidget* parent, const char* name) {
    auto* box = new QGroupBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

}  // namespace

StatusWindow::StatusWindow(std::vector<std::string> arguments, PrinterSource printers, AppDelegate::Hooks hooks,
                           QString iconFolder, QWidget* parent)
    : QWidget(parent),
      delegate_(std::move(arguments), std::move(hooks)),
      printers_(std::move(printers)),
      iconFolder_(std::move(iconFolder)) {
    setObjectName(QStringLiteral("window"));
    BuildLayout();
    // Every way out of the application (window closed, queue gone, a signal
    // to quit) passes here, so the UTIL request never outlives the window.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { delegate_.applicationWillTerminate(); });
    }
}

StatusWindow::~StatusWindow() = default;

void StatusWindow::BuildLayout() {
    // ---- status: picture, status text, message
    statusBox = NewGroup(this, "statusBox");
    statusIconView = NewLabel(statusBox, "statusIconView");
    statusIconView->setFixedSize(kIconSize, kIconSize);
    statusIconView->setAlignment(Qt::AlignCenter);
    statusLabel = NewLabel(statusBox, "statusLabel");
    QFont statusFont = statusLabel->font();
    statusFont.setBold(true);
    statusFont.setPointSizeF(statusFont.pointSizeF() * 1.3);
    statusLabel->setFont(statusFont);
    statusMessageLabel = NewLabel(statusBox, "statusMessageLabel");
    statusMessageLabel->setWordWrap(true);
    statusMessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    statusMessageLabel->setMinimumHeight(QFontMetrics(statusMessageLabel->font()).lineSpacing() * kMessageLines);
    informationAgeLabel = NewLabel(statusBox, "informationAgeLabel");
    informationAgeLabel->setWordWrap(true);
    informationAgeLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont ageFont = informationAgeLabel->font();
    ageFont.setItalic(true);
    ageFont.setBold(false);  // set explicitly, or it would inherit the bold group title
    informationAgeLabel->setFont(ageFont);
    informationAgeLabel->setMinimumHeight(QFontMetrics(ageFont).lineSpacing() * kInformationAgeLines);
    auto* statusTexts = new QVBoxLayout;
    statusTexts->setSpacing(4);
    statusTexts->addWidget(statusLabel);
    statusTexts->addWidget(statusMessageLabel, 1);
    statusTexts->addWidget(informationAgeLabel);
    auto* statusLayout = new QHBoxLayout(statusBox);
    statusLayout->setSpacing(14);
    statusLayout->addWidget(statusIconView, 0, Qt::AlignTop);
    statusLayout->addLayout(statusTexts, 1);

    // ---- media: size, remaining prints, level bar with its scale
    mediaInfoBox = NewGroup(this, "mediaInfoBox");
    mediaSizeLabel = NewLabel(mediaInfoBox, "mediaSizeLabel");
    mediaCountLabel = NewLabel(mediaInfoBox, "mediaCountLabel");
    mediaCountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progressIndicator = new QProgressBar(mediaInfoBox);
    progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    progressIndicator->setTextVisible(false);
    QFont scaleFont = font();
    scaleFont.setPointSizeF(scaleFont.pointSizeF() * 0.85);
    scaleFont.setBold(false);
    percent0Label = NewLabel(mediaInfoBox, "percent0Label");
    percent50Label = NewLabel(mediaInfoBox, "percent50Label");
    percent100Label = NewLabel(mediaInfoBox, "percent100Label");
    for (QLabel* scale : {percent0Label, percent50Label, percent100Label}) {
        scale->setFont(scaleFont);
        QPalette muted = scale->palette();
        muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
        scale->setPalette(muted);
    }
    percent0Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    percent50Label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    percent100Label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    auto* mediaLayout = new QGridLayout(mediaInfoBox);
    mediaLayout->setVerticalSpacing(6);
    mediaLayout->addWidget(mediaSizeLabel, 0, 0, 1, 2);
    mediaLayout->addWidget(mediaCountLabel, 0, 2, 1, 2);
    mediaLayout->addWidget(progressIndicator, 1, 0, 1, 4);
    auto* scaleRow = new QHBoxLayout;
    scaleRow->setContentsMargins(0, 0, 0, 0);
    scaleRow->addWidget(percent0Label, 1);
    scaleRow->addWidget(percent50Label, 1);
    scaleRow->addWidget(percent100Label, 1);
    mediaLayout->addLayout(scaleRow, 2, 0, 1, 4);
    mediaLayout->setRowMinimumHeight(2, 0);
    mediaLayout->setVerticalSpacing(4);

    // ---- total prints, with the button that asks the printer for them
    totalCountBox = NewGroup(this, "totalCountBox");
    totalCountLabel = NewLabel(totalCountBox, "totalCountLabel");
    MakeSelectable(totalCountLabel);
    updateButton = new QPushButton(totalCountBox);
    updateButton->setObjectName(QStringLiteral("updateButton"));
    updateButton->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
    connect(updateButton, &QPushButton::clicked, this, [this] { delegate_.updateButtonPushed(); });
    auto* countLayout = new QHBoxLayout(totalCountBox);
    countLayout->addWidget(totalCountLabel, 1);
    countLayout->addWidget(updateButton, 0, Qt::AlignRight | Qt::AlignVCenter);

    // ---- serial number and firmware side by side
    serialNumberbox = NewGroup(this, "serialNumberbox");
    serialNumberLabel = NewLabel<ElidedLabel>(serialNumberbox, "serialNumberLabel");
    MakeSelectable(serialNumberLabel);
    (new QHBoxLayout(serialNumberbox))->addWidget(serialNumberLabel);
    firmVersionbox = NewGroup(this, "firmVersionbox");
    firmVersionLabel = NewLabel<ElidedLabel>(firmVersionbox, "firmVersionLabel");
    MakeSelectable(firmVersionLabel);
    (new QHBoxLayout(firmVersionbox))->addWidget(firmVersionLabel);
    auto* identity = new QHBoxLayout;
    identity->setSpacing(10);
    identity->addWidget(serialNumberbox, 1);
    identity->addWidget(firmVersionbox, 1);

    // Bold group titles, plain contents: the titles name what the values are.
    QFont plain = font();
    plain.setBold(false);  // set explicitly, or the children would inherit the bold title font
    for (QGroupBox* box : {statusBox, mediaInfoBox, totalCountBox, serialNumberbox, firmVersionbox}) {
        QFont title = plain;
        title.setBold(true);
        box->setFont(title);
        for (QWidget* child : box->findChildren<QWidget*>()) {
            if (!child->testAttribute(Qt::WA_SetFont)) child->setFont(plain);
        }
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 14);
    layout->setSpacing(10);
    layout->addWidget(statusBox);
    layout->addWidget(mediaInfoBox);
    layout->addWidget(totalCountBox);
    layout->addLayout(identity);
}

void StatusWindow::FixSize() {
    const QMargins margins = layout()->contentsMargins();
    const int width = kContentWidth + margins.left() + margins.right();
    layout()->activate();
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                      : layout()->totalSizeHint().height();
    // Grows when a text needs more room; never shrinks, so the window keeps
    // still as the printer's state changes.
    const int height = std::max(needed, maximumHeight() < QWIDGETSIZE_MAX ? maximumHeight() : 0);
    setFixedSize(width, height);
}

void StatusWindow::Launch() {
    delegate_.applicationWillFinishLaunching(*this);
    FixSize();
    show();
    delegate_.applicationDidFinishLaunching();
}

void StatusWindow::SetWindowTitle(const std::string& title) { setWindowTitle(Text(title)); }

void StatusWindow::SetIconImage() {
    for (StatusIcon icon : kAllStatusIcons) {
        QPixmap picture(iconFolder_ + "/" + QString::fromLatin1(IconFileName(icon)));
        if (!picture.isNull()) picture.setDevicePixelRatio(static_cast<qreal>(picture.width()) / kIconSize);
        icons_[static_cast<size_t>(icon)] = picture;
    }
    const QPixmap& idle = icons_[static_cast<size_t>(StatusIcon::Idle)];
    if (!idle.isNull()) setWindowIcon(QIcon(idle));
}

void StatusWindow::SetLevelRange(double minimum, double maximum) {
    progressIndicator->setRange(static_cast<int>(minimum), static_cast<int>(maximum));
}

void StatusWindow::SetStaticTexts(const StaticTexts& texts) {
    percent0Label->setText(Text(texts.percent0));
    percent50Label->setText(Text(texts.percent50));
    percent100Label->setText(Text(texts.percent100));
    statusBox->setTitle(Text(texts.statusGroupTitle));
    totalCountBox->setTitle(Text(texts.totalCountGroupTitle));
    serialNumberbox->setTitle(Text(texts.serialNoGroupTitle));
    updateButton->setText(Text(texts.update));
    firmVersionbox->setTitle(Text(texts.firmVersionGroupTitle));
    mediaInfoBox->setTitle(Text(texts.mediaGroupTitle));
}

void StatusWindow::ClearFields() {
    for (QLabel* label :
         {mediaSizeLabel, mediaCountLabel, statusLabel, statusMessageLabel, informationAgeLabel, totalCountLabel}) {
        label->clear();
    }
    serialNumberLabel->setFullText(QString());
    firmVersionLabel->setFullText(QString());
}

void StatusWindow::StartPollTimer() {
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("m_timer"));
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &StatusWindow::repeateMethod);
    m_timer->start();
    // The first reading at once, not a second later: queued, so that it runs
    // in the event loop, where ending the application takes effect.
    QMetaObject::invokeMethod(this, &StatusWindow::repeateMethod, Qt::QueuedConnection);
}

void StatusWindow::ActivateApplication() {
    raise();
    activateWindow();
}

void StatusWindow::Terminate() {
    emit terminateRequested();
    QCoreApplication::quit();
}

void StatusWindow::repeateMethod() { delegate_.repeateMethod(printers_ ? printers_() : PrinterNames{}); }

void StatusWindow::UpdateUI(const WindowContents& contents) {
    mediaSizeLabel->setText(Text(contents.mediaSize));
    mediaCountLabel->setText(Text(contents.mediaCount));
    // The bar shows the level within its range; a count the printer got
    // wrong (more left than loaded) fills it, never breaks it.
    const int level = static_cast<int>(contents.level);
    progressIndicator->setValue(std::clamp(level, progressIndicator->minimum(), progressIndicator->maximum()));
    const QPixmap& picture = icons_[static_cast<size_t>(contents.icon)];
    if (picture.isNull()) {
        statusIconView->clear();
    } else if (statusIconView->pixmap().cacheKey() != picture.cacheKey()) {
        statusIconView->setPixmap(picture);
        setWindowIcon(QIcon(picture));
    }
    statusLabel->setText(Text(contents.status));
    statusIconView->setAccessibleName(statusLabel->text());
    statusMessageLabel->setText(Text(contents.message));
    informationAgeLabel->setText(Text(contents.informationAge));
    totalCountLabel->setText(Text(contents.totalCount));
    serialNumberLabel->setFullText(Text(contents.serialNumber));
    firmVersionLabel->setFullText(Text(contents.firmVersion));
    progressIndicator->repaint();
    if (isVisible()) FixSize();
}

}  // namespace statusinfo
