#include "platform/win32/single_instance.hpp"

#include <shellapi.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include "instance/hand_off_target.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::platform::win32 {
namespace {

constexpr std::string_view mutex_suffix = "-sim";
constexpr std::string_view class_suffix = "-sic";
constexpr std::string_view title_suffix = "-siw";

HINSTANCE this_module() { return GetModuleHandleW(nullptr); }

struct LocalFreer {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// The mutex this process created and owns: released on the thread that took
// it (the main thread), then closed, so that the name disappears with the
// last handle.
struct OwnedMutexReleaser {
    void operator()(HANDLE mutex) const noexcept {
        if (mutex == nullptr) return;
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
};
using OwnedMutex = std::unique_ptr<std::remove_pointer_t<HANDLE>, OwnedMutexReleaser>;

// A window class this code registered; unregistered once its window is gone.
class ClassRegistration {
public:
    ClassRegistration() = default;
    explicit ClassRegistration(std::wstring name) : name_(std::move(name)) {}
    ClassRegistration(ClassRegistration&& other) noexcept
        : name_(std::exchange(other.name_, std::wstring{})) {}
    ClassRegistration& operator=(ClassRegistration&& other) noexcept {
        if (this != &other) {
            unregister();
            name_ = std::exchange(other.name_, std::wstring{});
        }
        return *this;
    }
    ~ClassRegistration() { unregister(); }

private:
    void unregister() noexcept {
        if (!name_.empty()) UnregisterClassW(name_.c_str(), this_module());
        name_.clear();
    }

    std::wstring name_;
};

class Win32InstanceGuard final : public InstanceGuard {
public:
    explicit Win32InstanceGuard(OwnedMutex mutex) : mutex_(std::move(mutex)) {}

    Win32InstanceGuard(const Win32InstanceGuard&) = delete;
    Win32InstanceGuard& operator=(const Win32InstanceGuard&) = delete;

    // Window first, mutex last: while the mutex exists no other launch can
    // become the first instance, so two windows of this class and title never
    // exist at once.
    ~Win32InstanceGuard() override {
        if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
        window_.reset();
        registration_ = {};
        mutex_.reset();
    }

    void create_window(const InstanceNames& names) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &Win32InstanceGuard::window_procedure;
        window_class.hInstance = this_module();
        window_class.lpszClassName = names.window_class.c_str();
        if (RegisterClassExW(&window_class) == 0) return;
        ClassRegistration registration{names.window_class};
        // A top-level window, never shown: FindWindowW does not see
        // message-only (HWND_MESSAGE) windows. The tool-window style keeps it
        // off the taskbar and Alt+Tab should anything ever show it.
        HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, names.window_class.c_str(),
                                      names.window_title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                                      nullptr, this_module(), this);
        if (window == nullptr) return;
        // A launch at a lower integrity level than this instance (a normal launch while this
        // one runs elevated) may still send the launch message; nothing else gets through.
        ChangeWindowMessageFilterEx(window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
        window_.reset(window);
        registration_ = std::move(registration);
    }

    void set_launch_handler(LaunchHandler handler) override {
        handler_ = std::move(handler);
        deliver_pending();
    }

private:
    // Runs on the main thread, inside its message loop.
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* guard =
            reinterpret_cast<Win32InstanceGuard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
            case WM_COPYDATA:
                // Any process may send this, with any lParam.
                if (guard == nullptr || lparam == 0) return FALSE;
                return guard->receive(*reinterpret_cast<const COPYDATASTRUCT*>(lparam)) ? TRUE
                                                                                        : FALSE;
            case WM_CLOSE:
                // A polite taskkill closes every top-level window of the
                // process. This one lives until the process ends; the
                // application's own windows decide when that is.
                return 0;
            case WM_NCDESTROY:
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                break;
            default:
                break;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // True when the message was a launch and was taken (delivered or queued).
    bool receive(const COPYDATASTRUCT& message) noexcept {
        try {
            // Compared as the full ULONG_PTR: a code that only matches in its
            // low 32 bits is someone else's message.
            if (message.dwData != instance::launch_message_type &&
                message.dwData != instance::legacy_launch_message_type) {
                return false;
            }
            if (message.cbData > instance::max_launch_data_size) return false;
            const std::string_view data =
                message.cbData == 0 || message.lpData == nullptr
                    ? std::string_view{}
                    : std::string_view{static_cast<const char*>(message.lpData), message.cbData};
            auto launch = instance::decode_launch(static_cast<std::uint32_t>(message.dwData), data);
            if (!launch) return false;
            pending_.push_back(std::move(*launch));
            deliver_pending();
            return true;
        } catch (...) {
            // Out of memory: the launch is lost; the sender's wait ends.
            return false;
        }
    }

    // One launch at a time, in arrival order: a handler that runs a modal loop
    // (a dialog) lets further launches in, and those wait here until it returns.
    void deliver_pending() {
        if (delivering_) return;
        delivering_ = true;
        while (handler_ && !pending_.empty()) {
            auto launch = std::move(pending_.front());
            pending_.pop_front();
            // A copy, so that a handler that sets a new handler does not
            // destroy itself while it runs.
            const LaunchHandler handler = handler_;
            try {
                handler(std::move(launch));
            } catch (...) {
                // Counted as handled; the launches behind it still go through.
            }
        }
        delivering_ = false;
    }

    OwnedMutex mutex_;
    ClassRegistration registration_;
    UniqueWindow window_;
    LaunchHandler handler_;
    std::deque<instance::ForwardedLaunch> pending_;
    bool delivering_ = false;
};

struct TokenFacts {
    std::vector<BYTE> user;  // the user's SID
    std::optional<std::uint32_t> integrity_rid;
};

std::optional<std::vector<BYTE>> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) return std::nullopt;
    return buffer;
}

std::optional<TokenFacts> token_facts(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    const UniqueHandle token{raw};
    const auto user = token_information(token.get(), TokenUser);
    if (!user) return std::nullopt;
    PSID sid = reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid;
    if (!IsValidSid(sid)) return std::nullopt;
    TokenFacts facts;
    const auto* first = static_cast<const BYTE*>(sid);
    facts.user.assign(first, first + GetLengthSid(sid));
    if (const auto label = token_information(token.get(), TokenIntegrityLevel)) {
        PSID level = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label->data())->Label.Sid;
        if (IsValidSid(level) && *GetSidSubAuthorityCount(level) > 0) {
            facts.integrity_rid = *GetSidSubAuthority(level, *GetSidSubAuthorityCount(level) - 1u);
        }
    }
    return facts;
}

std::wstring process_image(HANDLE process) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
            path.resize(size);
            return path;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        path.resize(path.size() * 2);
    }
    return {};
}

// What this process is: the rule compares every candidate with it.
struct Self {
    std::optional<TokenFacts> token = token_facts(GetCurrentProcess());
    std::string image = narrow(process_image(GetCurrentProcess()));
};

bool owner_qualifies(HWND window, const Self& self) {
    DWORD process_id = 0;
    if (GetWindowThreadProcessId(window, &process_id) == 0 || process_id == 0) return false;
    const UniqueHandle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id)};
    if (!process) return false;
    instance::WindowOwner owner;
    const auto facts = token_facts(process.get());
    if (facts && self.token) owner.same_user = facts->user == self.token->user;
    if (facts) owner.integrity_rid = facts->integrity_rid;
    const std::string image = narrow(process_image(process.get()));
    owner.image_path = image;
    // Without its own level (a system with no integrity levels), this process asks nothing
    // more of the other than that it has one.
    const std::uint32_t own_level =
        self.token && self.token->integrity_rid ? *self.token->integrity_rid : 0;
    return instance::may_receive_launch(owner, own_level, self.image);
}

// The first window of the guard's class and title whose process may receive the launch. Any
// program can make a window of that class and title: those are passed over.
HWND find_window(const InstanceNames& names, const HandOffTiming& timing) {
    const Self self;
    for (int attempt = 0; attempt < timing.attempts; ++attempt) {
        if (attempt > 0) Sleep(static_cast<DWORD>(timing.retry_interval.count()));
        HWND window = nullptr;
        while ((window = FindWindowExW(nullptr, window, names.window_class.c_str(),
                                       names.window_title.c_str())) != nullptr) {
            if (owner_qualifies(window, self)) return window;
        }
    }
    return nullptr;
}

HandOffResult hand_off(const InstanceNames& names, const std::vector<std::string>& arguments,
                       std::string_view working_directory, const HandOffTiming& timing) {
    HWND window = find_window(names, timing);
    if (window == nullptr) return HandOffResult::no_instance;

    // The running instance brings its main window forward; Windows lets it
    // only when the foreground process (this one, just started) allows it.
    DWORD process_id = 0;
    if (GetWindowThreadProcessId(window, &process_id) != 0) AllowSetForegroundWindow(process_id);

    const auto data = instance::encode_launch_data(working_directory, arguments);
    // The running instance would drop it unread; spare it the bytes.
    if (data.size() > instance::max_launch_data_size) return HandOffResult::dropped;

    COPYDATASTRUCT message{};
    message.dwData = instance::launch_message_type;
    message.cbData = static_cast<DWORD>(data.size());
    message.lpData = const_cast<char*>(data.data());
    // SMTO_NORMAL rather than SMTO_ABORTIFHUNG: an instance still starting
    // (or showing a dialog) may not pump for a few seconds, and the launch
    // should still arrive within the timeout.
    DWORD_PTR answer = FALSE;
    const LRESULT sent =
        SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message), SMTO_NORMAL,
                            static_cast<UINT>(timing.answer_timeout.count()), &answer);
    if (sent == 0) {
        return GetLastError() == ERROR_TIMEOUT ? HandOffResult::timed_out : HandOffResult::dropped;
    }
    return answer == TRUE ? HandOffResult::delivered : HandOffResult::dropped;
}

}  // namespace

InstanceNames instance_names(std::string_view identifier) {
    const auto with = [identifier](std::string_view suffix) {
        std::string name{identifier};
        name.append(suffix);
        return widen(name);
    };
    return {with(mutex_suffix), with(class_suffix), with(title_suffix)};
}

GuardOutcome acquire_or_hand_off(std::string_view identifier,
                                 const std::vector<std::string>& arguments,
                                 std::string_view working_directory, const HandOffTiming& timing) {
    const auto names = instance_names(identifier);

    // No "Local\\" or "Global\\" prefix: the name lives in this logon
    // session's namespace.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
    const DWORD created = GetLastError();
    // ERROR_ACCESS_DENIED: the lock exists, made by a first instance this
    // process may not open (one started elevated).
    const auto outcome = mutex != nullptr
                             ? (created == ERROR_ALREADY_EXISTS ? instance::LockOutcome::already_exists
                                                                : instance::LockOutcome::created)
                             : (created == ERROR_ACCESS_DENIED ? instance::LockOutcome::access_denied
                                                               : instance::LockOutcome::failed);
    if (instance::is_later_launch(outcome)) {
        // Not ours to own: let go of the name at once, so that it vanishes
        // with the running instance rather than with this process.
        if (mutex != nullptr) CloseHandle(mutex);
        return {LaunchRole::handed_off, nullptr,
                hand_off(names, arguments, working_directory, timing)};
    }

    // A created lock, or a failure that says nothing about another instance,
    // makes this the first instance.
    auto guard = std::make_unique<Win32InstanceGuard>(OwnedMutex{mutex});
    guard->create_window(names);
    return {LaunchRole::first_instance, std::move(guard), HandOffResult::no_instance};
}

std::vector<std::string> command_line_arguments() {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreer> list{CommandLineToArgvW(GetCommandLineW(), &count)};
    std::vector<std::string> arguments;
    if (!list) return arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(list.get()[i]));
    return arguments;
}

std::string current_working_directory() {
    // The size can change between the two calls if another thread changes the
    // directory: ask again until it fits.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD needed = GetCurrentDirectoryW(0, nullptr);  // including the NUL
        if (needed == 0) return {};
        std::wstring buffer(needed, L'\0');
        const DWORD length = GetCurrentDirectoryW(needed, buffer.data());
        if (length == 0) return {};
        if (length < needed) {
            buffer.resize(length);
            return narrow(buffer);
        }
    }
    return {};
}

}  // namespace orrimba::platform::win32
