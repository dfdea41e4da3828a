/*
 * Serves two setup commands: one prints a udev rule for the USB adapter behind a port, the other
 * prints the findings of a system check. The rule command turns its argument into a port number,
 * looks that number up in the port list and builds the text once the adapter's ids and serial
 * number have passed its checks. The rule goes to Out and refusals go to Err, so piped output
 * holds nothing but the rule.
 */
#include "ui/terminal/SetupCommands.h"

#include "serial/ComPorts.h"

namespace {

// The serial number as a name udev may make a link of: letters, digits, '.', '-'
// and '_' kept, anything else '_' (as udev's own ID_SERIAL_SHORT).
std::string LinkSafe(const std::string& serial)
{
    std::string safe = serial;
    // Works byte by byte and keeps the length: "AB 12/3" becomes "AB_12_3". Replacing '/' also
    // matters because the result becomes part of a file path.
    for (char& c : safe) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain)
            c = '_';
    }
    return safe;
}

// A value a rule can match as it is: printable, no quote and no backslash.
bool RuleSafe(const std::string& value)
{
    // Bytes above 0x7F fail whether char is signed or not: they are either negative, so below
    // 0x20, or above 0x7E.
    for (char c : value)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
            return false;
    return !value.empty();
}

}  // namespace

// Puts the ids and serial number between quotes without escaping, so the caller must have passed
// them through RuleSafe. The match uses the serial number exactly as the adapter reports it; the
// file name and link use its LinkSafe form.
std::string UdevRuleText(const UsbFacts& usb, const std::string& port, const std::string& device)
{
    const std::string file = "/etc/udev/rules.d/70-kv73-base-" + LinkSafe(usb.serial) + ".rules";
    std::string words = usb.manufacturer;
    if (!usb.product.empty())
        words += (words.empty() ? "" : " ") + usb.product;
    return "# The USB serial adapter on " + port + " (" + device + "): " + usb.vendorId + ":" + usb.productId +
           (words.empty() ? "" : " " + words) + ", serial number " + usb.serial +
           ".\n"
           "# Lets the user at the computer and the group dialout use it, keeps ModemManager away from it\n"
           "# and adds the stable name /dev/kv73-base-" + LinkSafe(usb.serial) +
           ". Install it as root, then plug the adapter in again:\n"
           "#   kv73-flash udev-rule --port " + port + " | sudo tee " + file +
           "\n"
           "#   sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=tty\n"
           "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + usb.vendorId + "\", ATTRS{idProduct}==\"" + usb.productId +
           "\", ATTRS{serial}==\"" + usb.serial +
           "\", TAG+=\"uaccess\", GROUP=\"dialout\", MODE=\"0660\", ENV{ID_MM_DEVICE_IGNORE}=\"1\", "
           "SYMLINK+=\"kv73-base-" + LinkSafe(usb.serial) + "\"\n";
}

int PrintUdevRule(ITerminalSystem& system, IConsole& console, const PortArgument& argument)
{
    int number = argument.number;
    // Zero means the argument names a device or a USB serial number, which still has to be
    // resolved; any other number is used as given.
    if (number == 0) {
        const PortLookup found = system.FindPort(argument.device, argument.usbSerial);
        if (found.port == 0) {
            console.Err((found.missing ? argument.text + ": The port was not found among the serial ports." : found.error) +
                        "\n");
            return found.missing ? exitcode::kFailed : exitcode::kUsage;
        }
        number = found.port;
    }
    // Messages name the port as the user gave it, while the rule text below gets the COM name of
    // the resolved number.
    const std::string name = argument.number != 0 ? ComPortName(number) : argument.text;
    for (const PortListing& port : system.ListPorts()) {
        if (port.port != number)
            continue;
        const UsbFacts& usb = port.usb;
        const std::string device = port.device.empty() ? std::string("-") : port.device;
        if (usb.vendorId.empty() || usb.productId.empty()) {
            console.Err(name + " (" + device +
                        ") has no USB identity the system knows: it is not a USB serial adapter, or sysfs does not "
                        "show one. A udev rule is made for a USB adapter only.\n");
            return exitcode::kUsage;
        }
        if (usb.serial.empty()) {
            console.Err(name + " (" + device + ") is a USB adapter " + usb.vendorId + ":" + usb.productId +
                        " without a serial number: a rule for it would match every adapter of its kind. Use one "
                        "with a serial number, or write the rule by hand.\n");
            return exitcode::kUsage;
        }
        if (!RuleSafe(usb.vendorId) || !RuleSafe(usb.productId) || !RuleSafe(usb.serial)) {
            console.Err(name + " (" + device +
                        "): the adapter's ids or serial number hold characters a udev rule cannot match as they "
                        "are. Write the rule by hand.\n");
            return exitcode::kUsage;
        }
        console.Out(UdevRuleText(usb, ComPortName(number), device));
        return exitcode::kUpdated;
    }
    // Reached when no listed port has the number, for instance one given directly for a port that
    // does not exist.
    console.Err(name + ": The port was not found among the serial ports. The list command shows the ports found.\n");
    return exitcode::kFailed;
}

int RunDoctor(ITerminalSystem& system, IConsole& console)
{
    const std::vector<CheckupFinding> findings = system.Checkup();
    if (findings.empty()) {
        console.Out("Nothing to check on this system.\n");
        return exitcode::kUpdated;
    }
    bool problems = false;
    for (const CheckupFinding& finding : findings) {
        // One problem settles the result, and later good findings do not clear it; the loop still
        // goes on, so each finding is printed.
        problems = problems || finding.problem;
        // Both labels are nine characters wide, the same as the indent of the fix line, so the
        // texts line up.
        std::string text = (finding.problem ? "problem  " : "ok       ") + finding.what + "\n";
        if (!finding.fix.empty())
            text += "         fix: " + finding.fix + "\n";
        console.Out(text);
    }
    return problems ? exitcode::kFailed : exitcode::kUpdated;
}
