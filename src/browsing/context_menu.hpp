// Which items of the web view's context menu stay: editing, copying and
// history. Anything that would open a window, save a link or an image, or
// open the inspector goes, and so does every item not named here.
#pragma once

namespace orrimba::browsing {

enum class MenuItem {
    separator,
    go_back,
    go_forward,
    stop,
    reload,
    undo,
    redo,
    cut,
    copy,
    paste,
    paste_as_plain_text,
    delete_selection,
    select_all,
    copy_link_address,
    copy_image,
    copy_image_address,
    spelling_guess,
    no_guesses_found,
    ignore_spelling,
    learn_spelling,
    insert_emoji,
    open_link,
    open_link_in_new_window,
    download_link,
    open_image_in_new_window,
    download_image,
    open_frame_in_new_window,
    open_media_in_new_window,
    download_media,
    inspect_element,
    other,
};

enum class MenuVerdict { keep, remove };

MenuVerdict menu_item_verdict(MenuItem item);

}  // namespace orrimba::browsing
