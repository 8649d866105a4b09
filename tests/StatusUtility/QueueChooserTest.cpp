// The window that picks one of several ZQ queues, on the offscreen platform.
#include "QueueChooser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

class QueueChooserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "QueueChooserTests";
        static char* argv[] = {name, nullptr};
        // Qt's runtime and cache folders in the build tree.
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            ::setenv(name, (std::string(ZQ_CHOOSER_XDG) + "/" + name).c_str(), 1);
        if (QApplication::instance() == nullptr) new QApplication(argc, argv);  // lives as long as the process
    }

    // Runs the chooser as the program does (exec) and lets `act` answer it
    // once it is on screen. A chooser that `act` did not close is closed
    // without an answer, so a fault shows as a wrong answer, not a hang.
    static std::optional<std::size_t> Run(QueueChooser& chooser, const std::function<void()>& act) {
        QTimer::singleShot(0, &chooser, [&] {
            if (QTest::qWaitForWindowExposed(&chooser)) act();
            if (chooser.isVisible()) chooser.done(-1);
        });
        chooser.exec();
        return chooser.Chosen();
    }

    const std::vector<launcher::ZQQueue> queues{{"KESTRAD_SYSTEMS_ZQ", "ZQ SYS001"},
                                                {"KESTRAD_SYSTEMS_ZQ_2", "ZQ SYS002"}};
};

TEST_F(QueueChooserTest, ShowsEveryQueueByNameAndSerialNumber) {
    QueueChooser chooser(queues);
    ASSERT_EQ(chooser.List()->count(), 2);
    for (int row = 0; row < 2; ++row) {
        const QString text = chooser.List()->item(row)->text();
        EXPECT_TRUE(text.contains(QString::fromStdString(queues[row].name))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromStdString(queues[row].serial))) << text.toStdString();
    }
    EXPECT_EQ(chooser.List()->currentRow(), 0);  // "Show Status" works straight away
}

TEST_F(QueueChooserTest, TheAnswerIsTheQueueShownOrNone) {
    struct Case {
        const char* what;
        std::function<void(QueueChooser&)> act;
        std::optional<std::size_t> chosen;
    };
    const Case cases[] = {
        {"Show Status on the first",
         [](QueueChooser& c) { c.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }, 0},
        {"Show Status on the second",
         [](QueueChooser& c) {
             c.List()->setCurrentRow(1);
             c.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
         },
         1},
        {"a double click on the second",
         [](QueueChooser& c) {
             // A double click as the mouse makes it: press and release, then the second press.
             QListWidget* list = c.List();
             const QPoint at = list->visualItemRect(list->item(1)).center();
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
         },
         1},
        {"Cancel", [](QueueChooser& c) { c.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click(); },
         std::nullopt},
        {"closed", [](QueueChooser& c) { c.reject(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        QueueChooser chooser(queues);
        EXPECT_EQ(Run(chooser, [&] { c.act(chooser); }), c.chosen) << c.what;
    }
}

}  // namespace
