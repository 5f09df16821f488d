#include "channel.hpp"

#include <objbase.h>

#include <cstdio>

#include "util/json_string.hpp"

namespace standin {

std::string narrow(const wchar_t* text) {
    if (!text || !*text) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

LPWSTR co_wstring(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!out) return nullptr;
    text.copy(out, text.size());
    out[text.size()] = L'\0';
    return out;
}

LPWSTR co_string(std::string_view text) { return co_wstring(widen(text)); }

const std::wstring& folder() {
    static const std::wstring path = [] {
        wchar_t buffer[MAX_PATH * 2];
        const DWORD length = GetEnvironmentVariableW(L"ORRIMBA_STANDIN_DIR", buffer, MAX_PATH * 2);
        return length > 0 && length < MAX_PATH * 2 ? std::wstring(buffer, length) : std::wstring();
    }();
    return path;
}

namespace {

// Appends whole lines: another writer of the same file never splits one.
void append_line(const std::wstring& path, const std::string& line) {
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

Record::Record(std::string_view what) {
    line_ = "{\"t\": " + std::to_string(GetTickCount64()) + ", \"what\": ";
    orrimba::util::append_json_string(line_, what);
}

void Record::key(std::string_view name) {
    line_ += ", ";
    orrimba::util::append_json_string(line_, name);
    line_ += ": ";
}

Record& Record::text(std::string_view name, std::string_view value) {
    key(name);
    orrimba::util::append_json_string(line_, value);
    return *this;
}

Record& Record::number(std::string_view name, long long value) {
    key(name);
    line_ += std::to_string(value);
    return *this;
}

Record& Record::flag(std::string_view name, bool value) {
    key(name);
    line_ += value ? "true" : "false";
    return *this;
}

Record& Record::texts(std::string_view name, const std::vector<std::string>& values) {
    key(name);
    line_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) line_ += ", ";
        orrimba::util::append_json_string(line_, values[i]);
    }
    line_ += ']';
    return *this;
}

void Record::write() {
    if (written_ || folder().empty()) return;
    written_ = true;
    append_line(folder() + L"\\record.jsonl", line_ + "}\n");
}

std::vector<std::vector<std::string>> take_commands() {
    static ULONGLONG offset = 0;
    static std::string partial;
    std::vector<std::vector<std::string>> commands;
    if (folder().empty()) return commands;
    HANDLE file = CreateFileW((folder() + L"\\commands.txt").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return commands;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        partial.append(buffer, got);
        offset += got;
    }
    CloseHandle(file);
    size_t start = 0;
    for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line(partial.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::vector<std::string> fields;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string_view::npos; from = tab + 1) {
            fields.emplace_back(line.substr(from, tab - from));
        }
        fields.emplace_back(line.substr(from));
        commands.push_back(std::move(fields));
    }
    partial.erase(0, start);
    return commands;
}

bool write_file(const std::wstring& path, std::string_view bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    return ok;
}

}  // namespace standin
