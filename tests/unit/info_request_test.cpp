/*
 * Checks which command lines are answered with text instead of starting the launcher, and what
 * that text says. request_of turns a short argument list into the argc and argv that info_request
 * expects. The resulting request and an Identity go to info_text, whose output is compared in the
 * second test.
 */
#include "instance/info_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orrimba::instance {
namespace {

// Takes the list by value, because it adds the program name and the terminator to its own copy.
std::optional<InfoRequest> request_of(std::vector<const char*> args) {
    args.insert(args.begin(), "/usr/bin/orrimba");
    // Counted before the null pointer is added, as argc leaves the terminator out: {"--help"}
    // gives argc 2 and three pointers.
    const int argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    return info_request(argc, args.data());
}

TEST(InfoRequestTest, OnlyALoneOptionIsAnsweredEveryOtherCommandLineIsALaunch) {
    struct Case {
        std::vector<const char*> args;
        std::optional<InfoRequest> expected;
    };
    const std::vector<Case> cases = {
        {{"--version"}, InfoRequest::version},
        {{"--help"}, InfoRequest::help},
        // Ordinary launches, handed to the running launcher as they stand.
        {{}, std::nullopt},
        {{"orrimba://auth?code=abc&nonce=n"}, std::nullopt},
        {{"--version", "orrimba://auth?code=abc&nonce=n"}, std::nullopt},
        {{"orrimba://auth?code=abc&nonce=n", "--help"}, std::nullopt},
        {{"--help", "--version"}, std::nullopt},
        // Not the options themselves.
        {{"-v"}, std::nullopt},
        {{"-h"}, std::nullopt},
        {{"--Version"}, std::nullopt},
        {{"--version="}, std::nullopt},
        {{"--help "}, std::nullopt},
        {{"version"}, std::nullopt},
        {{""}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Brackets make an empty argument or a trailing space visible in a failure message.
        std::string shown;
        for (const char* a : c.args) shown += std::string("[") + a + "]";
        EXPECT_EQ(request_of(c.args), c.expected) << shown;
    }
    // An empty command line has not even a program name, so argv must not be read.
    EXPECT_EQ(info_request(0, nullptr), std::nullopt);
}

TEST(InfoRequestTest, VersionIsOneLineAndHelpShowsUsageAndBothOptions) {
    const Identity identity{"Pelarong", "1.2.3-rc1", "orrimba", "orrimba"};
    EXPECT_EQ(info_text(InfoRequest::version, identity), "Pelarong 1.2.3-rc1\n");

    const auto help = info_text(InfoRequest::help, identity);
    EXPECT_TRUE(help.starts_with("Usage: orrimba [URL]\n\nPelarong 1.2.3-rc1\n")) << help;
    EXPECT_NE(help.find("An orrimba: URL"), std::string::npos) << help;
    // The padding puts both descriptions in the same column: nine characters and two spaces here,
    // six and five for --help.
    EXPECT_NE(help.find("\n  --version  "), std::string::npos) << help;
    EXPECT_NE(help.find("\n  --help     "), std::string::npos) << help;
    EXPECT_TRUE(help.ends_with("\n")) << help;
}

}  // namespace
}  // namespace orrimba::instance
