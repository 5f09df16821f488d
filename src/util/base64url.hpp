// base64url (RFC 4648, section 5) without padding.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace orrimba::util {

std::string base64url_encode(std::span<const std::byte> data);

}  // namespace orrimba::util
