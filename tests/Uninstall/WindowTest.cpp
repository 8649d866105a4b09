// The uninstaller's window, offscreen, with stand-ins for pkexec: the states
// a user goes through, each saved as a screenshot in the build tree.
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLockFile>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "AppDelegate.h"
#include "StagedInstall.h"
#include "TempDir.h"
#include "UninstallStrings.h"

namespace fs = std::filesystem;
using uninstall::State;

namespace {

// Makes the screenshot folder first, since saving into a missing folder fails; the file is named
// uninstall-<name>.png.
void SaveScreenshot(QWidget* window, const QString& name) {
    QDir().mkpath(ZQ_SCREENSHOT_DIR);
    QVERIFY(window->grab().save(QDir(ZQ_SCREENSHOT_DIR).filePath("uninstall-" + name + ".png")));
}

// The label's text is drawn with real glyphs: every character is in the
// font, and the drawn label has dark pixels in it.
void ExpectTextRenders(QLabel* label) {
    const QFontMetrics metrics(label->font());
    const QString text = label->text();
    QVERIFY(!text.isEmpty());
    for (const QChar ch : text) QVERIFY2(metrics.inFont(ch), qPrintable(QString("no glyph for ") + ch));
    const QImage image = label->grab().toImage();
    // Gray below 100 counts as dark; needing more than 50 such pixels rules out a label that draws
    // only its background.
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 100;
    QVERIFY2(dark > 50, "the label draws no text");
}

}  // namespace

class UninstallWindowTest : public QObject {
    Q_OBJECT

private:
    // Builds a delegate with the given elevation command and helper, English texts and a quit
    // callback that counts into quits, reset here because the same test object runs every slot.
    std::unique_ptr<AppDelegate> MakeDelegate(std::vector<std::string> command, std::string helper) {
        AppDelegate::Options options;
        options.elevationCommand = std::move(command);
        options.helper = std::move(helper);
        options.language = "en";
        options.quit = [this] { ++quits; };
        quits = 0;
        return std::make_unique<AppDelegate>(options);
    }
    static QString Text(const char* key) { return QString::fromStdString(uninstall::Text(key, "en")); }
    // Counts the lines of the command log, one per system command the helper logged; a log never
    // written counts as 0.
    static int Lines(const std::string& path) {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) return 0;
        return file.readAll().count('\n');
    }

    int quits = 0;

private slots:
    void successfulUninstallationOfAStagedPackage() {
        testsupport::TempDir tmp;
        testsupport::StagedInstall staged(tmp.path() / "root");
        staged.MakeFolders();
        staged.InstallPackage();
        const std::string log = tmp.File("commands");
        // Under sh -c the word after the script becomes $0, so the script sleeps a second, then
        // runs the staged helper with the root and log as $1 and $2; the delay keeps the request
        // running long enough to watch it.
        auto delegate = MakeDelegate({"/bin/sh", "-c", "sleep 1; exec \"$0\" \"$1\" \"$2\"", ZQ_STAGED_HELPER,
                                      staged.root().string(), log},
                                     ZQ_STAGED_HELPER);
        delegate->applicationDidFinishLaunching(false);
        QVERIFY(QTest::qWaitForWindowExposed(delegate->window()));

        QCOMPARE(delegate->label()->text(), Text("FIRST_MSG"));
        QCOMPARE(delegate->cancelButton()->text(), Text("CANCEL"));
        QVERIFY(delegate->cancelButton()->isDefault());
        QVERIFY(delegate->uninstallButton()->isEnabled());
        QVERIFY(delegate->progress()->isHidden());
        ExpectTextRenders(delegate->label());
        SaveScreenshot(delegate->window(), "idle");

        QTest::mouseClick(delegate->uninstallButton(), Qt::LeftButton);
        QCOMPARE(delegate->label()->text(), Text("EXEC_MSG"));
        QVERIFY(!delegate->uninstallButton()->isEnabled());
        QVERIFY(!delegate->cancelButton()->isEnabled());
        QVERIFY(delegate->progress()->isVisible());
        // The request has started and runs for a second: the window goes on
        // handling events meanwhile, and cannot be closed.
        QTest::qWait(800);
        // After 800 ms the one-second request is still running, and closing the window then has no
        // effect.
        QCOMPARE(delegate->state(), State::Running);
        delegate->window()->close();
        QVERIFY(delegate->window()->isVisible());
        SaveScreenshot(delegate->window(), "running");

        // QTRY polls while processing events, giving the request up to 15 seconds to finish.
        QTRY_COMPARE_WITH_TIMEOUT(delegate->state(), State::Succeeded, 15000);
        QCOMPARE(delegate->label()->text(), Text("SUCCESS_MSG"));
        QCOMPARE(delegate->cancelButton()->text(), Text("EXIT"));
        QVERIFY(delegate->cancelButton()->isEnabled());
        QVERIFY(delegate->cancelButton()->isDefault());
        QVERIFY(!delegate->uninstallButton()->isEnabled());
        QVERIFY(delegate->progress()->isHidden());
        ExpectTextRenders(delegate->label());
        SaveScreenshot(delegate->window(), "succeeded");
        for (const std::string& path : staged.PackagePaths()) QVERIFY2(!fs::exists(fs::symlink_status(path)), path.c_str());
        QCOMPARE(Lines(log), 3);  // the daemon stopped and disabled, dpkg told, once

        QCOMPARE(quits, 0);
        // Only the EXIT click quits; reaching Succeeded does not.
        QTest::mouseClick(delegate->cancelButton(), Qt::LeftButton);
        QCOMPARE(quits, 1);
    }

    void failureOffersRetryWhichRepeatsTheRequest() {
        testsupport::TempDir tmp;
        testsupport::StagedInstall staged(tmp.path() / "root");
        staged.MakeFolders();
        staged.InstallPackage();
        // A file the helper cannot remove: it answers false.
        auto stays = std::make_unique<testsupport::UnremovableFile>(fs::path(staged.layout().modelFiles[3]) / "stays");
        if (!stays->ok()) QSKIP("no immutable files on this file system");
        const std::string log = tmp.File("commands");
        auto delegate = MakeDelegate({ZQ_STAGED_HELPER, staged.root().string(), log}, ZQ_STAGED_HELPER);
        delegate->applicationDidFinishLaunching(false);

        // Each failed attempt logs the daemon stop and disable but no purge, so the log grows by
        // two lines per attempt.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QTest::mouseClick(delegate->uninstallButton(), Qt::LeftButton);
            QCOMPARE(delegate->state(), State::Running);
            QTRY_COMPARE_WITH_TIMEOUT(delegate->state(), State::Failed, 15000);
            QCOMPARE(delegate->label()->text(), Text("FAIL_MSG"));
            QCOMPARE(delegate->cancelButton()->text(), Text("CANCEL"));
            QVERIFY(delegate->uninstallButton()->isEnabled());
            QVERIFY(delegate->cancelButton()->isEnabled());
            QVERIFY(delegate->progress()->isHidden());
            QCOMPARE(Lines(log), 2 * attempt);
        }
        SaveScreenshot(delegate->window(), "failed");
        // The failed removal never reached the helper's own file.
        QVERIFY(fs::exists(staged.layout().daemonAndHelperFiles[3]));

        // Whatever was in the way can go now: the next attempt succeeds.
        stays.reset();
        QTest::mouseClick(delegate->uninstallButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(delegate->state(), State::Succeeded, 15000);
        QVERIFY(!fs::exists(staged.layout().daemonAndHelperFiles[3]));
        QCOMPARE(quits, 0);
    }

    // Rows for the two exit statuses that count as refused authentication.
    void refusedAuthenticationQuitsWithoutAMessage_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("dismissed") << 126;
        QTest::newRow("not authorised") << 127;
    }
    void refusedAuthenticationQuitsWithoutAMessage() {
        QFETCH(int, status);
        // The helper path only has to exist, so /bin/sh serves.
        auto delegate = MakeDelegate({"/bin/sh", "-c", "exit " + std::to_string(status)}, "/bin/sh");
        delegate->applicationDidFinishLaunching(false);
        QTest::mouseClick(delegate->uninstallButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 15000);
        QCOMPARE(delegate->state(), State::Quit);
        // The label still shows EXEC_MSG: a refusal quits without showing the failure message, and
        // the window is hidden.
        QCOMPARE(delegate->label()->text(), Text("EXEC_MSG"));
        QVERIFY(delegate->window()->isHidden());
    }

    void aSecondInstanceQuitsAtLaunch() {
        // The lock main() takes: held here, so the application is already running.
        QLockFile instance(QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath("test.lock"));
        QVERIFY(instance.tryLock(0));
        QLockFile second(instance.fileName());
        const bool running = !second.tryLock(0);
        QVERIFY(running);
        // /bin/false is never run, because the delegate quits during launch.
        auto delegate = MakeDelegate({"/bin/false"}, "/bin/false");
        delegate->applicationDidFinishLaunching(running);
        QCOMPARE(quits, 1);
        QVERIFY(!delegate->window()->isVisible());
    }
};

// QTEST_MAIN supplies main(), creates the application and runs each private slot in turn; the moc
// include below is needed because this Q_OBJECT class is declared in a .cpp.
QTEST_MAIN(UninstallWindowTest)
#include "WindowTest.moc"
