/*
 * Builds the uninstaller's dialog and drives it from the UninstallFlow state. Every button, close
 * or Escape goes to the flow first, and showScreen then copies the flow's Screen onto the labels,
 * buttons and progress bar. An uninstall shows the running screen, waits startDelayMs, then hands
 * RequestUninstall to the worker thread. The poll_ timer on the GUI thread checks the worker until
 * it is no longer busy, then passes its result to the flow. A Quit state at any point hides the
 * window and calls options_.quit.
 */
#include "AppDelegate.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "UninstallStrings.h"

namespace {

// The window's symbol: a printer with a removal mark, drawn here so that it
// looks the same with or without an icon theme.
QPixmap DriverSymbol(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The symbol is drawn on a 64-unit grid and scaled to the requested size: for size 32, s is
    // 0.5, so the 52-unit-wide body draws 26 pixels wide.
    const qreal s = size / 64.0;
    p.scale(s, s);
    p.setPen(QPen(QColor(60, 64, 72), 2));
    p.setBrush(QColor(250, 250, 250));
    p.drawRoundedRect(QRectF(18, 6, 28, 18), 2, 2);  // paper in
    p.setBrush(QColor(120, 128, 140));
    p.drawRoundedRect(QRectF(6, 20, 52, 26), 6, 6);  // body
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(16, 38, 32, 20));  // photo out
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 150, 210));
    p.drawRect(QRectF(19, 41, 26, 10));
    p.setBrush(QColor(200, 48, 48));
    p.drawEllipse(QPointF(50, 50), 12, 12);  // removal mark
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(44, 50), QPointF(56, 50));
    return pixmap;
}

}  // namespace

void UninstallWindow::closeEvent(QCloseEvent* event) {
    // With no handler the window closes as usual; with one, a false answer (a request running)
    // ignores the close, so the window stays open.
    if (closeRequested && !closeRequested()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape lands here; QDialog::reject is not called, so the dialog is not hidden directly, and the
// handler's cancel decides whether quit() hides it.
void UninstallWindow::reject() {
    if (closeRequested) closeRequested();
}

AppDelegate::AppDelegate(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    window_ = new UninstallWindow;
    // Only the destructor deletes the window, so closing it must not delete a widget this object
    // still points at.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->setWindowTitle(text("TITLE"));
    window_->setWindowIcon(QIcon(DriverSymbol(64)));
    window_->closeRequested = [this] {
        // Refusing while Running keeps the window open until pollRequest has recorded the worker's
        // result.
        if (flow_.state() == uninstall::State::Running) return false;
        cancel();
        return true;
    };

    auto* symbol = new QLabel;
    symbol->setPixmap(DriverSymbol(64));
    symbol->setAlignment(Qt::AlignTop);

    auto* heading = new QLabel(text("HEADING"));
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.15);
    heading->setFont(headingFont);

    label_ = new QLabel;
    label_->setWordWrap(true);
    // Four lines of height keep the dialog from changing size as shorter and longer messages
    // replace each other.
    label_->setMinimumHeight(label_->fontMetrics().lineSpacing() * 4);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    progress_ = new QProgressBar;
    // A range of 0 to 0 makes Qt show a busy indicator instead of a percentage.
    progress_->setRange(0, 0);  // moving without a known end
    progress_->setTextVisible(false);
    QSizePolicy keepPlace = progress_->sizePolicy();
    // The hidden bar keeps its space, so the layout does not jump when showScreen toggles it.
    keepPlace.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keepPlace);

    uninstallButton_ = new QPushButton(text("UNINSTALL"));
    cancelButton_ = new QPushButton;
    // Without auto-default, only the button showScreen marks as default answers Enter.
    uninstallButton_->setAutoDefault(false);
    cancelButton_->setAutoDefault(false);
    connect(uninstallButton_, &QPushButton::clicked, this, &AppDelegate::uninstall);
    connect(cancelButton_, &QPushButton::clicked, this, &AppDelegate::cancel);

    auto* texts = new QVBoxLayout;
    texts->addWidget(heading);
    texts->addWidget(label_, 1);
    texts->addWidget(progress_);
    auto* top = new QHBoxLayout;
    top->addWidget(symbol, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(uninstallButton_);
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addLayout(top, 1);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    window_->setMinimumWidth(480);

    // The timer is only configured here; callUninstall starts it and pollRequest stops it.
    poll_.setInterval(options_.pollIntervalMs);
    connect(&poll_, &QTimer::timeout, this, &AppDelegate::pollRequest);
}

AppDelegate::~AppDelegate() { delete window_; }

QString AppDelegate::text(const char* key) const {
    return QString::fromStdString(uninstall::Text(key, options_.language));
}

void AppDelegate::applicationDidFinishLaunching(bool anotherInstanceRunning) {
    // Launch sets Quit when another instance runs, so the window is never shown.
    flow_.Launch(anotherInstanceRunning);
    if (flow_.state() == uninstall::State::Quit) {
        quit();
        return;
    }
    showScreen();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AppDelegate::uninstall() {
    // Uninstall refuses outside Idle and Failed, so a repeated click cannot start a second
    // request.
    if (!flow_.Uninstall()) return;
    showScreen();
    // The running state reaches the screen before the request (and
    // pkexec's authentication dialog) starts.
    QTimer::singleShot(options_.startDelayMs, this, &AppDelegate::callUninstall);
}

void AppDelegate::callUninstall() {
    // The lambda captures copies, so the worker thread never reads options_ itself.
    worker_.Start([command = options_.elevationCommand, helper = options_.helper] {
        return uninstall::RequestUninstall(command, helper);
    });
    poll_.start();
}

void AppDelegate::pollRequest() {
    // While the worker is busy, the timer keeps firing; the result is picked up at most one
    // interval after the thread ends.
    if (worker_.Busy()) return;
    poll_.stop();
    // Finished maps kNotAuthorised to Quit, so a dismissed authentication dialog ends the
    // application.
    flow_.Finished(worker_.Result());
    if (flow_.state() == uninstall::State::Quit) {
        quit();
        return;
    }
    showScreen();
}

void AppDelegate::cancel() {
    // Cancel returns false while Running, so the button and closing do nothing then.
    if (flow_.Cancel()) quit();
}

void AppDelegate::showScreen() {
    const uninstall::Screen screen = flow_.screen();
    label_->setText(text(screen.message.c_str()));
    cancelButton_->setText(text(screen.cancelTitle.c_str()));
    uninstallButton_->setEnabled(screen.uninstallEnabled);
    cancelButton_->setEnabled(screen.cancelEnabled);
    // The way out is the default button whenever it can be pressed.
    cancelButton_->setDefault(screen.cancelEnabled);
    progress_->setVisible(screen.busy);
    // repaint paints at once rather than waiting for the event loop, so the running text is
    // visible before the delayed request starts.
    label_->repaint();
    progress_->repaint();
}

void AppDelegate::quit() {
    // The window is hidden first, even when no quit callback is set.
    window_->hide();
    if (options_.quit) options_.quit();
}
