#include "app/CVELT_UpdateApp.h"

#include <climits>

#include "common/Product.h"

namespace {

// The C library's white space: space, tab, line feed, vertical tab, form feed, carriage return.
bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int CVELT_UpdateApp::InitInstance()
{
    m_Platform.InitCommonControls();
    m_Platform.InitRichEdit();  // the contact dialog's link controls need it
    m_Platform.SetRegistryKey(product::kCompany);

    const std::string programDir = m_Platform.GetProgramDir();
    const std::string tempDir = m_Platform.GetTempDir();

    CUpdateCommandLineInfo commandLine(*this);
    ParseCommandLine(m_Platform.GetArguments(), commandLine);

    m_Platform.RunUpdateDialog(*this, programDir, tempDir);
    return 0;  // no message loop follows: the program ends with the dialog
}

void CUpdateCommandLineInfo::ParseParam(const char* param, bool flag, bool /*last*/)
{
    // Only "/C<n>" or "-C<n>"; everything else, the platform's own switches included, is ignored.
    if (!flag || param == nullptr || param[0] != 'C')
        return;
    const int port = ParseCInt(param + 1);
    if (port >= kFirstComPort && port <= kLastComPort)
        m_App.m_CommandLinePort = static_cast<uint8_t>(port);
}

void ParseCommandLine(const std::vector<std::string>& arguments, CUpdateCommandLineInfo& info)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        const char* param = arguments[i].c_str();
        bool flag = false;
        if (param[0] == '-' || param[0] == '/') {
            flag = true;
            ++param;
        }
        info.ParseParam(param, flag, i + 1 == arguments.size());
    }
}

int ParseCInt(const char* text)
{
    // atoi's reading, with out-of-range values held at the int limits as the
    // Windows C runtime does, so a huge number can never wrap into range.
    const char* p = text;
    while (IsCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value <= static_cast<long long>(INT_MAX) + 1)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

std::string ProgramDirFromCommandLine(const std::string& commandLine)
{
    std::string token;
    if (!commandLine.empty() && commandLine[0] == '"') {
        size_t start = 1;
        while (start < commandLine.size() && IsCSpace(commandLine[start]))
            ++start;
        const size_t close = commandLine.find('"', start);
        if (close != std::string::npos)
            token = commandLine.substr(start, close - start);
    } else {
        token = commandLine.substr(0, commandLine.find(' '));  // tabs do not end it
    }
    const size_t lastBackslash = token.rfind('\\');
    if (lastBackslash == std::string::npos)
        return std::string();
    return token.substr(0, lastBackslash + 1);
}
