// The HTTP port with libcurl (OpenSSL, the system's certificate store).
#pragma once

#include "platform/http.hpp"

namespace orrimba::platform::curl {

class HttpClient final : public platform::HttpClient {
public:
    expected<HttpHead, std::string> get(const HttpRequest& request, HttpSink& sink) override;
};

}  // namespace orrimba::platform::curl
