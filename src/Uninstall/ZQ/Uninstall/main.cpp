// Uninstall-ZQ: removes the ZQ printer driver through its privileged helper,
// which pkexec starts once an administrator has authenticated.
#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QLockFile>
#include <QStandardPaths>

#include "AppDelegate.h"
#include "InstalledPaths.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Uninstall-ZQ");
    QApplication::setDesktopFileName("Uninstall-ZQ");

    // One instance per user at a time: the lock lives in the user's runtime
    // folder and goes with the process.
    QLockFile instance(QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                           .filePath("Uninstall-ZQ.lock"));
    instance.setStaleLockTime(0);
    const bool anotherInstanceRunning = !instance.tryLock(0);

    AppDelegate::Options options;
    options.helper = InstalledPaths::kUninstallHelper;
    options.language = QLocale().name().left(2).toStdString();
    // Queued, so that it also ends the application before its event loop runs.
    options.quit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    AppDelegate delegate(options);
    delegate.applicationDidFinishLaunching(anotherInstanceRunning);
    return QApplication::exec();
}
