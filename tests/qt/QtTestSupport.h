#pragma once
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

// Runs Qt's event loop until `done` holds or `timeoutMs` have passed.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Answers every message box that opens while it lives, and keeps what each said.
class MessageBoxCloser {
public:
    struct Seen {
        std::string caption;
        std::string text;
        QMessageBox::Icon icon;
    };

    MessageBoxCloser()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
            if (onBox)
                onBox(seen.back());
            box->accept();
        });
        m_poll.start(10);
    }

    std::vector<Seen> seen;
    std::function<void(const Seen&)> onBox;  // runs inside the box's modal loop

private:
    QTimer m_poll;
};
