// How a test talks to the stand-in runtime: it appends commands to
// <folder>\commands.txt (one per line, fields separated by tabs, UTF-8), and
// reads what the launcher asked of the runtime in <folder>\record.jsonl (one
// JSON object per line, each with "t", milliseconds since the system started).
// The folder comes from ORRIMBA_STANDIN_DIR; without it nothing is recorded.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

std::string narrow(const wchar_t* text);
std::wstring widen(std::string_view text);
// A copy the caller frees with CoTaskMemFree, as the SDK's out-strings are.
LPWSTR co_string(std::string_view text);
LPWSTR co_wstring(std::wstring_view text);

// One line of the record, built field by field.
class Record {
public:
    explicit Record(std::string_view what);
    Record& text(std::string_view key, std::string_view value);
    Record& number(std::string_view key, long long value);
    Record& flag(std::string_view key, bool value);
    Record& texts(std::string_view key, const std::vector<std::string>& values);
    // Appends the line to the record file (once).
    void write();

private:
    void key(std::string_view name);
    std::string line_;
    bool written_ = false;
};

// The folder the test gave, or empty.
const std::wstring& folder();

// The commands appended since the last call, each split into its fields.
std::vector<std::vector<std::string>> take_commands();

// Writes `bytes` to `path` (a new file, replaced if there); false on failure.
bool write_file(const std::wstring& path, std::string_view bytes);

}  // namespace standin
