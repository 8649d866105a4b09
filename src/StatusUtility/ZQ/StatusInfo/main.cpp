// StatusInfoZQ <serial number> <printer name>
//
// The status window of one ZQ printer. Started by the printer utility with
// the serial number from the queue's device URI and the queue's name; shows
// the printer information file that the status daemon keeps for that serial
// number, and quits when its window is closed or the queue disappears.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "AppDelegate.h"
#include "PrinterList.h"
#include "RequestFiles.h"
#include "StatusWindow.h"
#include "Translations.h"

namespace {

int gQuitSignalPipe[2] = {-1, -1};

void OnQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(gQuitSignalPipe[1], &byte, 1);
}

// A desktop session ends its programs with SIGTERM or SIGHUP, and a terminal
// with SIGINT: each becomes an orderly quit, so the UTIL request is removed
// as when the window is closed.
void QuitOnSignals(QApplication& application) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gQuitSignalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(gQuitSignalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [notifier] {
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

statusinfo::PrinterNames LocalPrinterNames() {
    const auto printers = printing::LocalPrinters();
    if (!printers) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(printers->size());
    for (const printing::Printer& printer : *printers) names.push_back(printer.name);
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    if (!statusinfo::ArgumentsUsable(arguments)) {
        // Not started by the printer utility: no file is made.
        std::fprintf(stderr, "usage: StatusInfoZQ <serial number> <printer name>\n");
        return 2;
    }

    // The arguments are data, never options for Qt (a queue could be named
    // "-style"), so Qt sees the program name alone.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("StatusInfoZQ"));
    QApplication::setQuitOnLastWindowClosed(statusinfo::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    QuitOnSignals(application);
    statusinfo::InstallTranslations(application);

    statusinfo::AppDelegate::Hooks hooks = statusinfo::AppDelegate::DefaultHooks();
    hooks.localizedString = statusinfo::LocalizedString;
    statusinfo::StatusWindow window(arguments, LocalPrinterNames, hooks);
    // Launching makes and holds the UTIL request (AppDelegate), once Qt has a
    // display: a program that cannot open a window must not leave it behind.
    window.Launch();
    return application.exec();
}
