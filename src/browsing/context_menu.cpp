#include "browsing/context_menu.hpp"

namespace orrimba::browsing {

MenuVerdict menu_item_verdict(MenuItem item) {
    switch (item) {
        case MenuItem::separator:
        case MenuItem::go_back:
        case MenuItem::go_forward:
        case MenuItem::stop:
        case MenuItem::reload:
        case MenuItem::undo:
        case MenuItem::redo:
        case MenuItem::cut:
        case MenuItem::copy:
        case MenuItem::paste:
        case MenuItem::paste_as_plain_text:
        case MenuItem::delete_selection:
        case MenuItem::select_all:
        case MenuItem::copy_link_address:
        case MenuItem::copy_image:
        case MenuItem::copy_image_address:
        case MenuItem::spelling_guess:
        case MenuItem::no_guesses_found:
        case MenuItem::ignore_spelling:
        case MenuItem::learn_spelling:
        case MenuItem::insert_emoji:
            return MenuVerdict::keep;
        // In place, a link may still lead to a page the window refuses; the page's own
        // link does the same without the menu.
        case MenuItem::open_link:
        case MenuItem::open_link_in_new_window:
        case MenuItem::download_link:
        case MenuItem::open_image_in_new_window:
        case MenuItem::download_image:
        case MenuItem::open_frame_in_new_window:
        case MenuItem::open_media_in_new_window:
        case MenuItem::download_media:
        case MenuItem::inspect_element:
        case MenuItem::other:
            return MenuVerdict::remove;
    }
    return MenuVerdict::remove;
}

}  // namespace orrimba::browsing
