/*
 * Fills the contact dialog and turns clicks on its three addresses into mail or browser targets.
 * OnInitDialog places the window, writes the texts and makes each address control a link. A later
 * click reaches OnLink, which reads the clicked text back through m_Host, has LinkTarget classify
 * it and hands the result to m_Links. No state is kept between these calls, so the address text
 * itself decides what opens.
 */
#include "ui/CAboutDlg.h"

#include "common/Product.h"
#include "ui/ControlIds.h"
#include "ui/MakerContact.h"
#include "ui/WindowPlacement.h"

namespace {

constexpr const char* kMailSubject = "?Subject=Firmware Update Program";

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Tries a match at each position of text, in a form the compiler can evaluate for the assertions
// below. An empty text yields false even for an empty part, unlike Contains.
constexpr bool ConstContains(const char* text, const char* part)
{
    for (; *text; ++text) {
        const char* a = text;
        const char* b = part;
        // Cannot run past the end of text: its terminator differs from the non-zero *b and stops
        // the comparison.
        while (*b && *a == *b) {
            ++a;
            ++b;
        }
        if (!*b)
            return true;
    }
    return false;
}

// Links are told apart by the address their text contains, sales first.
static_assert(!ConstContains(maker::kSupportEmail, maker::kSalesEmail),
              "the support address must not contain the sales address");
// LinkTarget tests the web address last, so an e-mail address inside it would turn a web click
// into a mail.
static_assert(!ConstContains(maker::kWebAddress, maker::kSalesEmail) &&
                  !ConstContains(maker::kWebAddress, maker::kSupportEmail),
              "the web address must not contain an e-mail address");

std::string AddressText()
{
    return std::string(maker::kAddressLines[0]) + "\n" + maker::kAddressLines[1] + "\n" + maker::kAddressLines[2];
}

}  // namespace

int CAboutDlg::OnInitDialog()
{
    const WindowPosition at = TopQuarterPosition(m_Host.GetWindowSize(), m_Host.GetScreenSize());
    m_Host.MoveWindowTo(at.left, at.top);

    m_Host.SetCaption(product::AboutCaption());
    m_Host.SetItemText(ids::about::kTitle, product::ProgramTitle());
    m_Host.SetItemText(ids::about::kVersion, std::string("Version ") + product::kVersion);
    m_Host.SetItemText(ids::about::kRelease, std::string("Released ") + product::kReleaseDate);
    m_Host.SetItemText(ids::about::kLegal1, maker::kLegalNotice[0]);
    m_Host.SetItemText(ids::about::kPurpose,
                       "This update utility can only be used to\n"
                       "update the firmware in Tarnel Bases\n"
                       "that contain the KV7.3 Radio Module.");

    m_Host.SetItemText(ids::about::kPhone, maker::kPhone);
    m_Host.SetItemText(ids::about::kFax, maker::kFax);
    m_Host.SetItemText(ids::about::kHours, maker::kOfficeHours);
    m_Host.SetItemText(ids::about::kAddress, AddressText());

    const struct {
        int id;
        const char* address;
    } links[] = {
        {ids::about::kWebLink, maker::kWebAddress},
        {ids::about::kSalesLink, maker::kSalesEmail},
        {ids::about::kSupportLink, maker::kSupportEmail},
    };
    for (const auto& link : links) {
        // The text must be in place first, because MakeLink formats only what the control
        // currently holds.
        m_Host.SetItemText(link.id, link.address);
        m_Host.MakeLink(link.id);
    }
    return 1;
}

// The target is built from the constants, so extra characters around the address in linkText are
// dropped. Unrecognised text gives an empty string, which OnLink does not open.
std::string CAboutDlg::LinkTarget(const std::string& linkText)
{
    // Sales first: the support address never contains it (see MakerContact.h).
    if (Contains(linkText, maker::kSalesEmail))
        return std::string("mailto:") + maker::kSalesEmail + kMailSubject;
    if (Contains(linkText, maker::kSupportEmail))
        return std::string("mailto:") + maker::kSupportEmail + kMailSubject;
    if (Contains(linkText, maker::kWebAddress))
        return std::string("http://") + maker::kWebAddress;
    return std::string();
}

int CAboutDlg::OnLink(const LinkNotice& notice)
{
    if (notice.mouseMessage == kMsgLButtonDown) {
        const std::string target = LinkTarget(m_Host.GetTextRange(notice.controlId, notice.first, notice.last));
        if (!target.empty())
            m_Links.OpenLink(target);
    }
    return 0;
}

void CAboutDlg::OnLinkSetFocus()
{
    m_Host.FocusOkButton();
}
