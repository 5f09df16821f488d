// The page interface on WebKitGTK: the script-message handler in the
// launcher's own script world, the two scripts that reach it from the top
// document, and the passing of request and answer texts.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "ports/runtime.hpp"

namespace orrimba::platform::gtk {

class PageBridge {
public:
    using Deliver = std::function<void(ports::PageCall)>;
    using Post = std::function<void(ports::Task)>;

    // Registers the handler and injects the scripts into `manager`'s top
    // documents; calls from `caller`'s pages go to `deliver`, and answers are
    // sent back on the main thread through `post`.
    static expected<std::unique_ptr<PageBridge>, ports::Error> attach(
        WebKitUserContentManager* manager, std::weak_ptr<ports::Window> caller, Deliver deliver,
        Post post);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

private:
    PageBridge(WebKitUserContentManager* manager, std::weak_ptr<ports::Window> caller,
               Deliver deliver, Post post);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self);

    GObjectPtr<WebKitUserContentManager> manager_;
    std::weak_ptr<ports::Window> caller_;
    Deliver deliver_;
    Post post_;
};

}  // namespace orrimba::platform::gtk
