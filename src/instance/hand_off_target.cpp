#include "instance/hand_off_target.hpp"

namespace orrimba::instance {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string_view image_file_name(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool may_receive_launch(const WindowOwner& owner, std::uint32_t own_integrity_rid,
                        std::string_view own_image_name) {
    if (owner.same_user != true) return false;
    if (!owner.integrity_rid || *owner.integrity_rid < own_integrity_rid) return false;
    const std::string_view name = image_file_name(owner.image_path);
    return !name.empty() && equal_ignoring_ascii_case(name, image_file_name(own_image_name));
}

bool is_later_launch(LockOutcome outcome) {
    return outcome == LockOutcome::already_exists || outcome == LockOutcome::access_denied;
}

}  // namespace orrimba::instance
