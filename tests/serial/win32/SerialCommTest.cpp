// The serial device map under Wine: values this test adds to
// HKLM\Hardware\DeviceMap\SERIALCOMM, read by the system's port source.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "serial/win32/SystemPortSource.h"
#include "tests/serial/DialogFixture.h"

namespace {

const char kMap[] = "Hardware\\DeviceMap\\SERIALCOMM";

// Adds values (named so that they sort in the order added) and removes them again.
class AddedValues {
public:
    AddedValues()
    {
        // Opens the key if it exists and creates it otherwise. KEY_SET_VALUE is enough to add and
        // delete values; on failure the handle stays null, which Ready() reports.
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMap, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &m_Key,
                        nullptr);
    }
    ~AddedValues()
    {
        // Only the values added here are deleted, because the key may hold others.
        for (const std::string& name : m_Names)
            RegDeleteValueA(m_Key, name.c_str());
        if (m_Key)
            RegCloseKey(m_Key);
    }
    AddedValues(const AddedValues&) = delete;
    AddedValues& operator=(const AddedValues&) = delete;

    bool Ready() const { return m_Key != nullptr; }
    // The size counts the terminating zero: "COM77" is stored as 6 bytes.
    void Text(const std::string& data) { Raw(REG_SZ, data.c_str(), DWORD(data.size() + 1)); }
    void Raw(DWORD type, const void* data, DWORD size)
    {
        // Starting at 10 keeps the numbers at two digits, so text order equals the order added for
        // up to 90 values; a 91st would be named 100 and sort before 11.
        const std::string name = "\\Device\\KV73Test" + std::to_string(10 + m_Names.size());
        RegSetValueExA(m_Key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
        m_Names.push_back(name);
    }

private:
    HKEY m_Key = nullptr;
    std::vector<std::string> m_Names;
};

// Stops at the first index the source refuses; the cap of 1000 ends the loop even if the source
// never does.
std::vector<std::string> Enumerate(IPortSource& source)
{
    std::vector<std::string> all;
    std::string data;
    for (uint32_t i = 0; i < 1000 && source.EnumValue(i, data); ++i)
        all.push_back(data);
    return all;
}

bool Has(const std::vector<std::string>& all, const std::string& data)
{
    return std::find(all.begin(), all.end(), data) != all.end();
}

}  // namespace

TEST(SerialComm, ValuesTheTestAddsAreListedUpToOneThatDoesNotFit)
{
    AddedValues values;
    ASSERT_TRUE(values.Ready());
    values.Text("COM77");
    values.Text("com78");
    values.Text("COM03");
    values.Raw(REG_BINARY, "COM80", 5);    // no terminating zero: read as far as the data goes
    values.Text(std::string(60, 'C'));     // too long for the 51-byte buffer: the scan ends here
    // Named with 15, right after the oversized value with 14, so a scan that ends there never
    // reaches it.
    values.Text("COM79");

    SystemPortSource source;
    ASSERT_TRUE(source.Open());
    const std::vector<std::string> all = Enumerate(source);
    source.Close();
    // Looks for single entries rather than comparing the whole list, as the map may hold ports of
    // the system's own.
    EXPECT_TRUE(Has(all, "COM77"));
    EXPECT_TRUE(Has(all, "com78"));
    EXPECT_TRUE(Has(all, "COM03"));
    EXPECT_TRUE(Has(all, "COM80"));
    EXPECT_FALSE(Has(all, "COM79"));
    std::string data;
    EXPECT_FALSE(source.EnumValue(0, data)) << "closed";
}

TEST(SerialComm, TheDialogsScanOffersTheAddedPorts)
{
    AddedValues values;
    ASSERT_TRUE(values.Ready());
    values.Text("COM77");
    values.Text("com78");
    values.Text("COM101");

    DialogFixture f;
    SystemPortSource source;
    // The dialog reads the real registry through this source, while the remaining services are the
    // fixture's.
    CVELT_UpdateDlg dlg(UpdateDlgServices{f.host, f.clock, f.settings, f.files, f.serial, source, f.peers}, 255);
    dlg.ScanSerialPorts();
    // The array counts from zero: COM77 is at index 76 and com78, in lower case, at 77.
    EXPECT_EQ(dlg.m_PortPresent[76], 1);
    EXPECT_EQ(dlg.m_PortPresent[77], 1);
    EXPECT_FALSE(dlg.m_hSerialCommKey);
    EXPECT_TRUE(f.host.boxes.empty());
    // Only membership in the 22 entries is checked, not the position, which other ports in the map
    // could shift.
    const std::vector<int32_t> table(dlg.m_ComPortTable, dlg.m_ComPortTable + 22);
    EXPECT_NE(std::find(table.begin(), table.end(), 77), table.end());
    EXPECT_NE(std::find(table.begin(), table.end(), 78), table.end());
}
