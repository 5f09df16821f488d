// A window's downloads, context menu and zoom steps.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "browsing/context_menu.hpp"
#include "browsing/downloads.hpp"
#include "browsing/script_dialogs.hpp"
#include "browsing/zoom.hpp"
#include "temp_dir.hpp"
#include "url/url.hpp"

namespace orrimba {
namespace {

using browsing::DownloadFrame;
using browsing::DownloadStarter;
using browsing::DownloadVerdict;

TEST(BrowsingDownloads, OnlyAUserClickInATopLevelShopPageSaves) {
    constexpr auto top = DownloadFrame::top_level;
    constexpr auto sub = DownloadFrame::subframe;
    constexpr auto click = DownloadStarter::user_click;
    struct Case {
        const char* page;  // nullptr: no page
        DownloadFrame frame;
        DownloadStarter starter;
        DownloadVerdict expected;
    };
    const Case cases[] = {
        {"https://shop.orrimba.games/account/receipts", top, click, DownloadVerdict::save},
        {"https://shop.orrimba.games/", sub, click, DownloadVerdict::refuse},
        // A frame's link to the top: the click was the user's, not in the shop's own page.
        {"https://shop.orrimba.games/", top, DownloadStarter::frame_user_click,
         DownloadVerdict::refuse},
        {"https://shop.orrimba.games/", top, DownloadStarter::script, DownloadVerdict::refuse},
        {"https://shop.orrimba.games/", top, DownloadStarter::other, DownloadVerdict::refuse},
        {"https://other.example/", top, click, DownloadVerdict::refuse},
        {"http://shop.orrimba.games/", top, click, DownloadVerdict::refuse},
        {"https://shop.orrimba.games:8443/", top, click, DownloadVerdict::refuse},
        {"https://user:pw@shop.orrimba.games/", top, click, DownloadVerdict::refuse},
        {"https://shop.orrimba.games.other.example/", top, click, DownloadVerdict::refuse},
        {"orrimba-asset://localhost/offline/index.html", top, click, DownloadVerdict::refuse},
        {"about:blank", top, click, DownloadVerdict::refuse},
        {nullptr, top, click, DownloadVerdict::refuse},
    };
    for (const Case& c : cases) {
        std::optional<url::Url> page;
        if (c.page) {
            auto parsed = url::parse(c.page);
            // Stops the test on a row that does not parse, since the next line dereferences the
            // result.
            ASSERT_TRUE(parsed) << c.page;
            page = *parsed;
        }
        // A null pointer stands for no page. Otherwise it points into `page`, a copy that lives
        // until the end of this iteration and so outlasts both `parsed` and the call below.
        browsing::DownloadStart start{page ? &*page : nullptr, c.frame, c.starter};
        EXPECT_EQ(browsing::download_verdict(start), c.expected)
            << (c.page ? c.page : "(none)") << " frame=" << static_cast<int>(c.frame)
            << " starter=" << static_cast<int>(c.starter);
    }
}

// Lengths here count bytes, not characters, and the limit the rows show is 200. Folder parts with
// either kind of slash go first, leading dots and trailing dots and spaces are dropped, and a name
// with nothing left becomes "download". A cut never splits a character, so a result can be shorter
// than 200 bytes.
TEST(BrowsingDownloads, SuggestedNamesBecomeOnePlainFileName) {
    struct Case {
        std::string suggested;
        std::string expected;
    };
    const Case cases[] = {
        {"receipt.pdf", "receipt.pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\evil.exe", "evil.exe"},
        {".hidden", "hidden"},
        {"..", "download"},
        {"", "download"},
        {"a\nb\tc\x7f.txt", "abc.txt"},
        {"name. . ", "name"},
        {"ใบเสร็จ.pdf", "ใบเสร็จ.pdf"},
        {std::string(300, 'x'), std::string(200, 'x')},
        // Cut inside a three-byte character: the whole character goes.
        {std::string(199, 'x') + "ก", std::string(199, 'x')},
        // A name that ends in a character of several bytes keeps it.
        {"คู่มือ", "คู่มือ"},
        {"ใบเสร็จ", "ใบเสร็จ"},
        {"résumé", "résumé"},
        // Marks that reorder or hide text could disguise the extension: gone.
        {"report\u202Efdp.desktop", "reportfdp.desktop"},
        {"a\u202Ab\u202Bc\u202Cd\u202De.txt", "abcde.txt"},
        {"a\u2066b\u2067c\u2068d\u2069e.txt", "abcde.txt"},
        {"a\u200Eb\u200Fc\u061Cd.txt", "abcd.txt"},
        {"a\u200Bb\u200Cc\u200Dd\u2060e\uFEFFf.txt", "abcdef.txt"},
        {"\u202Ehidden.exe", "hidden.exe"},
        // C1 controls, and bytes that are no UTF-8 at all.
        {"a\u0085b\u009Bc\u0080.txt", "abc.txt"},
        {"a\xFF\xFE"
         "b\xC3.txt",
         "ab.txt"},
        // Cutting a long name keeps its last extension, never an inner one.
        {std::string(250, 'A') + ".desktop.pdf", std::string(196, 'A') + ".pdf"},
        {std::string(150, 'x') +
             [] {
                 std::string s;
                 // Twenty three-byte characters make 60 bytes, so the whole name is 150 + 60 + 4 =
                 // 214 bytes and has to be cut.
                 for (int i = 0; i < 20; ++i) s += "ก";
                 return s;
             }() +
             ".pdf",
         std::string(150, 'x') +
             [] {
                 std::string s;
                 // The extension takes 4 of the 200 bytes and leaves 196 for the stem. Fifteen
                 // characters reach 150 + 45 = 195; a sixteenth would need 198, so the result ends
                 // at 199 bytes.
                 for (int i = 0; i < 15; ++i) s += "ก";
                 return s;
             }() +
             ".pdf"},
        // A "extension" as long as the name is none: the name is cut as it is.
        {"x." + std::string(300, 'y'), "x." + std::string(198, 'y')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(browsing::safe_file_name(c.suggested), c.expected) << c.suggested;
    }
}

// The number starts at 2 and goes before the last extension only, or at the end when there is
// none. The name is made safe before it is looked up: "../x.pdf" collides with a taken "x.pdf" and
// becomes "x (2).pdf".
TEST(BrowsingDownloads, UniqueNamesNeverReuseATakenOne) {
    struct Case {
        std::string suggested;
        std::set<std::string> taken;
        // Optional because the function may give up without a name; the check after the loop
        // covers that outcome.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"receipt.pdf", {}, "receipt.pdf"},
        {"receipt.pdf", {"receipt.pdf"}, "receipt (2).pdf"},
        {"receipt.pdf", {"receipt.pdf", "receipt (2).pdf"}, "receipt (3).pdf"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
        {"README", {"README"}, "README (2)"},
        {"../x.pdf", {"x.pdf"}, "x (2).pdf"},
    };
    for (const Case& c : cases) {
        // The predicate answers from the row's set, so no real folder is needed. With
        // "receipt.pdf" and "receipt (2).pdf" both taken, the first name it reports free is
        // "receipt (3).pdf".
        auto got = browsing::unique_file_name(
            c.suggested, [&](const std::string& name) { return c.taken.contains(name); });
        EXPECT_EQ(got, c.expected) << c.suggested;
    }
    // Every name taken: no name rather than an overwrite.
    EXPECT_EQ(browsing::unique_file_name("a.pdf", [](const std::string&) { return true; }),
              std::nullopt);
}

// The leading dot keeps the two kinds of name apart: safe_file_name strips leading dots, so no
// download can be given a final name that equals a partial one. Different tokens must give
// different names, or two downloads running in one folder would write to the same file.
TEST(BrowsingDownloads, PartialFilesAreHiddenAndNeverTheFinalName) {
    const std::string partial = browsing::partial_file_name("abc123");
    EXPECT_EQ(partial.front(), '.');
    EXPECT_NE(partial, browsing::safe_file_name(partial));  // a final name is never hidden
    EXPECT_NE(browsing::partial_file_name("a"), browsing::partial_file_name("b"));
}

// A complete download under its hidden name, as the engine leaves it.
std::filesystem::path partial_in(const testing::TempDir& folder, std::string_view token,
                                 std::string_view text) {
    const auto path = folder.path() / browsing::partial_file_name(token);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is handed to save_download.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(BrowsingDownloads, ACompleteDownloadTakesAFreeNameAndReplacesNothing) {
    testing::TempDir folder;
    // Reads the whole file in binary mode, so the comparison sees the stored bytes without newline
    // translation.
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Occupies the suggested name beforehand, which forces the save to choose "receipt (2).pdf".
    std::ofstream(folder.path() / "receipt.pdf", std::ios::binary) << "older";

    const auto first = partial_in(folder, "a", "first");
    auto saved = browsing::save_download(first, folder.path(), "receipt.pdf");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->filename(), "receipt (2).pdf");
    EXPECT_EQ(read(*saved), "first");
    // The partial file must be gone after a successful save, not left beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(first));
    // The older text shows that the existing file was not overwritten on the way to the free name.
    EXPECT_EQ(read(folder.path() / "receipt.pdf"), "older");
}

// Follows a name ending in a multi-byte character through to the file system, where the table
// above checks only the string.
TEST(BrowsingDownloads, ANameEndingInAThaiCharacterIsSavedWhole) {
    testing::TempDir folder;
    const auto saved =
        browsing::save_download(partial_in(folder, "b", "manual"), folder.path(), "คู่มือ");
    ASSERT_TRUE(saved);
    // The u8 literal makes the path read the text as UTF-8 on every platform; a plain narrow
    // string would go through the native code page on Windows and might not compare equal.
    EXPECT_EQ(saved->filename(), std::filesystem::path(u8"คู่มือ"));
}

#ifndef _WIN32
// A private file stays private: only the execute bits go, whatever the umask left.
TEST(BrowsingDownloads, ASavedDownloadLosesOnlyItsExecuteBits) {
    testing::TempDir folder;
    // With this mask the new file gets mode 0600. The mask belongs to the whole process, so it is
    // put back as soon as the file exists and later tests create files as usual.
    const mode_t old_umask = ::umask(077);
    const auto script = partial_in(folder, "c", "#!/bin/sh");
    ::umask(old_umask);
    // Raises the mode from 0600 to 0700. The save must bring it back to exactly 0600: setting a
    // fixed mode such as 0644 would remove the execute bit too, but open the file to other users.
    std::filesystem::permissions(script, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    auto saved = browsing::save_download(script, folder.path(), "run.sh");
    ASSERT_TRUE(saved);
    // The mask leaves the read, write and execute bits of owner, group and others, and sets aside
    // special bits such as set-user-ID.
    EXPECT_EQ(std::filesystem::status(*saved).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

// A configured folder is kept when it is absolute and differs from the home folder. A missing one,
// a relative one and the home folder itself, with or without a closing slash, fall back to
// "Downloads" under home.
TEST(BrowsingDownloads, TheDownloadsFolderIsNeverTheHomeFolderItself) {
#ifdef _WIN32
    const std::string root = "C:";  // an absolute path there has a drive
#else
    const std::string root;
#endif
    const std::filesystem::path home = root + "/home/u";
    struct Case {
        std::optional<std::filesystem::path> configured;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {root + "/home/u/Téléchargements", root + "/home/u/Téléchargements"},
        {root + "/data/dl", root + "/data/dl"},
        {std::nullopt, root + "/home/u/Downloads"},
        {root + "/home/u", root + "/home/u/Downloads"},
        {root + "/home/u/", root + "/home/u/Downloads"},
        {"relative", root + "/home/u/Downloads"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(browsing::downloads_folder(c.configured, home), c.expected)
            << (c.configured ? c.configured->string() : "(none)");
    }
}

// Copying a link's address stays while opening or downloading the link goes, so the menu offers no
// way around the window's own rules for links. The table is written by hand: an item added to
// MenuItem is checked only once it has a row here.
TEST(BrowsingContextMenu, KeepsEditingCopyingAndHistoryOnly) {
    using browsing::MenuItem;
    constexpr auto keep = browsing::MenuVerdict::keep;
    constexpr auto remove = browsing::MenuVerdict::remove;
    struct Case {
        MenuItem item;
        browsing::MenuVerdict expected;
    };
    const Case cases[] = {
        {MenuItem::go_back, keep},
        {MenuItem::go_forward, keep},
        {MenuItem::reload, keep},
        {MenuItem::cut, keep},
        {MenuItem::copy, keep},
        {MenuItem::paste, keep},
        {MenuItem::select_all, keep},
        {MenuItem::spelling_guess, keep},
        {MenuItem::copy_link_address, keep},
        {MenuItem::open_link, remove},
        {MenuItem::open_link_in_new_window, remove},
        {MenuItem::download_link, remove},
        {MenuItem::open_image_in_new_window, remove},
        {MenuItem::download_image, remove},
        {MenuItem::open_frame_in_new_window, remove},
        {MenuItem::open_media_in_new_window, remove},
        {MenuItem::download_media, remove},
        {MenuItem::inspect_element, remove},
        {MenuItem::other, remove},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(browsing::menu_item_verdict(c.item), c.expected) << static_cast<int>(c.item);
    }
}

// A current zoom need not be one of the levels. From 1.2, which lies between two of them, a step
// in goes to the next level above, 1.25, and a step out to the next below, 1.1. At 3.0 and 0.3 a
// further step outward returns the same value, and reset gives 1.0 from either side.
TEST(BrowsingZoom, StepsThroughTheLevelsAndStopsAtTheEnds) {
    using browsing::ZoomStep;
    struct Case {
        double current;
        ZoomStep step;
        double expected;
    };
    const Case cases[] = {
        {1.0, ZoomStep::in, 1.1},  {1.0, ZoomStep::out, 0.9},   {1.1, ZoomStep::out, 1.0},
        {1.2, ZoomStep::in, 1.25}, {1.2, ZoomStep::out, 1.1},   {3.0, ZoomStep::in, 3.0},
        {0.3, ZoomStep::out, 0.3}, {2.5, ZoomStep::reset, 1.0}, {0.5, ZoomStep::reset, 1.0},
    };
    for (const Case& c : cases) {
        // Allows for the last few bits of rounding, as values like 1.1 have no exact binary form.
        EXPECT_DOUBLE_EQ(browsing::next_zoom(c.current, c.step), c.expected)
            << c.current << " step " << static_cast<int>(c.step);
    }
}

// The gate carries state from line to line, so the order of these calls matters. An ask that
// returns true also marks a dialog as open, and closed() must follow before another can be
// granted. A refused ask opens nothing and needs no closed().
TEST(BrowsingScriptDialogs, OneAtATimeAndNoneFromAPageTheUserSilenced) {
    browsing::ScriptDialogGate gate;
    const std::string shop = "https://shop.orrimba.games/";
    EXPECT_TRUE(gate.ask(shop));
    EXPECT_FALSE(gate.ask(shop));               // one on screen already
    EXPECT_FALSE(gate.ask(shop + "other"));     // whatever page asks
    // False ends the dialog without silencing the page, so the same page may ask again.
    gate.closed(false);
    EXPECT_TRUE(gate.ask(shop));
    gate.closed(true);                          // "no more from this page"
    EXPECT_FALSE(gate.ask(shop));
    EXPECT_FALSE(gate.ask(shop));
    EXPECT_TRUE(gate.ask(shop + "cart"));       // another page speaks again
    gate.closed(false);
    // The shop page was silenced earlier, but the granted ask from the cart page replaced that
    // state.
    EXPECT_TRUE(gate.ask(shop));                // and the silence ended with its page
    gate.closed(false);
    gate.closed(true);                          // nothing open: no effect
    // Had the stray closed(true) counted, this page would now be silenced and the ask refused.
    EXPECT_TRUE(gate.ask(shop));
}

// For the three kinds in the loop the page gets a refusal without text. For before_unload the
// answer is the reverse, because there confirming lets the user leave.
TEST(BrowsingScriptDialogs, AnUnshownDialogAnswersAsASandboxedFrameGets) {
    using browsing::ScriptDialogKind;
    for (auto kind : {ScriptDialogKind::alert, ScriptDialogKind::confirm, ScriptDialogKind::prompt}) {
        auto answer = browsing::unshown_answer(kind);
        EXPECT_FALSE(answer.confirmed);
        EXPECT_FALSE(answer.text);
    }
    // A page cannot keep the user by asking again and again.
    EXPECT_TRUE(browsing::unshown_answer(ScriptDialogKind::before_unload).confirmed);
}

}  // namespace
}  // namespace orrimba
