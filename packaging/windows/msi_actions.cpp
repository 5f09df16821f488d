// The Windows Installer package's own custom action (msi-actions.dll, in its
// Binary table): before anything is changed, wait for a running launcher to
// end, as the NSIS setup program does.
//
// The self-update starts the package as its last act and ends the launcher
// right after, so the usual wait is short. A launcher that stays open holds
// orrimba.exe in use: the user is asked to close it (Retry / Cancel); a silent
// install or uninstall, which can ask nobody, gives up and leaves the installed
// copy as it was.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

namespace {

// Thai first, then the English for administrators, like the package's other messages.
constexpr wchar_t still_running[] =
    L"Pelarong ยังเปิดอยู่ ปิด Pelarong ก่อน แล้วลองอีกครั้ง\r\n\r\n"
    L"Pelarong is still running. Close Pelarong, then try again.";

// How long a launcher that is ending gets before the user is asked.
constexpr int wait_steps = 100;
constexpr DWORD wait_step_ms = 100;

class Record {
public:
    explicit Record(unsigned fields) : handle_(MsiCreateRecord(fields)) {}
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() {
        if (handle_ != 0) MsiCloseHandle(handle_);
    }
    MSIHANDLE get() const { return handle_; }

private:
    MSIHANDLE handle_;
};

// Plain buffers, no C++ library: the action stays a few kilobytes of the package.
constexpr DWORD name_capacity = 128;

// False when the package names no such property, or too long a value for a mutex's name.

bool property(MSIHANDLE install, const wchar_t* name, wchar_t (&value)[name_capacity]) {
    DWORD size = name_capacity;
    return MsiGetPropertyW(install, name, value, &size) == ERROR_SUCCESS && size > 0;
}

// Hands `text` to the installer as a message of `type`: a line of its log, or a question for
// the user, whose answer (IDRETRY...) comes back; 0 when nobody can be asked.
int say(MSIHANDLE install, INSTALLMESSAGE type, const wchar_t* text) {
    Record record(0);
    MsiRecordSetStringW(record.get(), 0, text);
    return MsiProcessMessage(install, type, record.get());
}

// The launcher holds the mutex for as long as it runs. A launcher started elevated
// holds one that this (normal) process may not open: that still means it runs.
bool launcher_runs(const wchar_t* mutex) {
    HANDLE handle = OpenMutexW(SYNCHRONIZE, FALSE, mutex);
    if (handle != nullptr) {
        CloseHandle(handle);
        return true;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

bool ended_within_the_wait(const wchar_t* mutex) {
    for (int step = 0; step < wait_steps; ++step) {
        if (!launcher_runs(mutex)) return true;
        Sleep(wait_step_ms);
    }
    return !launcher_runs(mutex);
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall WaitForLauncher(MSIHANDLE install) {
    wchar_t mutex[name_capacity] = {};
    if (!property(install, L"PELARONG_RUNNING_MUTEX", mutex)) {
        say(install, INSTALLMESSAGE_INFO,
            L"WaitForLauncher: the package names no PELARONG_RUNNING_MUTEX");
        return ERROR_INSTALL_FAILURE;
    }
    for (;;) {
        if (ended_within_the_wait(mutex)) return ERROR_SUCCESS;
        say(install, INSTALLMESSAGE_INFO, L"WaitForLauncher: Pelarong is still running");
        const int answer = say(
            install,
            static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_RETRYCANCEL | MB_ICONEXCLAMATION),
            still_running);
        if (answer == IDRETRY) continue;
        // Cancelled by the user, or nobody to ask: the installed copy stays as it is.
        return answer == IDCANCEL ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_FAILURE;
    }
}
