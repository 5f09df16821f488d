// The HTTP port with libcurl (OpenSSL, the system's certificate store).
#pragma once

#include "ports/http.hpp"

namespace orrimba::platform::curl {

class HttpClient final : public ports::HttpClient {
public:
    expected<ports::HttpHead, std::string> get(const ports::HttpRequest& request,
                                               ports::HttpSink& sink) override;
};

}  // namespace orrimba::platform::curl
