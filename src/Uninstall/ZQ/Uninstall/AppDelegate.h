// The uninstaller's window and its controller: draws UninstallFlow's screen,
// runs the elevated request on a worker thread and keeps the window
// responsive while it runs.
#pragma once

#include <QDialog>
#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "ElevatedRequest.h"
#include "UninstallFlow.h"

class QLabel;
class QProgressBar;
class QPushButton;

class UninstallWindow : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    // Closing the window (or Escape) means the same as the cancel button.
    std::function<bool()> closeRequested;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
};

class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Options {
        // What runs the helper with an administrator's rights, and the helper.
        std::vector<std::string> elevationCommand = uninstall::DefaultElevationCommand();
        std::string helper;
        std::string language = "en";
        // The running state is on screen this long before the request starts.
        int startDelayMs = 500;
        // How often the window looks whether the request has ended.
        int pollIntervalMs = 500;
        // Ends the application.
        std::function<void()> quit;
    };

    explicit AppDelegate(Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Shows the window, or quits when another instance is running.
    void applicationDidFinishLaunching(bool anotherInstanceRunning);

    uninstall::State state() const { return flow_.state(); }
    UninstallWindow* window() const { return window_; }
    QPushButton* uninstallButton() const { return uninstallButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* label() const { return label_; }
    QProgressBar* progress() const { return progress_; }
    QString text(const char* key) const;

public slots:
    void uninstall();
    void cancel();

private:
    void callUninstall();
    void pollRequest();
    void showScreen();
    void quit();

    Options options_;
    uninstall::UninstallFlow flow_;
    uninstall::RequestWorker worker_;
    QTimer poll_;
    UninstallWindow* window_;
    QLabel* label_;
    QProgressBar* progress_;
    QPushButton* uninstallButton_;
    QPushButton* cancelButton_;
};
