// The Qt window on the offscreen platform: started against an information
// file and a printer list of the test's own, it must show the printer's
// state, follow it, ask for the total count, quit when its queue goes or its
// window closes (removing its UTIL request), and render real text. Saves
// screenshots into the build tree for people to look at.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ElidedLabel.h"
#include "RequestFiles.h"
#include "StatusWindow.h"
#include "TempDir.h"
#include "Translations.h"

namespace statusinfo {
namespace {

namespace fs = std::filesystem;

// The serial as given on the command line and used in file names; "%20" stands for a space, which
// the serial label shows decoded, as the long-values test expects by doing the same replacement.
constexpr const char* kSerial = "AB%2012345";
// The queue name: the window takes it as its title and looks for it among the printer names on
// each poll, so taking it out of printers_ ends the window.
constexpr const char* kQueue = "ZQ_AB_12345";
// Longer than any wait the window needs (its first poll comes after one
// second), short enough to fail quickly.
constexpr int kPatienceMs = 4000;

// Turns UTF-8 literals into QString, so that expected texts holding "×", umlauts or other
// non-ASCII letters compare correctly with widget text.
QString Q(const char* text) { return QString::fromUtf8(text); }

// Screenshots go under ZQ_STATUSINFO_ARTEFACTS, a folder that SetUpTestSuite creates once.
fs::path Artefact(const std::string& name) { return fs::path(ZQ_STATUSINFO_ARTEFACTS) / name; }

// Each test gets a cache folder of its own under a temporary folder, named through
// ZQ_CACHE_FOLDER, with US English texts installed; Open() builds the window only when a test asks
// for it.
class WindowTest : public ::testing::Test {
protected:
    // Runs once before the first test. The third argument 0 keeps a QT_QPA_PLATFORM already set by
    // the environment and sets "offscreen" only when none is.
    static void SetUpTestSuite() {
        // ctest sets these; the fallback lets the program run by hand too.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // argc and argv are static because QApplication keeps referring to them for its whole
        // life; locals would be gone once this function returns.
        static int argc = 1;
        static char name[] = "StatusInfoWindowTests";
        static char* argv[] = {name, nullptr};
        // A QApplication is made only when none exists yet, so running this setup again in the
        // same process reuses it; it is never deleted.
        if (QApplication::instance() == nullptr) new QApplication(argc, argv);  // lives as long as the process
        fs::create_directories(ZQ_STATUSINFO_ARTEFACTS);
    }

    // Overwriting ZQ_CACHE_FOLDER (third argument 1) points every test at its own "Kestrad/ZQ"
    // folder, which is made here so fixtures can be copied into it.
    WindowTest() : cache_(temp_.path() / "Kestrad" / "ZQ") {
        setenv("ZQ_CACHE_FOLDER", cache_.c_str(), 1);
        fs::create_directories(cache_);
        // Tests that switch languages call InstallTranslations again later; this call resets each
        // test to US English.
        InstallTranslations(*QCoreApplication::instance(), QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~WindowTest() override {
        // The window goes first, while ZQ_CACHE_FOLDER still names this test's folder, so whatever
        // it does as it is destroyed touches that folder and not another.
        window_.reset();
        unsetenv("ZQ_CACHE_FOLDER");
    }

    // Stands for the daemon writing "ZQ_<serial>.log"; overwrite_existing lets a test swap
    // fixtures while the window runs, as a rewrite would.
    void UseFixture(const std::string& name) {
        const fs::path target = cache_ / (std::string("ZQ_") + kSerial + ".log");
        fs::copy_file(fs::path(ZQ_STATUSINFO_FIXTURES) / name, target, fs::copy_options::overwrite_existing);
    }

    // Unlike the delegate harness, this uses the real localized texts, so expectations are the
    // translated strings and not "[key]".
    StatusWindow& Open() {
        AppDelegate::Hooks hooks = AppDelegate::DefaultHooks();
        hooks.localizedString = LocalizedString;
        // Copying the shared_ptr into the lambda shares one vector, so a test that changes
        // *printers_ after Open changes the names later polls see.
        auto printers = printers_;
        window_ = std::make_unique<StatusWindow>(std::vector<std::string>{"StatusInfoZQ", kSerial, kQueue},
                                                 [printers] { return PrinterNames(*printers); }, hooks);
        window_->Launch();
        return *window_;
    }

    // A widget missing by that object name is recorded as a failure naming it, but EXPECT_NE does
    // not stop the test.
    template <typename Widget>
    Widget* Find(const char* name) {
        auto* widget = window_->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString TextOf(const char* label) { return Find<QLabel>(label)->text(); }
    // Turns the event loop until the status label reads the text or kPatienceMs passes; false
    // means it timed out, so callers wrap it in ASSERT_TRUE.
    bool WaitForStatus(const char* text) {
        return QTest::qWaitFor([&] { return TextOf("statusLabel") == Q(text); }, kPatienceMs);
    }
    bool Exists(CacheFolder::Request request) { return fs::exists(RequestFilePath(request, kSerial)); }

    // Runs the event loop as the program does, until the application quits
    // (or the patience runs out).
    bool RunUntilQuit() {
        bool quit = false;
        // The connection and the timer both belong to context, so both go away when this function
        // returns and cannot fire during a later test's exec.
        QObject context;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context, [&] { quit = true; });
        // Ends exec with code 1 after kPatienceMs, so a window that never quits cannot hang the
        // test run.
        QTimer::singleShot(kPatienceMs, &context, [] { QCoreApplication::exit(1); });
        QApplication::exec();
        return quit;
    }

    testsupport::TempDir temp_;
    fs::path cache_;
    // Starts with the window's own queue among the names; the tests that make the window quit
    // replace the contents in place.
    std::shared_ptr<std::vector<std::string>> printers_ =
        std::make_shared<std::vector<std::string>>(std::vector<std::string>{"Office", kQueue});
    std::unique_ptr<StatusWindow> window_;
};

TEST_F(WindowTest, ShowsFollowsAndUpdatesThePrinter) {
    UseFixture("connected.log");
    StatusWindow& window = Open();
    EXPECT_EQ(window.windowTitle(), Q(kQueue));
    EXPECT_EQ(Find<QGroupBox>("statusBox")->title(), Q("Printer Status"));
    EXPECT_EQ(Find<QGroupBox>("mediaInfoBox")->title(), Q("Media"));
    EXPECT_EQ(Find<QGroupBox>("totalCountBox")->title(), Q("Total Prints"));
    EXPECT_EQ(Find<QGroupBox>("serialNumberbox")->title(), Q("Serial Number"));
    EXPECT_EQ(Find<QGroupBox>("firmVersionbox")->title(), Q("Firmware Version"));
    EXPECT_EQ(Find<QPushButton>("updateButton")->text(), Q("Update"));
    EXPECT_EQ(TextOf("percent0Label") + " " + TextOf("percent50Label") + " " + TextOf("percent100Label"),
              Q("0% 50% 100%"));
    // Launch has not yet let the event loop turn, so no reading is shown, but the START_UTIL
    // request is already in the cache folder.
    EXPECT_EQ(TextOf("statusLabel"), Q(""));  // until the event loop runs
    EXPECT_TRUE(Exists(CacheFolder::Request::StartUtil));
    // The poll timer fires every 1000 ms, which kPatienceMs of 4000 comfortably covers.
    EXPECT_EQ(window.pollTimer()->interval(), 1000);

    ASSERT_TRUE(WaitForStatus("Ready"));
    EXPECT_EQ(TextOf("statusMessageLabel"), Q("The printer is ready to print."));
    EXPECT_EQ(TextOf("mediaSizeLabel"), Q("6 × 8 in (152 × 203 mm)"));
    // Two spaces before "prints" are part of the expected text; the level of 50 below follows from
    // 215 of 430 left, 215 / 430 = 0.5 of the 0 to 100 range.
    EXPECT_EQ(TextOf("mediaCountLabel"), Q("215 / 430  prints left"));
    auto* level = Find<QProgressBar>("progressIndicator");
    EXPECT_EQ(level->minimum(), 0);
    EXPECT_EQ(level->maximum(), 100);
    EXPECT_EQ(level->value(), 50);
    EXPECT_EQ(TextOf("totalCountLabel"), Q("123"));
    EXPECT_EQ(TextOf("serialNumberLabel"), Q("AB 12345"));
    EXPECT_EQ(TextOf("firmVersionLabel"), Q("1.20"));
    const QImage idle = Find<QLabel>("statusIconView")->pixmap().toImage();
    // The bundled picture is converted to the shown image's format first, because QImage equality
    // also compares formats.
    EXPECT_EQ(idle, QImage(":/icons/PrtStsIdle.png").convertToFormat(idle.format()));
    window.grab().save(QString::fromStdString(Artefact("StatusInfoZQ.png").string()));

    // The daemon rewrites the file: the window follows.
    UseFixture("paper-end.log");
    // The rewritten file is picked up by a later timer poll, hence the wait rather than a direct
    // check.
    ASSERT_TRUE(WaitForStatus("Out of paper"));
    EXPECT_EQ(TextOf("statusMessageLabel"),
              Q("The paper has run out. Load new paper.\nNo usable paper and ribbon are loaded."));
    EXPECT_EQ(TextOf("mediaSizeLabel"), Q("---"));
    EXPECT_EQ(TextOf("mediaCountLabel"), Q("0 / 430  prints left"));
    EXPECT_EQ(level->value(), 0);
    // This fixture is expected to leave the total count as it was, since the count comes only from
    // a total count request.
    EXPECT_EQ(TextOf("totalCountLabel"), Q("123"));  // kept between count requests
    EXPECT_NE(Find<QLabel>("statusIconView")->pixmap().toImage(), idle);
    window.grab().save(QString::fromStdString(Artefact("StatusInfoZQ-paper-end.png").string()));

    EXPECT_FALSE(Exists(CacheFolder::Request::TotalCountUtil));
    // The click makes the TC_UTIL request at once, with no wait needed before checking for it.
    QTest::mouseClick(Find<QPushButton>("updateButton"), Qt::LeftButton);
    EXPECT_TRUE(Exists(CacheFolder::Request::TotalCountUtil));
}

TEST_F(WindowTest, QuitsWhenItsQueueDisappearsAndRemovesItsRequest) {
    UseFixture("connected.log");
    CacheFolder::CheckAndMake_CacheFolder();
    // Made beforehand, as the program does before the window, so its removal on quitting can be
    // checked.
    ASSERT_TRUE(CreateRequestFile(CacheFolder::Request::Util, kSerial));  // as the program does
    StatusWindow& window = Open();
    QSignalSpy ended(&window, &StatusWindow::terminateRequested);
    *printers_ = {"Office"};
    EXPECT_TRUE(RunUntilQuit());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(Exists(CacheFolder::Request::Util));
}

TEST_F(WindowTest, ClosingTheWindowQuitsAndRemovesItsRequest) {
    UseFixture("connected.log");
    CacheFolder::CheckAndMake_CacheFolder();
    ASSERT_TRUE(CreateRequestFile(CacheFolder::Request::Util, kSerial));
    // Takes the quit-on-last-window-closed setting from the delegate, as the program does, so
    // closing the only window ends exec.
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    StatusWindow& window = Open();
    // Fires 200 ms into the event loop that RunUntilQuit runs, closing the window from inside it.
    QTimer::singleShot(200, &window, &QWidget::close);
    EXPECT_TRUE(RunUntilQuit());
    EXPECT_FALSE(Exists(CacheFolder::Request::Util));
}

TEST_F(WindowTest, EveryKeyHasATextInEachLanguageAndAnUnknownKeyShowsItself) {
    // Japan has no catalogue of its own, so InstallTranslations is expected to report "en" and
    // fall back to English.
    for (const auto& [locale, language] :
         {std::pair{QLocale(QLocale::English, QLocale::UnitedKingdom), "en"},
          std::pair{QLocale(QLocale::German, QLocale::Germany), "de"},
          std::pair{QLocale(QLocale::Japanese, QLocale::Japan), "en"}}) {  // no catalogue: English
        EXPECT_EQ(InstallTranslations(*QCoreApplication::instance(), locale), Q(language));
        for (const std::string& key : AllTextKeys()) {
            const std::string text = LocalizedString(key);
            // Each key must give a text that is neither empty nor the key itself; only an unknown
            // key, as checked below, comes back unchanged.
            EXPECT_FALSE(text.empty()) << language << " " << key;
            EXPECT_NE(text, key) << language << " " << key;
        }
        EXPECT_EQ(LocalizedString("st_01234"), "st_01234");
    }
    InstallTranslations(*QCoreApplication::instance(), QLocale(QLocale::German, QLocale::Germany));
    // German installed last checks that a catalogue really changes the text, not only the returned
    // language name.
    EXPECT_EQ(LocalizedString("st_00000"), "Bereit");
}

// With no usable font every glyph is drawn as the same box and nothing
// fails, so look at what was drawn.
TEST_F(WindowTest, TextActuallyRenders) {
    UseFixture("connected.log");
    Open();
    ASSERT_TRUE(WaitForStatus("Ready"));
    QLabel* status = Find<QLabel>("statusLabel");
    EXPECT_FALSE(QFontDatabase::families().isEmpty());
    EXPECT_FALSE(QFontInfo(status->font()).family().isEmpty());
    const QFontMetrics metrics(status->font());
    QString missing;
    for (const QChar c : Q("Ready Offline 0123456789 × ÄÖÜß")) {
        if (!metrics.inFont(c)) missing += c;
    }
    EXPECT_EQ(missing.toStdString(), "") << "characters the font cannot draw";
    EXPECT_GT(metrics.height(), 8);
    // In a real proportional font eight "i" take under half the width of eight "M"; glyphs drawn
    // as equal boxes would fail this.
    EXPECT_LT(metrics.horizontalAdvance(Q("iiiiiiii")), metrics.horizontalAdvance(Q("MMMMMMMM")) / 2);

    // Ink: narrow letters leave much less of it than wide ones; boxes would
    // leave the same.
    const auto ink = [&](const QString& text) {
        // Draws the text in black, centred on a 400 × 60 white image, in the status label's font,
        // and counts pixels whose gray is below 128.
        QImage image(400, 60, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(status->font());
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, text);
        painter.end();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
        }
        return dark;
    };
    // Eight "M" must leave more than three times the ink of eight "i".
    EXPECT_GT(ink(Q("MMMMMMMM")), 3 * ink(Q("iiiiiiii")));

    // And the label on screen holds dark pixels where its text is.
    const QImage shot = status->grab().toImage();
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) dark += qGray(shot.pixel(x, y)) < 100;
    }
    EXPECT_GT(dark, 30);
}

// Every status with its message, even with the media message added, fits
// the room kept for it in each language: the window neither clips a text nor
// changes size as the printer's state changes.
TEST_F(WindowTest, EveryStatusFitsWithoutMovingTheWindow) {
    // Statuses and messages are paired by index, so both arrays must keep the same length; %05d
    // pads each, turning 1 into "00001".
    const int statuses[] = {0,    1,    500,  900,  1000, 1010, 1100, 1200, 1300, 1400, 1500, 1600,
                            2000, 2100, 2200, 2300, 2400, 2500, 2600, 2610, 2700, 2800, 3000, 99999};
    const int messages[] = {1,   2,   3,   5,   100, 101, 102, 103, 104, 105, 106, 107,
                            200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 6};
    const fs::path file = cache_ / (std::string("ZQ_") + kSerial + ".log");
    for (const auto& [locale, language] : {std::pair{QLocale(QLocale::English, QLocale::UnitedStates), "en"},
                                           std::pair{QLocale(QLocale::German, QLocale::Germany), "de"}}) {
        InstallTranslations(*QCoreApplication::instance(), locale);
        UseFixture("connected.log");
        StatusWindow& window = Open();
        AppDelegate& delegate = window.delegate();
        const QSize size = window.size();
        QLabel* message = Find<QLabel>("statusMessageLabel");
        for (size_t i = 0; i < std::size(statuses); ++i) {
            // Each status is tried with MEDIA_SIZE "310" and with an empty one.
            for (const char* media : {"310", ""}) {  // known media, and none
                char text[160];
                std::snprintf(text, sizeof text,
                              "PRINTER_STATUS=\"%05d\"\nPRINTER_MESSAGE=\"%05d\"\nMEDIA_SIZE=\"%s\"\n"
                              "MEDIA_INITIAL=\"0430\"\nMEDIA_REMAIN=\"0215\"\n",
                              statuses[i], messages[i], media);
                std::ofstream(file, std::ios::trunc) << text;
                // Polls directly with the queue among the printers instead of waiting for the
                // timer; processEvents then lets the labels take the new text.
                delegate.repeateMethod(std::vector<std::string>{kQueue});
                QCoreApplication::processEvents();
                const std::string what = std::string(language) + " " + std::to_string(statuses[i]) + " media \"" +
                                         media + "\": " + message->text().toStdString();
                // A height for the current width that does not exceed the label's height means the
                // wrapped message fits without being clipped.
                EXPECT_LE(message->heightForWidth(message->width()), message->height()) << what;
                EXPECT_EQ(window.size(), size) << what;
                // One screenshot per language, for status 2610 with no media.
                if (statuses[i] == 2610 && *media == '\0') {
                    window.grab().save(QString::fromStdString(
                        Artefact(std::string("StatusInfoZQ-longest-message-") + language + ".png").string()));
                }
            }
        }
    }
}

TEST_F(WindowTest, ShowsTheFirstReadingAsSoonAsItRuns) {
    UseFixture("connected.log");
    Open();
    // One turn of the event loop, not a second's wait.
    QCoreApplication::processEvents();
    EXPECT_EQ(TextOf("statusLabel"), Q("Ready"));
    EXPECT_EQ(TextOf("serialNumberLabel"), Q("AB 12345"));
}

// Serial numbers and firmware versions of any length keep to their group:
// cut on a character, marked with an ellipsis, whole in the tooltip.
TEST_F(WindowTest, LongSerialNumbersAndFirmwareVersionsAreCutWholeLettersWithTheWholeAsTooltip) {
    // U+2026, the one-character ellipsis that a cut text must end with.
    const QString ellipsis = QString(QChar(0x2026));
    struct Case {
        const char* what;
        QString serial;    // as in the file, "%20" for a space
        QString firmware;
        bool cut;
    } const cases[] = {
        {"short", Q("AB%2012345"), Q("1.20"), false},
        {"long", Q("SN") + QString(60, QChar('W')), Q("Firmware ") + QString(60, QChar('M')) + Q(" build 7"), true},
        {"long, in letters of two bytes and more", QString(40, QChar(0x00C4)) + Q("%20") + QString(40, QChar(0x00DF)),
         QString(30, QChar(0x20AC)) + Q("-") + QString(30, QChar(0x00D6)), true},
    };
    UseFixture("connected.log");
    StatusWindow& window = Open();
    QCoreApplication::processEvents();
    const QSize size = window.size();
    const fs::path file = cache_ / (std::string("ZQ_") + kSerial + ".log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only status, serial and firmware are written, so other fields of the connected fixture
        // are gone for these readings.
        std::ofstream(file, std::ios::trunc) << "PRINTER_STATUS=\"00000\"\nPRINTER_SERIAL_NO=\"" << c.serial.toStdString()
                                             << "\"\nPRINTER_VERSION=\"" << c.firmware.toStdString() << "\"\n";
        window.delegate().repeateMethod(std::vector<std::string>{kQueue});
        QCoreApplication::processEvents();
        EXPECT_EQ(window.size(), size);
        // The file holds "%20"; the label and its tooltip are expected to hold a space there.
        QString serial = c.serial;
        serial.replace(Q("%20"), Q(" "));
        for (const auto& [name, whole] : {std::pair{"serialNumberLabel", serial}, std::pair{"firmVersionLabel", c.firmware}}) {
            auto* label = Find<ElidedLabel>(name);
            const QString shown = label->text();
            EXPECT_EQ(label->fullText(), whole) << name;
            // The shown text must fit the label's content width, whether it was cut or not.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width()) << name;
            if (c.cut) {
                EXPECT_TRUE(shown.endsWith(ellipsis)) << name << ": " << shown.toStdString();
                // Dropping the ellipsis must leave a prefix of the whole text, and more than five
                // characters must remain, so the cut keeps visible text.
                EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << name << ": " << shown.toStdString();
                EXPECT_GT(shown.size(), 5) << name;
                EXPECT_EQ(label->toolTip(), whole) << name;
            } else {
                EXPECT_EQ(shown, whole) << name;
                EXPECT_EQ(label->toolTip(), Q("")) << name;
            }
        }
        if (c.cut) window.grab().save(QString::fromStdString(Artefact("StatusInfoZQ-long-values.png").string()));
    }
}

// An information file that the daemon no longer rewrites is shown as old,
// in each language, without the window changing size; a window that cannot
// place its request says so too.
TEST_F(WindowTest, OutOfDateInformationAndARequestThatCannotBeMadeAreSaid) {
    const fs::path file = cache_ / (std::string("ZQ_") + kSerial + ".log");
    for (const auto& [locale, language, outOfDate, cannot] :
         {std::tuple{QLocale(QLocale::English, QLocale::UnitedStates), "en", "Out of date: last updated ",
                     "Cannot ask the printer for fresh information"},
          std::tuple{QLocale(QLocale::German, QLocale::Germany), "de", "Veraltet: zuletzt aktualisiert ",
                     "Neue Informationen können nicht angefordert werden"}}) {
        SCOPED_TRACE(language);
        InstallTranslations(*QCoreApplication::instance(), locale);
        // Set again on each pass, because the previous pass left ZQ_CACHE_FOLDER naming a path
        // under the blocker file.
        setenv("ZQ_CACHE_FOLDER", cache_.c_str(), 1);
        UseFixture("connected.log");
        StatusWindow& window = Open();
        // language is a const char*, so it is compared through std::string rather than by pointer.
        ASSERT_TRUE(WaitForStatus(language == std::string("en") ? "Ready" : "Bereit"));
        const QSize size = window.size();
        EXPECT_EQ(TextOf("informationAgeLabel"), Q(""));

        // Backdating the file's modification time by an hour makes the next poll show the
        // out-of-date text.
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
        window.delegate().repeateMethod(std::vector<std::string>{kQueue});
        QCoreApplication::processEvents();
        EXPECT_TRUE(TextOf("informationAgeLabel").startsWith(Q(outOfDate))) << TextOf("informationAgeLabel").toStdString();
        EXPECT_EQ(window.size(), size);

        // The folder is gone and cannot be made again: both are said.
        fs::remove(RequestFilePath(CacheFolder::Request::Util, kSerial));
        // A regular file named "blocker" cannot hold a folder, so "<blocker>/ZQ" can never be
        // created.
        const std::string blocker = temp_.Write("blocker", "");
        setenv("ZQ_CACHE_FOLDER", (blocker + "/ZQ").c_str(), 1);
        window.delegate().repeateMethod(std::vector<std::string>{kQueue});
        QCoreApplication::processEvents();
        const QString said = TextOf("informationAgeLabel");
        EXPECT_TRUE(said.contains(Q(cannot))) << said.toStdString();
        QLabel* age = Find<QLabel>("informationAgeLabel");
        EXPECT_LE(age->heightForWidth(age->width()), age->height()) << said.toStdString();
        // Only the width is required to stay the same here.
        EXPECT_EQ(window.width(), size.width());
        window.grab().save(QString::fromStdString(
            Artefact(std::string("StatusInfoZQ-no-request-") + language + ".png").string()));
        // Removed so the next pass can write its own blocker file under the same temporary folder.
        fs::remove(blocker);
    }
}

// A sheet of the twelve pictures with their file names, for review.
TEST_F(WindowTest, StatusPicturesAreDrawnAndDistinct) {
    std::vector<QImage> pictures;
    for (StatusIcon icon : kAllStatusIcons) {
        // Each picture is loaded from the resource path built from its file name, must exist, be
        // at least 64 pixels wide and differ from every earlier one.
        const QImage picture(Q(":/icons/") + Q(IconFileName(icon)));
        ASSERT_FALSE(picture.isNull()) << IconFileName(icon);
        EXPECT_GE(picture.width(), 64);
        for (const QImage& earlier : pictures) EXPECT_NE(picture, earlier) << IconFileName(icon);
        pictures.push_back(picture);
    }
    const int cell = 150;
    // Six 150-pixel columns by two rows, each row 24 pixels taller than a cell to leave room for
    // the small copy and the name.
    QImage sheet(6 * cell, 2 * (cell + 24), QImage::Format_ARGB32);
    sheet.fill(QColor(0xf6, 0xf5, 0xf4));
    QPainter painter(&sheet);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const int x = static_cast<int>(i % 6) * cell;
        const int y = static_cast<int>(i / 6) * (cell + 24);
        // Each picture is drawn at 128 × 128 and at 24 × 24, so the sheet shows how it looks
        // scaled both ways.
        painter.drawImage(QRect(x + 11, y + 8, 128, 128), pictures[i]);
        painter.drawImage(QRect(x + 4, y + 142, 24, 24), pictures[i]);
        painter.drawText(QRect(x + 30, y + 140, cell - 30, 28), Qt::AlignVCenter,
                         Q(IconFileName(kAllStatusIcons[i])).mid(6).chopped(4));
    }
    painter.end();
    EXPECT_TRUE(sheet.save(QString::fromStdString(Artefact("StatusInfoZQ-pictures.png").string())));
}

}  // namespace
}  // namespace statusinfo
