/*
 * Shows the queues as rows in their given order, so a row's number is the queue's position in the
 * vector; after exec, Chosen turns the current row back into that position.
 */
#include "QueueChooser.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

QueueChooser::QueueChooser(const std::vector<launcher::ZQQueue>& queues, QWidget* parent)
    : QDialog(parent), list_(new QListWidget(this)) {
    setWindowTitle(tr("ZQ Printer Status"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Several ZQ printers are set up. Show the status of:"), this));
    for (const auto& queue : queues) {
        list_->addItem(tr("%1 (serial number %2)")
                           .arg(QString::fromStdString(queue.name), QString::fromStdString(queue.serial)));
    }
    // The first queue is preselected, so "Show Status" without a click opens it; with no queues
    // the row stays -1.
    list_->setCurrentRow(0);
    layout->addWidget(list_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Show Status"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A double click or Enter makes that row current before accepting, so Chosen reports the
    // activated queue.
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        list_->setCurrentItem(item);
        accept();
    });
}

std::optional<std::size_t> QueueChooser::Chosen() const {
    const int row = list_->currentRow();
    // Checking the row catches an empty list, where the current row is -1 even after an accept.
    if (result() != QDialog::Accepted || row < 0) return std::nullopt;
    return static_cast<std::size_t>(row);
}
