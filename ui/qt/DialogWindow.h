#pragma once
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <functional>
#include <map>

#include "ui/DialogLayout.h"

class QAbstractButton;

// Dialog units to pixels, from the dialog font's average character size as
// Windows measures it: x * avgCharWidth / 4, y * charHeight / 8.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int X(int dialogUnits) const;
    int Y(int dialogUnits) const;
    QRect Rect(int x, int y, int width, int height) const;
    int AverageCharWidth() const { return m_avgCharWidth; }
    int CharHeight() const { return m_charHeight; }

private:
    int m_avgCharWidth = 0;
    int m_charHeight = 0;
};

// A static text whose font and text colour are decided just before it is drawn,
// the way a dialog answers WM_CTLCOLORSTATIC.
class StaticText : public QLabel {
public:
    StaticText(int controlId, QWidget* parent) : QLabel(parent), m_controlId(controlId) {}
    int ControlId() const { return m_controlId; }
    std::function<void(StaticText&)> beforePaint;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_controlId;
};

// A read-only address line. Once made a link it is drawn as one and reports left
// button presses; it takes no keyboard focus.
class LinkText : public QLabel {
public:
    LinkText(int controlId, QWidget* parent);
    int ControlId() const { return m_controlId; }
    void SetLink(bool link);
    bool IsLink() const { return m_isLink; }
    std::function<void(LinkText&)> pressed;  // left button press on a link
    std::function<void()> focused;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    int m_controlId;
    bool m_isLink = false;
};

// A fixed-size dialog built from one of the layout tables. Buttons report their
// id; Escape, Enter and the close box are routed to overridable hooks.
class DialogWindow : public QDialog {
public:
    explicit DialogWindow(const DialogTemplate& dialog, QWidget* parent = nullptr);

    QWidget* Item(int id) const;
    QAbstractButton* Button(int id) const;
    StaticText* Static(int id) const;
    const DialogUnits& Units() const { return m_units; }
    const QFont& DialogFont() const { return m_font; }
    // Gives the keyboard focus to the first tab stop, as a dialog does after its initialisation.
    void FocusFirstTabStop();

protected:
    virtual void OnButton(int id) = 0;
    virtual void OnEscape() = 0;     // Escape
    virtual void OnEnter() = 0;      // Enter or Return on anything but a default button
    virtual void OnCloseBox() = 0;   // the window's close box
    virtual void BeforeStaticPaint(StaticText&) {}
    virtual void OnLinkPressed(LinkText&) {}
    virtual void OnLinkFocused() {}

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QFont m_font;
    DialogUnits m_units;
    std::map<int, QWidget*> m_items;
    QWidget* m_firstTabStop = nullptr;
    bool m_hasDefaultButton = false;
};
