// kv73-ui-driver: drives a running dialog program from outside, for the
// end-to-end tests. One command per run; results go to standard output and the
// exit code (0 success, 1 failure or time-out, 2 usage).
//
//   wait TITLE [ms]                 waits for a visible top-level window with this title
//   gone TITLE [ms]                 waits until no window has this title
//   text TITLE ID                   prints the text of control ID
//   state TITLE ID                  prints "enabled=E visible=V checked=C"
//   focus TITLE                     prints the id of the control that has the keyboard focus
//   click TITLE ID                  clicks button ID (BM_CLICK, posted: a click may open a modal box)
//   command TITLE ID                posts WM_COMMAND ID to the window (Escape is command 2)
//   syscommand TITLE ID             posts WM_SYSCOMMAND ID to the window
//   waittext TITLE ID TEXT [ms]     waits until control ID shows exactly TEXT
//   box CAPTION [ms]                waits for a message box with this caption, prints its text
//   dismiss CAPTION [ms]            waits for a message box with this caption and presses its OK
//   close TITLE                     posts WM_CLOSE to the window
//   endsession TITLE [ID PREFIX [ms]]  plays a log-off: sends WM_QUERYENDSESSION, prints the
//                                   answer (1 agreed, 0 refused), then sends WM_ENDSESSION; with
//                                   ID and PREFIX, first waits until control ID shows a text that
//                                   begins with PREFIX, and says that text on stderr
//
// TITLE and CAPTION are matched exactly. "\n" in TEXT stands for a line feed.
// Commands separated by "--" run one after the other in this one process, up to
// the first that fails: a state that lasts less than a wine start-up (a page of a
// transfer) can be acted on right after the command that led to it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kDefaultWaitMs = 15000;
constexpr DWORD kPollMs = 50;

struct Search {
    const char* title;
    bool messageBoxOnly;
    HWND found;
};

bool IsMessageBox(HWND window)
{
    char className[64] = {};
    GetClassNameA(window, className, sizeof className);
    // A message box is a dialog whose text sits in the static with id 0xFFFF.
    return std::strcmp(className, "#32770") == 0 && GetDlgItem(window, 0xFFFF) != nullptr;
}

std::string TextOf(HWND window)
{
    char buffer[4096] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                             5000, &copied))
        return std::string();
    return std::string(buffer, copied < sizeof buffer ? copied : sizeof buffer - 1);
}

BOOL CALLBACK Visit(HWND window, LPARAM lParam)
{
    Search& search = *reinterpret_cast<Search*>(lParam);
    if (!IsWindowVisible(window))
        return TRUE;
    if (search.messageBoxOnly && !IsMessageBox(window))
        return TRUE;
    if (TextOf(window) == search.title) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

HWND Find(const char* title, bool messageBoxOnly)
{
    Search search{title, messageBoxOnly, nullptr};
    EnumWindows(&Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitFor(const char* title, bool messageBoxOnly, DWORD waitMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND window = Find(title, messageBoxOnly))
            return window;
        if (GetTickCount() - start >= waitMs)
            return nullptr;
        Sleep(kPollMs);
    }
}

std::string Unescape(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            out += '\n';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

int Fail(const char* what, const char* name)
{
    std::fprintf(stderr, "kv73-ui-driver: %s: %s\n", what, name);
    return 1;
}

HWND Control(HWND window, const char* id)
{
    return GetDlgItem(window, std::atoi(id));
}

DWORD WaitArg(int argc, char** argv, int index)
{
    return argc > index ? static_cast<DWORD>(std::strtoul(argv[index], nullptr, 10)) : kDefaultWaitMs;
}

// Waits until `control` shows exactly `expected` (with `prefix`, a text that
// begins with it), which it returns; on a time-out says what it shows.
bool WaitText(HWND control, int id, const std::string& expected, DWORD waitMs, bool prefix, std::string* shown = nullptr)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const std::string text = TextOf(control);
        if (prefix ? text.compare(0, expected.size(), expected) == 0 : text == expected) {
            if (shown)
                *shown = text;
            return true;
        }
        if (GetTickCount() - start >= waitMs) {
            std::fprintf(stderr, "kv73-ui-driver: control %d shows \"%s\"\n", id, text.c_str());
            return false;
        }
        Sleep(kPollMs);
    }
}

int Usage()
{
    std::fprintf(stderr, "usage: kv73-ui-driver wait|gone|text|state|focus|click|command|syscommand|waittext|box|"
                         "dismiss|close|endsession ... [-- COMMAND ...]\n");
    return 2;
}

int Run(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    const char* name = argv[2];

    if (command == "wait")
        return WaitFor(name, false, WaitArg(argc, argv, 3)) ? 0 : Fail("no window", name);
    if (command == "gone") {
        const DWORD start = GetTickCount();
        const DWORD waitMs = WaitArg(argc, argv, 3);
        while (Find(name, false)) {
            if (GetTickCount() - start >= waitMs)
                return Fail("window still there", name);
            Sleep(kPollMs);
        }
        return 0;
    }
    if (command == "box" || command == "dismiss") {
        HWND box = WaitFor(name, true, WaitArg(argc, argv, 3));
        if (!box)
            return Fail("no message box", name);
        if (command == "box") {
            std::printf("%s\n", TextOf(GetDlgItem(box, 0xFFFF)).c_str());
            return 0;
        }
        // OK is IDOK, or IDCANCEL in a box that has only an OK button.
        const int okId = GetDlgItem(box, IDOK) ? IDOK : IDCANCEL;
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(okId, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, okId)));
        const DWORD start = GetTickCount();
        while (IsWindow(box)) {
            if (GetTickCount() - start >= kDefaultWaitMs)
                return Fail("message box stays open", name);
            Sleep(kPollMs);
        }
        return 0;
    }

    HWND window = Find(name, false);
    if (!window)
        return Fail("no window", name);

    if (command == "close") {
        PostMessageA(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (command == "endsession") {
        if (argc >= 5) {
            HWND control = Control(window, argv[3]);
            if (!control)
                return Fail("no control", argv[3]);
            std::string shown;
            if (!WaitText(control, std::atoi(argv[3]), Unescape(argv[4]), WaitArg(argc, argv, 5), true, &shown))
                return 1;
            std::fprintf(stderr, "kv73-ui-driver: asked while control %s showed \"%s\"\n", argv[3], shown.c_str());
        }
        // A log-off as the system runs it: the query, its answer (printed), then the
        // end itself, which takes place only when the program agreed.
        DWORD_PTR agreed = 0;
        if (!SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, kDefaultWaitMs, &agreed))
            return Fail("no answer to WM_QUERYENDSESSION", name);
        std::printf("%d\n", agreed ? 1 : 0);
        SendMessageTimeoutA(window, WM_ENDSESSION, agreed ? TRUE : FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, kDefaultWaitMs,
                            nullptr);
        return 0;
    }
    if (command == "focus") {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || !info.hwndFocus)
            return Fail("no focus", name);
        std::printf("%d\n", GetDlgCtrlID(info.hwndFocus));
        return 0;
    }
    if (argc < 4)
        return Usage();
    const int id = std::atoi(argv[3]);
    if (command == "command") {
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
        return 0;
    }
    if (command == "syscommand") {
        PostMessageA(window, WM_SYSCOMMAND, static_cast<WPARAM>(id), 0);
        return 0;
    }
    HWND control = Control(window, argv[3]);
    if (!control)
        return Fail("no control", argv[3]);
    if (command == "text") {
        std::printf("%s\n", TextOf(control).c_str());
        return 0;
    }
    if (command == "state") {
        const LRESULT checked = SendMessageA(control, BM_GETCHECK, 0, 0);
        std::printf("enabled=%d visible=%d checked=%d\n", IsWindowEnabled(control) ? 1 : 0,
                    IsWindowVisible(control) ? 1 : 0, checked == BST_CHECKED ? 1 : 0);
        return 0;
    }
    if (command == "click") {
        PostMessageA(control, BM_CLICK, 0, 0);
        return 0;
    }
    if (command == "waittext") {
        if (argc < 5)
            return Usage();
        return WaitText(control, id, Unescape(argv[4]), WaitArg(argc, argv, 5), false) ? 0 : 1;
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv)
{
    // Texts go out byte for byte: no CR added before line feeds.
    _setmode(_fileno(stdout), _O_BINARY);
    int first = 1;
    for (int i = 1; i <= argc; ++i) {
        if (i < argc && std::strcmp(argv[i], "--") != 0)
            continue;
        std::vector<char*> command{argv[0]};
        command.insert(command.end(), argv + first, argv + i);
        command.push_back(nullptr);
        if (const int status = Run(int(command.size()) - 1, command.data()))
            return status;
        std::fflush(stdout);
        first = i + 1;
    }
    return 0;
}
