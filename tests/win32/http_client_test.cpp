// The WinHTTP client against a small HTTP server on the loopback interface,
// run by the test itself: each path answers with raw bytes, so that the
// client meets exactly the responses that matter.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/redirect.hpp"
#include "platform/win32/services.hpp"

namespace orrimba::platform::win32 {
namespace {

using namespace std::chrono_literals;

bool send_all(SOCKET s, std::string_view bytes) {
    while (!bytes.empty()) {
        int sent = ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Blocks until the client closes the connection (or the server stops).
void wait_for_close(SOCKET s) {
    char scratch[256];
    while (::recv(s, scratch, sizeof scratch, 0) > 0) {
    }
}

class LoopbackServer {
public:
    // Writes the whole response for one request; the connection closes after it.
    using Handler = std::function<void(SOCKET, const std::string& request)>;

    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            return;
        }
        int size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~LoopbackServer() {
        ::closesocket(listener_);
        if (acceptor_.joinable()) acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (SOCKET s : open_) ::shutdown(s, SD_BOTH);
        }
        for (auto& worker : workers_) worker.join();
    }

    int port() const { return port_; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    void on(std::string path, Handler handler) { routes_[std::move(path)] = std::move(handler); }

private:
    void accept_loop() {
        for (;;) {
            SOCKET client = ::accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            std::lock_guard lock(mutex_);
            open_.push_back(client);
            workers_.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(SOCKET client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            int got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // "GET /path HTTP/1.1"
        std::size_t start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        auto route = routes_.find(path);
        if (route != routes_.end()) {
            route->second(client, request);
        } else {
            send_all(client,
                     "HTTP/1.1 500 No Route\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
        ::shutdown(client, SD_SEND);
        wait_for_close(client);
        std::lock_guard lock(mutex_);
        std::erase(open_, client);
        ::closesocket(client);
    }

    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::map<std::string, Handler> routes_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<SOCKET> open_;
    std::vector<std::thread> workers_;
};

LoopbackServer::Handler respond(std::string bytes) {
    return [bytes = std::move(bytes)](SOCKET s, const std::string&) { send_all(s, bytes); };
}

std::string response(std::string_view status, std::string_view body,
                     std::string_view extra_headers = {}) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           std::string(extra_headers) + "\r\n" + std::string(body);
}

// What the sink saw, in order.
struct Recording {
    std::vector<ports::HttpHead> heads;
    std::string body;
    bool body_before_head = false;
    int pieces = 0;
};

struct SinkRules {
    ports::BodyWanted wanted = ports::BodyWanted::read;
    bool stop_at_first_piece = false;
};

ports::HttpSink recording_sink(Recording& seen, SinkRules rules) {
    return ports::HttpSink{[&seen, rules](const ports::HttpHead& head) {
                        seen.heads.push_back(head);
                        return rules.wanted;
                    },
                    [&seen, rules](std::span<const std::byte> piece) {
                        if (seen.heads.empty()) seen.body_before_head = true;
                        ++seen.pieces;
                        seen.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                        return !rules.stop_at_first_piece;
                    },
                    {}};
}

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    static void TearDownTestSuite() { WSACleanup(); }

    HttpClientTest() {
        const std::string hundred(100, 'x');
        server.on("/ok", respond(response("200 OK", "hello world")));
        server.on("/missing", respond(response("404 Not Found", "not here")));
        server.on("/big", respond(response("200 OK", hundred)));
        server.on("/big-chunked",
                  respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: "
                          "close\r\n\r\n32\r\n" +
                          hundred.substr(0, 50) + "\r\n32\r\n" + hundred.substr(0, 50) +
                          "\r\n0\r\n\r\n"));
        server.on("/chunked", respond("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                      "Connection: close\r\n\r\n5\r\nhello\r\n6\r\n world\r\n"
                                      "0\r\n\r\n"));
        server.on("/short", respond("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: "
                                    "close\r\n\r\nonly twenty bytes...."));
        server.on("/redirect", respond(response("302 Found", "", "Location: /ok\r\n")));
        server.on(
            "/redirect-twice",
            respond(response("301 Moved", "", "Location: " + server.url("/redirect") + "\r\n")));
        server.on("/to-ftp", respond(response("302 Found", "",
                                              "Location: ftp://127.0.0.1:" +
                                                  std::to_string(server.port()) + "/ok\r\n")));
        server.on("/loop", respond(response("307 Again", "", "Location: /loop\r\n")));
        server.on("/to-file",
                  respond(response("302 Found", "", "Location: file:///C:/windows/win.ini\r\n")));
        server.on("/echo", [](SOCKET s, const std::string& request) {
            send_all(s, response("200 OK", request));
        });
        // Ten bytes, then nothing until the client gives up.
        server.on("/stall", [](SOCKET s, const std::string&) {
            send_all(s, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789");
            wait_for_close(s);
        });
        // Takes the request and never answers.
        server.on("/silent", [](SOCKET s, const std::string&) { wait_for_close(s); });
        // A byte now and then: never silent for long, yet far too slow.
        server.on("/trickle", [](SOCKET s, const std::string&) {
            if (!send_all(s, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
            for (int i = 0; i < 100 && send_all(s, "x"); ++i) std::this_thread::sleep_for(200ms);
        });
    }

    ports::HttpRequest request_for(std::string_view path, std::size_t max_body = 1 << 20) {
        ports::HttpRequest request;
        request.url = server.url(path);
        request.max_body_bytes = max_body;
        request.low_speed_bytes = 1024;
        request.low_speed_window = 30s;
        return request;
    }

    LoopbackServer server;
    std::unique_ptr<ports::HttpClient> client = make_http_client();
};

struct Case {
    const char* name;
    const char* path;
    std::size_t max_body = 1 << 20;
    SinkRules rules{};
    // Success: the status, the announced length and the body; failure: a
    // part of the error text.
    std::optional<int> status;
    std::optional<std::uint64_t> content_length;
    std::string body;
    std::string error;
};

TEST_F(HttpClientTest, AnswersEachResponseAsThePortPromises) {
    const Case cases[] = {
        {"complete body", "/ok", 1 << 20, {}, 200, 11, "hello world", ""},
        {"body exactly at the limit", "/ok", 11, {}, 200, 11, "hello world", ""},
        {"chunked body, no length", "/chunked", 1 << 20, {}, 200, std::nullopt, "hello world", ""},
        {"error status is a response", "/missing", 1 << 20, {}, 404, 8, "not here", ""},
        {"skipped body", "/missing", 1 << 20, {ports::BodyWanted::skip}, 404, 8, "", ""},
        {"redirect followed", "/redirect", 1 << 20, {}, 200, 11, "hello world", ""},
        {"two redirects followed", "/redirect-twice", 1 << 20, {}, 200, 11, "hello world", ""},
        {"announced length over the limit", "/big", 99, {}, {}, {}, "", "larger than allowed"},
        {"unannounced length over the limit",
         "/big-chunked",
         99,
         {},
         {},
         {},
         "",
         "larger than allowed"},
        {"body ends before its length", "/short", 1 << 20, {}, {}, {}, "", "ended early"},
        {"sink stops the body", "/ok", 1 << 20, {ports::BodyWanted::read, true}, {}, {}, "", "refused"},
        {"redirect to ftp", "/to-ftp", 1 << 20, {}, {}, {}, "", "not followed"},
        {"redirect to a file", "/to-file", 1 << 20, {}, {}, {}, "", "not followed"},
        {"endless redirects", "/loop", 1 << 20, {}, {}, {}, "", "too many redirects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording seen;
        ports::HttpSink sink = recording_sink(seen, c.rules);
        auto result = client->get(request_for(c.path, c.max_body), sink);
        EXPECT_FALSE(seen.body_before_head);
        if (c.status) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(result->status, *c.status);
            EXPECT_EQ(result->content_length, c.content_length);
            ASSERT_EQ(seen.heads.size(), 1u);
            EXPECT_EQ(seen.heads[0].status, *c.status);
            EXPECT_EQ(seen.heads[0].content_length, c.content_length);
            EXPECT_EQ(seen.body, c.body);
        } else {
            ASSERT_FALSE(result.has_value()) << "status " << result->status;
            EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
        }
    }
}

TEST_F(HttpClientTest, RefusesAnAnnouncedOversizeBodyBeforeTheSinkSeesIt) {
    Recording seen;
    ports::HttpSink sink = recording_sink(seen, {});
    ASSERT_FALSE(client->get(request_for("/big", 10), sink).has_value());
    EXPECT_TRUE(seen.heads.empty());
    EXPECT_TRUE(seen.body.empty());
}

TEST_F(HttpClientTest, SendsTheRequestHeaders) {
    ports::HttpRequest request = request_for("/echo");
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "orrimba-test/1.0"}};
    Recording seen;
    ports::HttpSink sink = recording_sink(seen, {});
    auto result = client->get(request, sink);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(seen.body.starts_with("GET /echo HTTP/1.1\r\n")) << seen.body;
    EXPECT_NE(seen.body.find("\r\nAccept: application/json\r\n"), std::string::npos) << seen.body;
    EXPECT_NE(seen.body.find("\r\nUser-Agent: orrimba-test/1.0\r\n"), std::string::npos)
        << seen.body;
}

TEST_F(HttpClientTest, RefusesWhatItCannotSendAsAskedWithoutConnecting) {
    const std::pair<std::string, std::vector<std::pair<std::string, std::string>>> cases[] = {
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/ok", {}},
        {"file:///C:/windows/win.ini", {}},
        {"not a url", {}},
        {server.url("/ok"), {{"X-Injected", "a\r\nHost: elsewhere"}}},
    };
    for (const auto& [url, headers] : cases) {
        SCOPED_TRACE(url);
        ports::HttpRequest request = request_for("/ok");
        request.url = url;
        request.headers = headers;
        Recording seen;
        ports::HttpSink sink = recording_sink(seen, {});
        EXPECT_FALSE(client->get(request, sink).has_value());
        EXPECT_TRUE(seen.heads.empty());
    }
}

TEST_F(HttpClientTest, AcceptsTheSchemeInCapitals) {
    ports::HttpRequest request = request_for("/ok");
    request.url = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/ok";
    Recording seen;
    ports::HttpSink sink = recording_sink(seen, {});
    auto result = client->get(request, sink);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(seen.body, "hello world");
}

TEST_F(HttpClientTest, FailsATransferSlowerThanTheLowSpeedRule) {
    for (const char* path : {"/stall", "/trickle"}) {
        SCOPED_TRACE(path);
        ports::HttpRequest request = request_for(path);
        request.low_speed_window = 1s;
        Recording seen;
        ports::HttpSink sink = recording_sink(seen, {});
        auto result = client->get(request, sink);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find("too slowly"), std::string::npos) << result.error();
    }
}

TEST_F(HttpClientTest, AWishToStopEndsATransferThatWaitsForDataAtOnce) {
    // The server sends nothing more, and the low-speed rule would only end it after 30 s.
    for (const char* path : {"/silent", "/stall"}) {
        SCOPED_TRACE(path);
        std::atomic<bool> stop{false};
        std::atomic<int> asked{0};
        Recording seen;
        ports::HttpSink sink = recording_sink(seen, {});
        sink.keep_going = [&] {
            ++asked;
            return !stop.load();
        };
        std::thread canceller([&] {
            std::this_thread::sleep_for(500ms);
            stop = true;
        });
        const auto started = std::chrono::steady_clock::now();
        auto result = client->get(request_for(path), sink);
        const auto took = std::chrono::steady_clock::now() - started;
        canceller.join();
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find("refused"), std::string::npos) << result.error();
        EXPECT_LT(took, 5s) << "the transfer went on after the wish to stop";
        // Asked while it waited, not only between reads.
        EXPECT_GE(asked.load(), 3);
    }
}

TEST_F(HttpClientTest, AProxySignInIsAnsweredWithTheWindowsOneOrTheFailureNamesTheProxy) {
    struct ProxyCase {
        const char* name;
        const char* challenge;
        // Whether a second request, with the user's Windows sign-in, is to follow.
        bool answered;
    };
    const ProxyCase cases[] = {
        {"Basic needs a password", "Basic realm=\"office\"", false},
        {"NTLM", "NTLM", true},
        {"Negotiate", "Negotiate", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer proxy;
        std::mutex lock;
        std::vector<std::string> requests;
        // A proxy receives the whole URL in the request line; this one always asks again. (A
        // name only the proxy would look up: a loopback address goes around the proxy.)
        const auto ask = [&](SOCKET s, const std::string& request) {
            {
                std::lock_guard guard(lock);
                requests.push_back(request);
            }
            send_all(s, response("407 Proxy Authentication Required", "sign in first",
                                 "Proxy-Authenticate: " + std::string(c.challenge) + "\r\n"));
        };
        // The absolute form of the URL, with or without its default port.
        proxy.on("http://shop.invalid/ok", ask);
        proxy.on("http://shop.invalid:80/ok", ask);
        auto through = make_http_client_through("127.0.0.1:" + std::to_string(proxy.port()));
        Recording seen;
        ports::HttpSink sink = recording_sink(seen, {});
        ports::HttpRequest request = request_for("/ok");
        request.url = "http://shop.invalid/ok";
        auto result = through->get(request, sink);
        ASSERT_FALSE(result.has_value()) << result->status;
        EXPECT_NE(result.error().find("the proxy 127.0.0.1:" + std::to_string(proxy.port())),
                  std::string::npos)
            << result.error();
        EXPECT_TRUE(seen.heads.empty());
        std::lock_guard guard(lock);
        ASSERT_FALSE(requests.empty()) << "the request did not go through the proxy";
        EXPECT_EQ(requests.front().find("Proxy-Authorization"), std::string::npos);
        if (c.answered) {
            // Asked once more with the Windows sign-in. (What WinHTTP then sends depends on the
            // system: wine without winbind's ntlm_auth sends no Proxy-Authorization at all.)
            EXPECT_EQ(requests.size(), 2u);
        } else {
            EXPECT_EQ(requests.size(), 1u);
        }
    }
}

TEST_F(HttpClientTest, ServesSeveralThreadsAtOnce) {
    std::vector<std::string> bodies(4);
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        threads.emplace_back([&, i] {
            Recording seen;
            ports::HttpSink sink = recording_sink(seen, {});
            auto result = client->get(request_for(i % 2 ? "/redirect" : "/chunked"), sink);
            if (!result) errors[i] = result.error();
            bodies[i] = seen.body;
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(errors[i], "");
        EXPECT_EQ(bodies[i], "hello world");
    }
}

TEST_F(HttpClientTest, ReportsARefusedConnection) {
    // A port that was free a moment ago: nothing listens on it.
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int size = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::closesocket(probe);

    ports::HttpRequest request = request_for("/ok");
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ok";
    Recording seen;
    ports::HttpSink sink = recording_sink(seen, {});
    auto result = client->get(request, sink);
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().empty());
    EXPECT_TRUE(seen.heads.empty());
}

// Where each redirect leads, and the port's rule it passes before it is
// followed; a table, because an https server would need a certificate the
// test prefix trusts.
TEST(RedirectRule, FollowsHttpsOnlyOnceARequestStartedOnHttps) {
    struct Redirect {
        const char* first;  // the URL the request started at
        const char* from;
        const char* location;
        std::optional<std::string> to;  // nullopt: refused
    };
    const Redirect cases[] = {
        {"http://a.example/x/y", "http://a.example/x/y", "/z", "http://a.example/z"},
        {"http://a.example/x/y", "http://a.example/x/y", "z?q=1", "http://a.example/x/z?q=1"},
        {"https://a.example/x", "https://a.example/x", "//b.example/p", "https://b.example/p"},
        {"http://a.example/x", "http://a.example/x", "https://b.example/p", "https://b.example/p"},
        {"https://a.example/x", "https://a.example/x", "https://b.example:8443/p",
         "https://b.example:8443/p"},
        {"HTTPS://a.example/x", "HTTPS://a.example/x", "HTTP://b.example/p", std::nullopt},
        {"https://a.example/x", "https://a.example/x", "http://b.example/p", std::nullopt},
        // Later in the chain, the request's start still decides.
        {"https://a.example/x", "https://b.example/y", "http://c.example/p", std::nullopt},
        {"https://a.example/x", "https://b.example/y", "//c.example/p", "https://c.example/p"},
        {"http://a.example/x", "https://b.example/y", "http://c.example/p", "http://c.example/p"},
        {"https://a.example/x", "https://a.example/x", "ftp://a.example/p", std::nullopt},
        {"http://a.example/x", "http://a.example/x", "file:///C:/windows/win.ini", std::nullopt},
        {"http://a.example/x", "http://a.example/x", "javascript:alert(1)", std::nullopt},
    };
    for (const Redirect& c : cases) {
        SCOPED_TRACE(std::string(c.first) + ": " + c.from + " -> " + c.location);
        auto target = redirect_target(c.first, c.from, c.location);
        if (c.to) {
            ASSERT_TRUE(target.has_value()) << target.error();
            EXPECT_EQ(*target, *c.to);
        } else {
            EXPECT_FALSE(target.has_value()) << *target;
        }
    }
}

}  // namespace
}  // namespace orrimba::platform::win32
