// The small window in which the user picks one of several ZQ queues, by the
// queue's name and the printer's serial number, when the printer utility is
// opened from the applications menu instead of for a queue.
#pragma once

#include <QDialog>
#include <cstddef>
#include <optional>
#include <vector>

#include "UtilityLauncher.h"

class QListWidget;

class QueueChooser : public QDialog {
    Q_OBJECT

public:
    explicit QueueChooser(const std::vector<launcher::ZQQueue>& queues, QWidget* parent = nullptr);

    // The position in `queues` of the one chosen; none unless the window was
    // closed with "Show Status" (or a double click) on a queue.
    std::optional<std::size_t> Chosen() const;

    QListWidget* List() const { return list_; }

private:
    QListWidget* list_;
};
