/*
 * Composes the script text that takes over a frame's dialogs and printing. One function holds the
 * text as a function of one boolean; the other wraps it in a call whose argument each frame works
 * out for itself.
 */
#include "browsing/page_guard.hpp"

#include <nlohmann/json.hpp>

namespace orrimba::browsing {

std::string_view page_guard_script() {
    // Where the browser offers no isActive getter, is_active stays undefined and the shop's print
    // does nothing.
    return R"js((shop) => {
  "use strict";
  const define = (name, value) => {
    Object.defineProperty(window, name,
                          {value, writable: false, enumerable: true, configurable: false});
  };
  if (!shop) {
    define("alert", function alert() {});
    define("confirm", function confirm() { return false; });
    define("prompt", function prompt() { return null; });
    define("print", function print() {});
    // First in line on this window: no later beforeunload listener runs.
    window.addEventListener("beforeunload", (event) => event.stopImmediatePropagation(), true);
    return;
  }
  const original_print = window.print;
  const activation = navigator.userActivation;
  const descriptor = activation &&
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(activation), "isActive");
  const is_active = descriptor && descriptor.get;
  define("print", function print() {
    if (is_active && is_active.call(activation)) original_print.call(window);
  });
})js";
}

std::string page_guard_for_origin(std::string_view shop_origin) {
    // self.origin carries no trailing slash, so a shop_origin passed with one matches no frame,
    // and the shop's own pages lose their dialogs too.
    return "(" + std::string(page_guard_script()) + ")(self.origin === " +
           nlohmann::json(std::string(shop_origin)).dump() + ");";
}

}  // namespace orrimba::browsing
