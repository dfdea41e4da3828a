#include "ui/qt/QtContactDialog.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <algorithm>

#include "ui/ControlIds.h"

QtContactDialog::QtContactDialog(QWidget* parent) : DialogWindow(kContactDialogLayout, parent) {}

void QtContactDialog::SetCaption(const std::string& text)
{
    setWindowTitle(QString::fromStdString(text));
}

void QtContactDialog::SetItemText(int id, const std::string& text)
{
    QWidget* item = Item(id);
    if (auto* link = dynamic_cast<LinkText*>(item)) {
        link->setText(QString::fromStdString(text));
        // Nothing lies to the right of an address: let it show whole in a wider font.
        link->resize(std::max(link->width(), link->sizeHint().width()), link->height());
    } else if (auto* label = qobject_cast<QLabel*>(item)) {
        label->setText(QString::fromStdString(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(item)) {
        button->setText(QString::fromStdString(text));
    }
}

WindowSize QtContactDialog::GetWindowSize()
{
    const QRect frame = frameGeometry();
    return {frame.width(), frame.height()};
}

WindowSize QtContactDialog::GetScreenSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return {screen->geometry().width(), screen->geometry().height()};
}

void QtContactDialog::MoveWindowTo(int left, int top)
{
    move(left, top);
    update();
}

void QtContactDialog::MakeLink(int id)
{
    if (auto* link = dynamic_cast<LinkText*>(Item(id)))
        link->SetLink(true);
}

std::string QtContactDialog::GetTextRange(int id, long first, long last)
{
    const auto* label = qobject_cast<QLabel*>(Item(id));
    if (!label)
        return std::string();
    const QString text = label->text();
    // A last position of -1 means the end of the text, as in a character range.
    const long end = last < 0 ? long(text.size()) : std::min<long>(last, text.size());
    const long start = std::max<long>(0, first);
    if (start >= end)
        return std::string();
    return text.mid(int(start), int(end - start)).toStdString();
}

void QtContactDialog::FocusOkButton()
{
    if (QWidget* ok = Item(ids::kOk))
        ok->setFocus(Qt::OtherFocusReason);
}

void QtContactDialog::OnButton(int id)
{
    if (id == ids::kOk)
        done(ids::kOk);
}

void QtContactDialog::OnEscape()
{
    done(ids::kDone);  // IDCANCEL
}

void QtContactDialog::OnEnter()
{
    done(ids::kOk);
}

void QtContactDialog::OnCloseBox()
{
    done(ids::kDone);
}

void QtContactDialog::OnLinkPressed(LinkText& link)
{
    if (!m_dialog || !link.IsLink())
        return;
    // The whole address is one link, so the notice's range is all of its text.
    m_dialog->OnLink({link.ControlId(), kMsgLButtonDown, 0, long(link.text().size())});
    // A press would leave the focus where it was; the address never keeps it.
    m_dialog->OnLinkSetFocus();
}

void QtContactDialog::OnLinkFocused()
{
    if (m_dialog)
        m_dialog->OnLinkSetFocus();
}

void DesktopLinkOpener::OpenLink(const std::string& target)
{
    // Whether a browser or mail program took it is not reported, as on Windows.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(target), QUrl::TolerantMode));
}

void RunContactDialog(ILinkOpener& links, QWidget* parent)
{
    QtContactDialog window(parent);
    CAboutDlg dialog(window, links);
    window.Attach(&dialog);
    if (dialog.OnInitDialog())
        window.FocusFirstTabStop();
    window.exec();
    window.Attach(nullptr);
}
