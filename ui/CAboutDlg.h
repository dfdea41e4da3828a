#pragma once
#include <string>

#include "ui/AboutDlgHost.h"

// A mouse event on one of the three address links.
struct LinkNotice {
    int controlId = 0;
    unsigned mouseMessage = 0;
    long first = 0;  // character range of the link text
    long last = 0;
};

// The contact dialog: version texts, the maker's contact details and three live
// links. Nothing survives from one opening to the next.
class CAboutDlg {
public:
    CAboutDlg(IAboutDlgHost& host, ILinkOpener& links) : m_Host(host), m_Links(links) {}

    int OnInitDialog();
    // Link notice handler; the result lets the control go on with the mouse message.
    int OnLink(const LinkNotice& notice);
    // An address control took the focus: hand it back to OK, so no caret shows.
    void OnLinkSetFocus();

    // What a click on a link with this text opens; empty when it names no address.
    static std::string LinkTarget(const std::string& linkText);

private:
    IAboutDlgHost& m_Host;
    ILinkOpener& m_Links;
};
