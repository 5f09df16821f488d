// The self-update flow against a fake desktop, a fake HTTP client and a fake
// installer: when the check runs, what it asks, when the prompt comes, what
// an answer starts, and what reaches an installer.
#include "updater/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_desktop.hpp"
#include "temp_dir.hpp"
#include "update/prompt.hpp"
#include "update/request.hpp"

namespace orrimba::updater {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesktop;

// The length macro counts the terminating NUL, so three bytes ask for a buffer of five and four
// characters come back. The original variant is the standard alphabet with padding, which both the
// key text and the signature text use.
std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// A minisign key pair, signing the way `minisign -S` does ("ED": the
// BLAKE2b-512 digest of the package).
class Signer {
public:
    Signer() {
        // sodium_init answers 0 the first time, 1 when the library is already set up and -1 on
        // failure. Several signers are made in one process, so 1 has to pass too. It must run
        // before the key and random calls below.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key_, secret_key_);
        // The id is random as well, so two signers differ in both the key and the id that their
        // texts carry.
        randombytes_buf(key_id_, sizeof key_id_);
    }

    // The public key text, as the launcher is configured with it.
    std::string public_key_text() const {
        // Two letters, the 8-byte id and the 32-byte key make 42 raw bytes, or 56 base64
        // characters. Those form the second line of a small text, and the whole text is encoded
        // once more. The letters here are "Ed", while a signature over a digest starts with "ED".
        std::string raw = "Ed" + bytes(key_id_) + bytes(public_key_);
        return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
    }

    // The signature text, as a manifest carries it.
    std::string sign(std::string_view package, std::string_view trusted_comment) const {
        // The largest digest is 64 bytes, which makes this BLAKE2b-512. The null key with length 0
        // leaves it unkeyed, so a verifier can compute the same digest from the package alone.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest,
                           reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                           nullptr, 0);
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, digest, sizeof digest, secret_key_);
        // The second signature covers the first one's 64 bytes followed by the trusted comment.
        // That ties the comment, and the version it names, to this one package: a changed comment
        // no longer matches even though the package signature still does.
        std::string global_message = bytes(signature) + std::string(trusted_comment);
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr,
                             reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), secret_key_);
        // The id is the same one that stands in the public key text. With the two letters and the
        // 64-byte signature the line holds 74 raw bytes.
        std::string raw = "ED" + bytes(key_id_) + bytes(signature);
        return base64("untrusted comment: signature\n" + base64(raw) + "\ntrusted comment: " +
                      std::string(trusted_comment) + "\n" + base64(bytes(global)) + "\n");
    }

private:
    // Taking the array by reference lets the compiler supply its length. Keys and signatures may
    // hold zero bytes, at which a string built from a bare pointer would end.
    template <std::size_t N>
    static std::string bytes(const unsigned char (&b)[N]) {
        return std::string(reinterpret_cast<const char*>(b), N);
    }

    unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
    unsigned char key_id_[8];
};

// A Debian package as far as its first bytes go.
std::string debian_package(std::string_view filler) {
    // The fields are padded to the fixed widths of an ar member header, 60 bytes in all, so the
    // spaces count. The 4 is the size of the member's content, "2.0" and a newline. With the
    // 8-byte archive mark in front, the filler starts at byte 72.
    std::string member_header = "debian-binary   0           0     0     100644  4         `\n";
    return "!<arch>\n" + member_header + "2.0\n" + std::string(filler);
}

// The name is the path inside the archive and may include a folder, as in "app/setup.exe".
struct ZipFile {
    std::string name;
    std::string content;
};

// Builds the archive in memory with libarchive, keeping the entries in the order given. The test
// with two installer names that differ in case depends on that order.
std::string zip_bytes(const std::vector<ZipFile>& files) {
    // libarchive writes into this block and does not enlarge it, so the files with their headers
    // have to fit in 1 MiB.
    std::vector<char> buffer(1 << 20);
    std::size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
    for (const ZipFile& f : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, f.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size belongs to the entry's header, so it is set before the header is written and
        // must equal the length of the data that follows.
        archive_entry_set_size(entry, static_cast<la_int64_t>(f.content.size()));
        EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
        archive_write_data(a, f.content.data(), f.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the ZIP's central directory at the end of the archive. The count in used is
    // therefore complete only from here on, and the returned string is cut to it afterwards.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// Binary mode keeps the bytes as they are on Windows too, where text mode would change line
// endings. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Answers by URL; an unknown URL gets no response at all.
class FakeHttp : public ports::HttpClient {
public:
    // Left at its defaults this is a 200 with its length announced. Turning announce_length off
    // leaves content_length empty in the head, as when a server does not say how much will come.
    struct Answer {
        int status = 200;
        std::string body;
        bool announce_length = true;
    };

    std::map<std::string, Answer> answers;
    // Runs after the head (0) and after each piece of a body (1, 2), as time
    // passing in a transfer would.
    std::function<void(int pieces)> between_pieces;
    // Updated after the sink has accepted a piece, and not reset when a new transfer begins. A
    // fresh fake therefore still reads 0 if it is stopped before the first piece.
    int pieces_taken = 0;

    // Runs a transfer in a fixed order: record the request, find the answer, check the size limit,
    // hand over the head, then the body in two pieces. An HTTP error status is still a successful
    // return here, so judging the status is left to the caller and its sink.
    expected<ports::HttpHead, std::string> get(const ports::HttpRequest& request,
                                               ports::HttpSink& sink) override {
        {
            // The request is recorded before the lookup, so an attempt without a connection counts
            // as well. The lock ends with this block, before the sink or the hook runs. A hook may
            // therefore call requests(), which takes the same non-recursive mutex.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        auto it = answers.find(request.url);
        if (it == answers.end()) return unexpected(std::string("could not connect"));
        const Answer& answer = it->second;
        // A body of exactly the limit passes and one byte more fails. The check comes before the
        // head is delivered, so the sink sees nothing of an answer that is too large.
        if (answer.body.size() > request.max_body_bytes) {
            return unexpected(std::string("too large"));
        }
        ports::HttpHead head{answer.status, std::nullopt};
        if (answer.announce_length) head.content_length = answer.body.size();
        // A sink that does not want the body ends the transfer without an error, and the caller
        // still gets the head with its status.
        if (sink.head(head) == ports::BodyWanted::skip) return head;
        // In two pieces, as a network would deliver it.
        std::string_view body = answer.body;
        // An odd length puts the extra byte in the second piece: 5 bytes arrive as 2 and 3. An
        // empty body still makes two rounds, both with empty pieces.
        std::size_t half = body.size() / 2;
        int pieces = 0;
        for (std::string_view piece : {body.substr(0, half), body.substr(half)}) {
            // The hook runs before keep_going is asked, so a cancel made in the hook stops the
            // transfer before the next piece is handed over. In the first round it gets 0, in the
            // second 1.
            if (between_pieces) between_pieces(pieces);
            if (sink.keep_going && !sink.keep_going()) return unexpected(std::string("stopped"));
            if (!sink.body(std::as_bytes(std::span(piece.data(), piece.size())))) {
                return unexpected(std::string("stopped"));
            }
            pieces_taken = ++pieces;
        }
        // The last call gets 2, and keep_going is not asked again after it. A cancel made here
        // leaves get returning success, so the caller has to notice it before going on.
        if (between_pieces) between_pieces(pieces);
        return head;
    }

    // Returns a copy made under the lock, so a test can look through it while further requests are
    // being recorded.
    std::vector<ports::HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ports::HttpRequest> requests_;
};

// Records what it is handed, with the file's bytes at that moment.
class FakeInstallers : public ports::InstallerLauncher {
public:
    // Bytes and permissions are taken during the call because the updater may remove the file and
    // its folder afterwards, as it does when the handler fails.
    struct Opened {
        fs::path file;
        std::string media_type;
        std::string bytes;
        fs::perms folder_permissions;
    };
    struct Ran {
        std::string program;
        std::string arguments;
        std::string bytes;
    };
    bool open_fails = false;
    bool run_fails = true;  // as on Linux
    // The one thing installs() goes by. The default stands for a Linux desktop, and tests that
    // play a Windows system replace the set and usually clear run_fails as well.
    std::set<ports::InstallerFamily> families = {ports::InstallerFamily::debian_package};
    std::vector<Opened> opened;
    std::vector<Ran> ran;

    bool installs(ports::InstallerFamily family) const override {
        return families.contains(family);
    }

    expected<void, std::string> open_with_default_handler(const fs::path& file,
                                                          std::string_view media_type) override {
        // The call is recorded before the failure is returned, so opened has an entry even when
        // open_fails is set. The failure test leaves out its check of opened for that case.
        opened.push_back({file, std::string(media_type), read_file(file),
                          fs::status(file.parent_path()).permissions()});
        if (open_fails) return unexpected(std::string("no handler"));
        return {};
    }
    // The program is read as a file path. When the package itself is started, bytes holds the
    // package's content, captured while the file is still there.
    expected<void, std::string> run_installer(std::string_view program,
                                              std::string_view arguments) override {
        ran.push_back(
            {std::string(program), std::string(arguments), read_file(std::string(program))});
        if (run_fails) return unexpected(std::string("cannot run here"));
        return {};
    }
};

using testing::TempDir;

const std::string endpoint = "https://shop.orrimba.games/api/desktop/update";
// The Windows cases serve their programs from this same .deb address. The .exe and .msi names they
// expect can therefore not come from the URL and have to follow from the content.
const std::string package_url = "https://cdn.orrimba.games/orrimba_1.0.1_amd64.deb";

config::Configuration configuration(std::string public_key) {
    config::Configuration c = testing::minimal_configuration();
    c.version = "1.0.0";
    c.updater_endpoints = {endpoint};
    c.updater_pubkey = std::move(public_key);
    c.updater_install_mode = "passive";
    return c;
}

// This build's general platform key ("linux-x86_64", "windows-x86_64"), and
// the same key of the other system, which a check here must not take.
const std::string this_platform =
    std::string(update::target_os) + "-" + std::string(update::build_arch);
// Only the system part changes and the architecture stays. On "linux-x86_64" this gives
// "windows-x86_64", so a check that matched the architecture alone would be caught.
const std::string other_platform = std::string(update::target_os == "linux" ? "windows" : "linux") +
                                   "-" + std::string(update::build_arch);

// The default signature serves the check tests, which end before any install task runs and so
// never verify it. The install tests skip the manifest and put a real signature into found_update.
std::string manifest(std::string_view version, std::string_view platform_key,
                     std::string_view signature = "c2ln") {
    // The JSON library turns a list of pairs that start with a string into an object. The extra
    // braces around the platform entry make it an object with one key; without them it would
    // become an array of two elements.
    nlohmann::ordered_json m = {
        {"version", version},
        {"pub_date", "2024-05-01T10:00:00Z"},
        {"platforms",
         {{std::string(platform_key), {{"url", package_url}, {"signature", signature}}}}}};
    return m.dump();
}

// One launcher with its fakes. The app is constructed with the desktop, so the desktop has to be
// declared before it, and it is then also destroyed after it. The default key comes from a signer
// that is dropped at once: it is well formed, but nothing can be signed for it, which is enough
// for tests that stop before verification.
struct Harness {
    explicit Harness(std::string public_key = Signer().public_key_text())
        : app(configuration(std::move(public_key)), desktop) {
        desktop.add_window("main");
    }
    // Hands out pointers to this harness's own members, so the result must not be used after the
    // harness is gone.
    Ports ports() { return Ports{&http, &installers}; }

    FakeDesktop desktop;
    FakeHttp http;
    FakeInstallers installers;
    context::App app;
};

// Compares names exactly, including case, and returns the first match. The placeholder for a
// missing header makes the comparison in a test fail with a readable value.
std::string header(const ports::HttpRequest& request, std::string_view name) {
    for (const auto& [n, v] : request.headers) {
        if (n == name) return v;
    }
    return "(none)";
}

// ---- the check ----------------------------------------------------------------------

TEST(UpdaterCheckTest, ChecksOnlyWithAUsableKey) {
    // The flag tells whether a request goes out, not whether an update is found. No answer is set
    // up in this test, so the requests that are made end without a connection.
    struct Case {
        std::string key;
        bool checks;
    };
    const Case cases[] = {
        {"REPLACE_WITH_UPDATER_PUBKEY", false},
        {"", false},
        {" \t ", false},
        // Compared untrimmed: this one checks, and would fail at verification.
        {" REPLACE_WITH_UPDATER_PUBKEY", true},
        {Signer().public_key_text(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Harness h(c.key);
        // This only queues the check as background work. Nothing is asked until run_workers
        // carries it out.
        start_update_check(h.app, h.ports());
        h.desktop.run_workers();
        EXPECT_EQ(h.http.requests().size(), c.checks ? 1u : 0u);
    }
    // Without the platform's HTTP client the launcher never checks.
    Harness h;
    // The harness has a usable key here, so the missing client alone is the reason that no worker
    // is queued.
    start_update_check(h.app, Ports{});
    EXPECT_EQ(h.desktop.worker_count(), 0u);
}

TEST(UpdaterCheckTest, OnlyANewerReleaseForThisPlatformBringsThePrompt) {
    struct Case {
        std::string name;
        std::optional<FakeHttp::Answer> answer;  // none: no connection
        bool prompt;
    };
    // Each rejected answer is wrong in one respect: the 500 carries a manifest that would bring
    // the prompt with status 200. The accepted ones show that a leading "v" is allowed, that 201
    // is as good as 200, and that 1.0.0+2 counts as newer than 1.0.0, although semantic versioning
    // ignores build metadata when it orders versions.
    const Case cases[] = {
        {"no connection", std::nullopt, false},
        {"204", FakeHttp::Answer{204, ""}, false},
        {"500", FakeHttp::Answer{500, manifest("1.0.1", this_platform)}, false},
        {"404", FakeHttp::Answer{404, ""}, false},
        {"not JSON", FakeHttp::Answer{200, "<html>"}, false},
        {"equal version", FakeHttp::Answer{200, manifest("1.0.0", this_platform)}, false},
        {"lower version", FakeHttp::Answer{200, manifest("0.9.9", this_platform)}, false},
        {"no key of this platform", FakeHttp::Answer{200, manifest("1.0.1", other_platform)},
         false},
        {"body over the limit",
         FakeHttp::Answer{200, std::string(update::max_manifest_bytes + 1, ' ')}, false},
        {"newer", FakeHttp::Answer{200, manifest("v1.0.1", this_platform)}, true},
        {"newer by build metadata", FakeHttp::Answer{201, manifest("1.0.0+2", this_platform)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (c.answer) h.http.answers[endpoint] = *c.answer;
        // Called directly, without the start rule or a worker. The prompt is posted to the main
        // thread, so the dialogs can be counted only after run_posted.
        run_update_check(h.app, h.ports());
        h.desktop.run_posted();
        EXPECT_EQ(h.desktop.dialogs.size(), c.prompt ? 1u : 0u);
        // One request in each case, also after a failure: the check does not retry on its own.
        ASSERT_EQ(h.http.requests().size(), 1u);
    }
}

TEST(UpdaterCheckTest, AsksTheEndpointWithJsonAcceptAndBounds) {
    Harness h;
    // An answer of 204 ends the check quietly, which leaves just the request to look at.
    h.http.answers[endpoint] = {204, ""};
    run_update_check(h.app, h.ports());
    auto requests = h.http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, endpoint);
    EXPECT_EQ(header(requests[0], "Accept"), "application/json");
    EXPECT_EQ(header(requests[0], "User-Agent"), update::user_agent);
    // The limit is written out as a number, 1,048,576 bytes, so that changing the updater's own
    // constant shows up as a failure here.
    EXPECT_EQ(requests[0].max_body_bytes, std::size_t{1} << 20);
    EXPECT_EQ(requests[0].low_speed_bytes, 1024u);
    EXPECT_EQ(requests[0].low_speed_window, std::chrono::seconds(60));
}

TEST(UpdaterCheckTest, ThePromptOffersTheUpdateInThaiOwnedByTheMainWindow) {
    Harness h;
    h.http.answers[endpoint] = {200, manifest("1.0.1", this_platform)};
    run_update_check(h.app, h.ports());
    EXPECT_TRUE(h.desktop.dialogs.empty()) << "shown from the main thread only";
    h.desktop.run_posted();
    ASSERT_EQ(h.desktop.dialogs.size(), 1u);
    const ports::MessageDialog& d = h.desktop.dialogs[0].dialog;
    EXPECT_EQ(d.title, "Pelarong");
    EXPECT_EQ(d.message, "มีเวอร์ชันใหม่ — อัปเดตตอนนี้?");
    EXPECT_EQ(d.level, ports::DialogLevel::info);
    // The order matters as much as the words, because an answer comes back as an index: 0 is the
    // update button and 1 is the one for later.
    EXPECT_EQ(d.buttons, (std::vector<std::string>{"อัปเดต", "ไว้ทีหลัง"}));
    EXPECT_EQ(d.owner_label, "main");
}

TEST(UpdaterCheckTest, OnlyTheUpdateButtonStartsTheInstall) {
    struct Case {
        std::string name;
        // The index of the button pressed, or nothing when the dialog is closed without one.
        // Nothing counts as a refusal.
        std::optional<std::size_t> chosen;
        bool installs;
    };
    const Case cases[] = {
        {"อัปเดต", 0, true},
        {"ไว้ทีหลัง", 1, false},
        {"Escape or the close box", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.http.answers[endpoint] = {200, manifest("1.0.1", this_platform)};
        run_update_check(h.app, h.ports());
        h.desktop.run_posted();
        ASSERT_EQ(h.desktop.dialogs.size(), 1u);
        h.desktop.dialogs[0].answer(c.chosen);
        // The install task is a background task of its own; the main thread
        // only shows its progress window.
        EXPECT_EQ(h.desktop.worker_count(), c.installs ? 1u : 0u);
        ASSERT_EQ(h.desktop.progress_windows.size(), c.installs ? 1u : 0u);
        if (c.installs) {
            const auto& shown = *h.desktop.progress_windows[0];
            EXPECT_EQ(shown.dialog.title, "Pelarong");
            EXPECT_EQ(shown.dialog.cancel_button, "ยกเลิก");
            EXPECT_EQ(shown.dialog.owner_label, "main");
            // The window opens with a single state. It has no share, because no transfer has begun
            // and there is nothing to measure yet.
            ASSERT_EQ(shown.states.size(), 1u);
            EXPECT_EQ(shown.states[0].message, "กำลังดาวน์โหลดอัปเดต…");
            EXPECT_EQ(shown.states[0].share, std::nullopt);
        }
        EXPECT_EQ(h.desktop.posted_count(), 0u);
        // The one request is the check's own. The workers are deliberately not run here, so the
        // queued install has not asked for the package.
        EXPECT_EQ(h.http.requests().size(), 1u) << "nothing downloaded before the task runs";
    }
}

// ---- the install ----------------------------------------------------------------------

struct InstallCase {
    std::string name;
    std::string package;
    // The version named here has to agree with the 1.0.1 in found_update. A case that names 1.0.2
    // fails even though its signatures are genuine.
    std::string signed_comment = "timestamp:1700000000\tversion:1.0.1";
    // When set, the signature is made over these bytes while package is what gets served.
    std::optional<std::string> signed_package = std::nullopt;  // when not the one served
    bool other_key = false;
    int status = 200;
    // No answer is registered for the package URL, so the fake client reports a failed connection
    // and not an HTTP status.
    bool unreachable = false;
    bool open_fails = false;
};

// Stands in for what a check would have found, so the install tests need no manifest. The version
// is fixed, and signatures meant to pass have to name the same one.
update::FoundUpdate found_update(std::string signature) {
    return update::FoundUpdate{"1.0.1", package_url, std::move(signature), std::nullopt,
                               std::nullopt};
}

TEST(UpdaterInstallTest, HandsAVerifiedDebianPackageToTheDesktopsInstaller) {
    Signer signer;
    Harness h(signer.public_key_text());
    TempDir temp;
    const std::string package = debian_package(std::string(100000, 'x'));
    // The length is withheld here, so this also shows that an install works without knowing the
    // size in advance.
    h.http.answers[package_url] = {200, package, false};

    ASSERT_TRUE(install_or_report(
        h.app, h.ports(), found_update(signer.sign(package, "version:1.0.1")), temp.path()));

    ASSERT_EQ(h.installers.opened.size(), 1u);
    const auto& opened = h.installers.opened[0];
    EXPECT_EQ(opened.media_type, "application/vnd.debian.binary-package");
    EXPECT_EQ(opened.file.extension(), ".deb");
    // The package lies exactly one folder below the given directory, in a folder made for it.
    EXPECT_EQ(opened.file.parent_path().parent_path(), temp.path());
#ifndef _WIN32  // POSIX permission bits
    // The folder is open to its owner alone, mode 0700. The mask drops special bits that are not
    // part of the question.
    EXPECT_EQ(opened.folder_permissions & fs::perms::all, fs::perms::owner_all);
#endif
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 100,072 bytes.
    EXPECT_TRUE(opened.bytes == package) << "the installer gets exactly the downloaded bytes";
    EXPECT_TRUE(fs::exists(opened.file)) << "left for the installer";
    EXPECT_EQ(h.desktop.posted_count(), 0u) << "no failure dialog";

    auto requests = h.http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(header(requests[0], "Accept"), "application/octet-stream");
    EXPECT_EQ(header(requests[0], "User-Agent"), update::user_agent);
    EXPECT_EQ(requests[0].max_body_bytes, std::size_t{512} << 20);
    EXPECT_EQ(requests[0].low_speed_bytes, 1024u);
}

TEST(UpdaterInstallTest, StartsTheWindowsInstallersWithTheirCommandLines) {
    Signer signer;
    const std::string exe = "MZ" + std::string(5000, '\x90');
    // The entry spelled Setup.EXE comes first and has to be passed over for the lower-case one
    // after it. Both hold the same bytes, so the program's path is what tells them apart.
    const std::string zip =
        zip_bytes({{"readme.txt", "hello"}, {"app/Setup.EXE", exe}, {"app/setup.exe", exe}});
    struct Case {
        std::string name;
        std::string package;
        // Only endings and beginnings are compared, since the folder in between is different in
        // each run. For the database the program is msiexec.exe and the package's path stands in
        // the arguments, between "/i " and the expected ending.
        std::string program_ends;
        std::string arguments_start;
        std::string arguments_end;
    };
    // Each asks to start the new copy when done, with no arguments of this run.
    const Case cases[] = {
        {"NSIS", exe, ".exe", "/P /UPDATE", "/P /UPDATE /R /ARGS"},
        {"ZIP with an installer: the first lower-case one", zip, "app/setup.exe", "/P /UPDATE",
         "/P /UPDATE /R /ARGS"},
        {"Windows Installer", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(3000, '\0'),
         "msiexec.exe", "/i ", R"(.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(signer.public_key_text());
        // Together these two settings turn the fake into a Windows system: programs can be
        // started, and only the Windows family is accepted.
        h.installers.run_fails = false;
        h.installers.families = {ports::InstallerFamily::windows_program};
        TempDir temp;
        h.http.answers[package_url] = {200, c.package};
        ASSERT_TRUE(install_or_report(
            h.app, h.ports(), found_update(signer.sign(c.package, "version:1.0.1")), temp.path()));
        ASSERT_EQ(h.installers.ran.size(), 1u);
        EXPECT_TRUE(h.installers.ran[0].program.ends_with(c.program_ends))
            << h.installers.ran[0].program;
        EXPECT_TRUE(h.installers.ran[0].arguments.starts_with(c.arguments_start))
            << h.installers.ran[0].arguments;
        EXPECT_TRUE(h.installers.ran[0].arguments.ends_with(c.arguments_end))
            << h.installers.ran[0].arguments;
        EXPECT_TRUE(h.installers.opened.empty());
    }
}

TEST(UpdaterInstallTest, EveryFailureEndsInTheFailureDialogAndLeavesNothing) {
    const std::string deb = debian_package(std::string(5000, 'y'));
    // Each case departs from a good install in the fields it names and takes the defaults for the
    // rest. The package signed in place of the served one has the same length and differs only in
    // its filler, y against Y, so a comparison of sizes would not find it.
    const std::vector<InstallCase> cases = {
        {.name = "signed by another key", .package = deb, .other_key = true},
        {.name = "a package other than the one signed",
         .package = deb,
         .signed_package = debian_package(std::string(5000, 'Y'))},
        {.name = "signed for another version",
         .package = deb,
         .signed_comment = "timestamp:1700000000\tversion:1.0.2"},
        {.name = "download answers 404", .package = deb, .status = 404},
        {.name = "download answers 500", .package = deb, .status = 500},
        {.name = "no connection", .package = deb, .unreachable = true},
        {.name = "a package of no known kind", .package = std::string(5000, 'q')},
        {.name = "an empty package", .package = ""},
        {.name = "a ZIP whose installer is not lower case",
         .package = zip_bytes({{"Setup.EXE", "MZ..."}, {"notes.txt", "x"}})},
        {.name = "a Windows installer, which cannot run here",
         .package = "MZ" + std::string(100, 'x')},
        {.name = "a Windows Installer database, which cannot run here",
         .package = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(100, 'x')},
        {.name = "a ZIP with a Windows installer, which cannot run here",
         .package = zip_bytes({{"setup.exe", "MZ" + std::string(100, 'x')}})},
        {.name = "the desktop has no installer for it", .package = deb, .open_fails = true},
    };
    // The configured key belongs to signer, so whatever other signs is genuine but made with the
    // wrong key.
    Signer signer;
    Signer other;
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(signer.public_key_text());
        TempDir temp;
        if (!c.unreachable) h.http.answers[package_url] = {c.status, c.package};
        h.installers.open_fails = c.open_fails;
        const Signer& by = c.other_key ? other : signer;

        // Unless a case says otherwise, the signature is valid for the served bytes and names the
        // right version. A download, format or installer failure is then not hidden behind a
        // failed verification.
        EXPECT_FALSE(install_or_report(
            h.app, h.ports(),
            found_update(by.sign(c.signed_package.value_or(c.package), c.signed_comment)),
            temp.path()));

        // This holds for the failing desktop handler too, where the package had already been
        // written and its folder has to be removed again.
        EXPECT_TRUE(fs::is_empty(temp.path())) << "nothing of the update is left";
        if (!c.open_fails) {
            EXPECT_TRUE(h.installers.opened.empty());
        }
        // A package this system cannot install is not written, let alone unpacked and run.
        EXPECT_TRUE(h.installers.ran.empty());
        EXPECT_TRUE(h.desktop.dialogs.empty()) << "shown from the main thread only";
        // The failure is reported through the main thread's queue. Before this call there is no
        // dialog, and after it there is exactly one.
        h.desktop.run_posted();
        ASSERT_EQ(h.desktop.dialogs.size(), 1u);
        const ports::MessageDialog& d = h.desktop.dialogs[0].dialog;
        EXPECT_EQ(d.title, "Pelarong");
        EXPECT_EQ(d.message,
                  "อัปเดตไม่สำเร็จ ลองใหม่ครั้งหน้าที่เปิดแอป หรือดาวน์โหลดเวอร์ชันล่าสุดที่ "
                  "shop.orrimba.games/download");
        EXPECT_EQ(d.level, ports::DialogLevel::error);
        EXPECT_TRUE(d.buttons.empty()) << "the single standard OK button";
        EXPECT_EQ(d.owner_label, "main");
    }
}

TEST(UpdaterInstallTest, AKeyThatCannotVerifyDownloadsNothing) {
    // The placeholder with a blank before it passes the start rule; the
    // verification then fails before any package byte is fetched.
    Signer signer;
    Harness h(" REPLACE_WITH_UPDATER_PUBKEY");
    TempDir temp;
    const std::string package = debian_package("z");
    // The package could be had, so the missing request further down is due to the key and not to
    // the connection.
    h.http.answers[package_url] = {200, package};
    EXPECT_FALSE(install_or_report(
        h.app, h.ports(), found_update(signer.sign(package, "version:1.0.1")), temp.path()));
    EXPECT_TRUE(h.http.requests().empty());
    h.desktop.run_posted();
    EXPECT_EQ(h.desktop.dialogs.size(), 1u);
}

// An install watched by a progress window, as acceptance starts it.
std::shared_ptr<InstallProgress> watched_install(Harness& h) {
    auto progress = std::make_shared<InstallProgress>();
    // The callback captures a reference, not the shared pointer. The progress object holds the
    // window, and a callback that owned the progress in turn could keep both alive. The caller
    // therefore has to hold the returned pointer for as long as a cancel may come.
    progress->window = h.desktop.show_progress_dialog(
        {}, {}, [&progress = *progress] { progress.cancelled = true; });
    return progress;
}

TEST(UpdaterInstallTest, TheProgressWindowFollowsTheDownloadThenTheVerification) {
    Signer signer;
    // With the 72 bytes in front of the filler this is 2,000,072 bytes. It shows as "2.0 MB"
    // because a megabyte is a million bytes here; counted in units of 1,048,576 it would be 1.9.
    const std::string package = debian_package(std::string(2'000'000, 'x'));
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "Content-Length sent" : "size unknown");
        Harness h(signer.public_key_text());
        TempDir temp;
        h.http.answers[package_url] = {200, package, announced};
        auto progress = watched_install(h);
        ASSERT_TRUE(install_or_report(h.app, h.ports(),
                                      found_update(signer.sign(package, "version:1.0.1")),
                                      temp.path(), progress));
        // A reference to the window's own list, so the states that run_posted adds below show up
        // in it.
        const auto& states = h.desktop.progress_windows[0]->states;
        EXPECT_EQ(states.size(), 1u) << "the worker touches no window itself";
        h.desktop.run_posted();

        // The window's first state, the download (from its start; to its end when the size is
        // known: an unknown one never completes early), then the verification.
        ASSERT_GE(states.size(), announced ? 4u : 3u);
        // Cuts off the opening state and the verification, so that what remains belongs to the
        // download alone.
        const std::vector<ports::ProgressState> download(states.begin() + 1, states.end() - 1);
        for (const auto& state : download) EXPECT_EQ(state.message, "กำลังดาวน์โหลดอัปเดต…");
        if (announced) {
            EXPECT_EQ(download.front().share, 0.0);
            EXPECT_EQ(download.front().detail, "0.0 / 2.0 MB");
            EXPECT_EQ(download.back().share, 1.0);
            EXPECT_EQ(download.back().detail, "2.0 / 2.0 MB");
            // The share may stay the same from one state to the next but must not go back.
            for (std::size_t i = 1; i < download.size(); ++i) {
                EXPECT_LE(download[i - 1].share, download[i].share);
            }
        } else {
            for (const auto& state : download) EXPECT_EQ(state.share, std::nullopt);
            EXPECT_EQ(download.front().detail, "0.0 MB");
        }
        EXPECT_EQ(states.back().message, "กำลังตรวจสอบอัปเดต…");
        // The bar is full during verification even if the size was never known, since by then the
        // whole package has arrived.
        EXPECT_EQ(states.back().share, 1.0);
        EXPECT_EQ(h.installers.opened.size(), 1u);
    }
}

TEST(UpdaterInstallTest, ACancelStopsTheDownloadWritesNothingAndShowsNoFailure) {
    Signer signer;
    const std::string package = debian_package(std::string(200'000, 'x'));
    struct Case {
        std::string name;
        // The number the hook is called with when the cancel is made. The field after it is how
        // many pieces the sink should have accepted by the end.
        int cancel_after_pieces;
        int pieces_taken;
    };
    const Case cases[] = {
        {"before the body", 0, 0},
        {"half way", 1, 1},
        // The whole package is in, but nothing has been written yet.
        {"once all has come", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(signer.public_key_text());
        TempDir temp;
        h.http.answers[package_url] = {200, package};
        auto progress = watched_install(h);
        // The hook captures the loop's locals by reference. It is stored in this round's harness
        // and goes away with it, so it does not outlive them.
        h.http.between_pieces = [&](int pieces) {
            if (pieces == c.cancel_after_pieces) h.desktop.cancel_progress(0);
        };

        // A cancel returns false just as a failure does. What tells the two apart is the missing
        // dialog, checked further down.
        EXPECT_FALSE(install_or_report(h.app, h.ports(),
                                       found_update(signer.sign(package, "version:1.0.1")),
                                       temp.path(), progress));
        EXPECT_EQ(h.http.pieces_taken, c.pieces_taken);
        // In the last case the transfer itself succeeds, so this passes only if the cancel is
        // looked at once more between the download and the writing.
        EXPECT_TRUE(fs::is_empty(temp.path())) << "nothing written";
        EXPECT_TRUE(h.installers.opened.empty());
        h.desktop.run_posted();
        EXPECT_TRUE(h.desktop.dialogs.empty()) << "cancelling is no failure";
        // Checked after the posted work has run, when the shared progress no longer holds the
        // window and the window itself is closed.
        EXPECT_FALSE(progress->window) << "the window is let go";
        EXPECT_FALSE(h.desktop.progress_windows[0]->open);
    }
}

TEST(UpdaterInstallTest, AFailureClosesTheProgressWindowAndShowsTheFailureDialog) {
    Signer signer;
    Harness h(signer.public_key_text());
    TempDir temp;
    const std::string package = debian_package("z");
    h.http.answers[package_url] = {404, package};
    auto progress = watched_install(h);
    EXPECT_FALSE(install_or_report(h.app, h.ports(),
                                   found_update(signer.sign(package, "version:1.0.1")), temp.path(),
                                   progress));
    // When the install returns, neither change is visible yet: the window is still open and no
    // dialog is up. Both follow once the main thread runs its queue.
    ASSERT_TRUE(h.desktop.dialogs.empty());
    ASSERT_TRUE(h.desktop.progress_windows[0]->open);
    h.desktop.run_posted();
    EXPECT_FALSE(h.desktop.progress_windows[0]->open);
    EXPECT_EQ(h.desktop.dialogs.size(), 1u);
}

// A Windows system the other way round: a Debian package is refused before it is written.
TEST(UpdaterInstallTest, APackageForAnotherSystemIsRefusedBeforeItIsWritten) {
    Signer signer;
    Harness h(signer.public_key_text());
    // The download and the signature are good in this test, so the refusal can only come from the
    // family that this system does not install.
    h.installers.families = {ports::InstallerFamily::windows_program};
    TempDir temp;
    const std::string package = debian_package("w");
    h.http.answers[package_url] = {200, package};
    EXPECT_FALSE(install_or_report(
        h.app, h.ports(), found_update(signer.sign(package, "version:1.0.1")), temp.path()));
    EXPECT_TRUE(h.installers.opened.empty());
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(UpdaterInstallTest, TheNextStartRemovesThePreviousRunsPackageFolders) {
    Signer signer;
    Harness h(signer.public_key_text());
    h.installers.run_fails = false;
    h.installers.families = {ports::InstallerFamily::windows_program};
    TempDir temp;
    const std::string package = "MZ" + std::string(100, 'x');
    h.http.answers[package_url] = {200, package};
    ASSERT_TRUE(install_or_report(
        h.app, h.ports(), found_update(signer.sign(package, "version:1.0.1")), temp.path()));
    ASSERT_EQ(h.installers.ran.size(), 1u);
    // The folder that was made for the package. It outlives a successful install because the
    // installer is still running from it.
    const fs::path left = fs::path(h.installers.ran[0].program).parent_path();
    EXPECT_TRUE(fs::exists(left)) << "left to the installer";
    // A folder the updater did not make, next to its own, to show that the cleanup picks out its
    // own folders and does not empty the directory.
    fs::create_directory(temp.path() / "another-program");

    // Has to be given the same directory as the install before it, since that is where the package
    // folders are made.
    remove_previous_packages(temp.path());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(temp.path() / "another-program"));
}

// Both HTTP clients follow redirects by this rule.
TEST(UpdaterRedirects, AnHttpsRequestIsNeverRedirectedToPlainHttp) {
    struct Case {
        const char* first;
        const char* target;
        bool followed;
    };
    // From https only https may follow; from http either of the two may, and ftp is refused from
    // both. The upper-case entries show that schemes are compared without regard to case, in the
    // first address as well as in the target.
    const Case cases[] = {
        {"https://shop.orrimba.games/api/desktop/update", "https://cdn.orrimba.games/m.json", true},
        {"https://shop.orrimba.games/api/desktop/update", "http://cdn.orrimba.games/m.json", false},
        {"https://shop.orrimba.games/p.deb", "HTTP://cdn.orrimba.games/p.deb", false},
        {"HTTPS://shop.orrimba.games/p.deb", "http://cdn.orrimba.games/p.deb", false},
        {"https://shop.orrimba.games/p.deb", "ftp://cdn.orrimba.games/p.deb", false},
        {"https://shop.orrimba.games/p.deb", "file:///etc/passwd", false},
        // A plain http endpoint, as a test configures: either scheme.
        {"http://127.0.0.1:8080/update", "http://127.0.0.1:8080/m.json", true},
        {"http://127.0.0.1:8080/update", "https://cdn.orrimba.games/m.json", true},
        {"http://127.0.0.1:8080/update", "ftp://127.0.0.1/m.json", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ports::redirect_allowed(c.first, c.target), c.followed)
            << c.first << " -> " << c.target;
    }
}

}  // namespace
}  // namespace orrimba::updater
