/*
 * Decides whether a running process may be given a launch, refusing at the first fact that is
 * missing or does not fit.
 */
#include "instance/hand_off_target.hpp"

#include "util/ascii.hpp"

namespace orrimba::instance {
std::string_view image_file_name(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool may_receive_launch(const WindowOwner& owner, std::uint32_t own_integrity_rid,
                        std::string_view own_image_name) {
    // An unknown user is an empty optional, which is unequal to true and so refused as well.
    if (owner.same_user != true) return false;
    if (!owner.integrity_rid || *owner.integrity_rid < own_integrity_rid) return false;
    const std::string_view name = image_file_name(owner.image_path);
    // A path that ends in a slash has an empty file name, refused even when own_image_name is
    // empty too.
    return !name.empty() && util::equals_ignoring_ascii_case(name, image_file_name(own_image_name));
}

bool is_later_launch(LockOutcome outcome) {
    return outcome == LockOutcome::already_exists || outcome == LockOutcome::access_denied;
}

}  // namespace orrimba::instance
