// The launcher's own plain page, shown in place of a web page (after a crash
// of the page's process, for one): a title and a message, no script, and a
// policy that lets nothing load.
#pragma once

#include <string>
#include <string_view>

namespace orrimba::shell {

// The page's HTML; both texts are escaped.
std::string notice_page(std::string_view title, std::string_view message);

}  // namespace orrimba::shell
