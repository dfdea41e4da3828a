#pragma once
#include <string>

#include "common/Product.h"

// The maker's contact details: shown by the contact dialog and quoted in the
// transfer's failure advice. Kept here only, so both always agree.
// The support address must not contain the sales address (sales is matched first),
// and every value fits its control in the contact dialog.
namespace maker {
constexpr const char* kWebAddress = "www.halvex.example";
constexpr const char* kSalesEmail = "sales@halvex.example";
constexpr const char* kSupportEmail = "support@halvex.example";
constexpr const char* kPhone = "555-014-2700";
constexpr const char* kFax = "555-014-2701";
constexpr const char* kOfficeHours = "Mon-Fri 8 AM - 5 PM CST";
constexpr const char* kAddressLines[3] = {product::kCompany, "1200 Quarry Road, Suite 4", "Springfield, IL 62701"};
constexpr const char* kLegalNotice[2] = {"Copyright (C) 2019 Halvex Systems", "All rights reserved."};

// The lines that send a user with a failed update to the maker's support, as the
// transfer's failure boxes end with them (the terminal says them once a session).
inline std::string SupportContact()
{
    std::string text = std::string("If you continue to have problems, contact ") + product::kCompany + " for support.\n";
    for (const char* value : {kOfficeHours, kPhone, kSupportEmail, kWebAddress})
        text += std::string("     ") + value + "\n";
    return text;
}
}  // namespace maker
