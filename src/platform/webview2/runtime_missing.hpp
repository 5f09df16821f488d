// Without the WebView2 runtime the launcher cannot show a page: instead of
// ending without a word, it says so in a dialog that offers the runtime's
// download page.
#pragma once

namespace orrimba::platform::webview2 {

// Shows the dialog (modal, no owner) and opens the download page in the
// user's browser when asked to. Main thread.
void offer_runtime_download();

}  // namespace orrimba::platform::webview2
