#include "update/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string_view>

namespace orrimba::update {

namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string error(std::string_view text) { return std::string(text); }

// The launcher's names are UTF-8; a path made from a plain std::string on Windows would read it
// in the ANSI code page.
std::filesystem::path utf8_path(std::string_view name) {
    return std::filesystem::path(
        std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

// Relative, and no ".." component: the entry lands inside the folder.
bool is_safe_entry_path(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
#ifdef _WIN32
    // Windows also takes "\\" as a separator and "C:" as a drive or stream: neither belongs in
    // a package's names, and either could lead out of the folder.
    if (name.find_first_of("\\:") != std::string_view::npos) return false;
#endif
    while (!name.empty()) {
        std::size_t slash = name.find('/');
        if (name.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return true;
}

expected<void, std::string> copy_data(archive* in, archive* out) {
    while (true) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return unexpected(error("the archive is damaged"));
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
            return unexpected(error("cannot write an extracted file"));
        }
    }
}

}  // namespace

expected<std::vector<std::string>, std::string> extract_zip(
    const std::filesystem::path& archive_path, const std::filesystem::path& folder) {
    std::error_code ec;
    // Resolved once, so that the link check below sees no link in the
    // folder's own path (/tmp may be one).
    const std::filesystem::path root = std::filesystem::canonical(folder, ec);
    if (ec || !std::filesystem::is_directory(root, ec)) {
        return unexpected(error("the extraction folder does not exist"));
    }

    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    if (!in || !out) return unexpected(error("out of memory"));
    archive_read_support_format_zip(in.get());
    // No owners, permissions beyond the umask, times, ACLs or attributes from
    // the archive; refuse ".." and any path through a symbolic link.
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
#ifdef _WIN32
    const int opened = archive_read_open_filename_w(in.get(), archive_path.c_str(), 64 * 1024);
#else
    const int opened = archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024);
#endif
    if (opened != ARCHIVE_OK) {
        return unexpected(error("the package is not a readable ZIP archive"));
    }

    std::vector<std::string> files;
    while (true) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return unexpected(error("the archive is damaged"));

#ifdef _WIN32
        // Narrow names are in the ANSI code page there; UTF-8 is what the launcher speaks
        // (null when the name cannot be converted: refused below as an empty name).
        const char* pathname = archive_entry_pathname_utf8(entry);
#else
        const char* pathname = archive_entry_pathname(entry);
#endif
        std::string name = pathname ? pathname : "";
        if (!is_safe_entry_path(name)) {
            return unexpected("the archive has an entry outside its folder: " + name);
        }
        auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
            (type != AE_IFREG && type != AE_IFDIR)) {
            return unexpected("the archive has an entry that is not a file or folder: " + name);
        }

#ifdef _WIN32
        archive_entry_copy_pathname_w(entry, (root / utf8_path(name)).c_str());
#else
        const std::string target = (root / name).string();
        archive_entry_set_pathname(entry, target.c_str());
#endif
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            return unexpected("cannot extract " + name);
        }
        if (type == AE_IFREG) {
            auto copied = copy_data(in.get(), out.get());
            if (!copied) return unexpected(copied.error());
            files.push_back(name);
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            return unexpected("cannot extract " + name);
        }
    }
    if (archive_write_close(out.get()) < ARCHIVE_WARN) {
        return unexpected(error("cannot finish the extraction"));
    }
    return files;
}

expected<ExtractedInstaller, std::string> extract_zip_installer(
    const std::filesystem::path& archive, const std::filesystem::path& folder) {
    auto files = extract_zip(archive, folder);
    if (!files) return unexpected(files.error());
    auto chosen = choose_archive_installer(*files);
    if (!chosen) return unexpected(error("the archive holds no installer"));
    std::error_code ec;
    return ExtractedInstaller{
        std::filesystem::canonical(folder, ec) / utf8_path((*files)[chosen->index]), chosen->kind};
}

}  // namespace orrimba::update
