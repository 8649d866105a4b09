// The status window: five titled groups (status, media, total prints,
// serial number, firmware version) over the controller AppDelegate, which
// decides everything shown. This class only owns the widgets, the pictures
// and the one-second timer, and passes the Update button and the timer on
// to the controller.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "StatusView.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace statusinfo {

class ElidedLabel;

class StatusWindow : public QWidget, public StatusView {
    Q_OBJECT

public:
    // Asked on every poll for the local print queues.
    using PrinterSource = std::function<PrinterNames()>;

    // arguments: the process's, [program, serial number, printer name].
    // iconFolder: where the status pictures are (the built-in ones by
    // default).
    StatusWindow(std::vector<std::string> arguments, PrinterSource printers, AppDelegate::Hooks hooks,
                 QString iconFolder = QStringLiteral(":/icons"), QWidget* parent = nullptr);
    ~StatusWindow() override;

    // Launches: the controller's start-up, then the window on screen.
    void Launch();

    AppDelegate& delegate() { return delegate_; }
    QTimer* pollTimer() const { return m_timer; }

    // StatusView
    void SetWindowTitle(const std::string& title) override;
    void SetIconImage() override;
    void SetLevelRange(double minimum, double maximum) override;
    void SetStaticTexts(const StaticTexts& texts) override;
    void ClearFields() override;
    void StartPollTimer() override;
    void ActivateApplication() override;
    void Terminate() override;
    void UpdateUI(const WindowContents& contents) override;

public slots:
    // One poll: asks for the printer list and hands it to the controller.
    void repeateMethod();

signals:
    // The controller ended the application (its printer's queue is gone).
    void terminateRequested();

private:
    void BuildLayout();
    // Keeps the window's size to what its groups need, so that it does not
    // jump as the texts change.
    void FixSize();

    AppDelegate delegate_;
    PrinterSource printers_;
    QString iconFolder_;
    std::array<QPixmap, 12> icons_;  // by StatusIcon
    QTimer* m_timer = nullptr;

    QGroupBox* mediaInfoBox = nullptr;
    QGroupBox* statusBox = nullptr;
    QGroupBox* totalCountBox = nullptr;
    QGroupBox* serialNumberbox = nullptr;
    QGroupBox* firmVersionbox = nullptr;
    QLabel* mediaSizeLabel = nullptr;
    QLabel* mediaCountLabel = nullptr;
    QLabel* percent0Label = nullptr;
    QLabel* percent50Label = nullptr;
    QLabel* percent100Label = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* statusMessageLabel = nullptr;
    QLabel* informationAgeLabel = nullptr;
    QLabel* totalCountLabel = nullptr;
    ElidedLabel* serialNumberLabel = nullptr;
    ElidedLabel* firmVersionLabel = nullptr;
    QProgressBar* progressIndicator = nullptr;
    QLabel* statusIconView = nullptr;
    QPushButton* updateButton = nullptr;
};

}  // namespace statusinfo
