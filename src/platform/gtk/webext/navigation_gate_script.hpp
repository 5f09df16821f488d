// The navigation gate's script. It runs in the launcher's own script world
// of every frame, where page scripts cannot see, remove or change it: the
// DOM objects it reads are this world's wrappers, with this world's
// prototypes. It only works out where a link activation or a form
// submission is about to take the top-level document, and where it comes
// from, and hands that to `decide` (native, the navigation rules compiled
// in), which answers whether the navigation may go ahead. A refused one is
// cancelled before the engine starts it, so the page keeps running with all
// its loads.
#pragma once

namespace orrimba::platform::gtk::webext {

inline constexpr const char* navigation_gate_script = R"js(
(decide, input) => {
  "use strict";
  const top = window.top === window;
  const XLINK = "http://www.w3.org/1999/xlink";

  // Where a navigation of the top starts: the top-level document, a frame
  // that may reach it (same origin), or a frame of another origin.
  function source() {
    if (top) return "top";
    try {
      void window.top.location.href;
      return "same-origin";
    } catch (e) {
      return "outside";
    }
  }

  // The user's own input in this document, until a navigation of the top
  // spends it: a script of an outside frame cannot make one up, nor use one
  // twice. The engine's transient activation ends it sooner where it exists.
  let activation = false;
  for (const type of ["keydown", "mousedown", "pointerdown", "touchend"]) {
    window.addEventListener(type, (event) => {
      if (!event.isTrusted) return;
      activation = true;
      input(source());
    }, true);
  }
  function activated() {
    if (activation && navigator.userActivation && !navigator.userActivation.isActive) {
      activation = false;
    }
    return activation;
  }

  // The window a target name opens in: "top" for the top-level document,
  // null for a frame or a new window (not this gate's concern).
  function target_window(name) {
    const n = (name || "").toLowerCase();
    if (n === "_top") return "top";
    if (top) {
      if (n === "" || n === "_self" || n === "_parent") return "top";
      return name === window.name ? "top" : null;
    }
    if (n === "_parent" && window.parent === window.top) return "top";
    return null;
  }

  function base_target() {
    const base = document.querySelector("base[target]");
    return base ? base.getAttribute("target") : "";
  }

  function resolve(text, element) {
    try {
      return new URL(text, element.baseURI);
    } catch (e) {
      return null;
    }
  }

  // The link a click activates, or null when another element's activation
  // comes first (a button inside a link, say).
  function activated_link(event) {
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement ||
          node instanceof SVGAElement) {
        if (node.hasAttribute("href") || node.hasAttributeNS(XLINK, "href")) return node;
        continue;
      }
      if (node instanceof HTMLButtonElement || node instanceof HTMLInputElement ||
          node instanceof HTMLLabelElement || node instanceof HTMLSelectElement ||
          node instanceof HTMLTextAreaElement || node instanceof HTMLDetailsElement ||
          node instanceof HTMLElement && node.localName === "summary") {
        return null;
      }
    }
    return null;
  }

  // Other schemes are refused, if at all, by the UI process before anything
  // stops; javascript: links are no navigation. `decide` answers "go" (the
  // engine goes on), "stop" (cancelled; whatever else follows is done) or an
  // address: cancelled, and the top is navigated there instead, which the
  // engine allows or not by its own rules for this frame; the UI process
  // refuses that navigation and only then carries out the refusal's effect.
  function judge(event, url, link) {
    if (url.protocol !== "http:" && url.protocol !== "https:") return;
    const from = source();
    const active = activated();
    const answer = decide(url.href, from, active, link);
    if (answer === "go") {
      // An outside frame moves the top once per input of the user.
      if (from === "outside") activation = false;
      return;
    }
    event.preventDefault();
    activation = false;  // spent, by this navigation or its refusal
    if (answer === "stop") return;
    try {
      window.top.location.href = answer;
    } catch (e) {
      // Not allowed to navigate the top: nothing happens, as the engine would have it.
    }
  }

  function on_click(event) {
    // A modified or non-primary click opens a new window or downloads: the
    // engine's new-window path decides those.
    if (event.defaultPrevented || event.button !== 0 || event.ctrlKey || event.shiftKey ||
        event.metaKey || event.altKey) {
      return;
    }
    const link = activated_link(event);
    if (!link || link.hasAttribute("download")) return;
    const target = link.hasAttribute("target") ? link.getAttribute("target") : base_target();
    if (target_window(target) !== "top") return;
    const href = link.hasAttribute("href") ? link.getAttribute("href")
                                           : link.getAttributeNS(XLINK, "href");
    const url = resolve(href, link);
    if (url) judge(event, url, true);
  }

  function attribute(submitter, form, name, submitter_name) {
    if (submitter && submitter.hasAttribute(submitter_name)) {
      return submitter.getAttribute(submitter_name);
    }
    return form.hasAttribute(name) ? form.getAttribute(name) : null;
  }

  function on_submit(event) {
    const form = event.target;
    if (event.defaultPrevented || !(form instanceof HTMLFormElement)) return;
    const submitter = event.submitter || null;
    const method = (attribute(submitter, form, "method", "formmethod") || "get").toLowerCase();
    if (method === "dialog") return;
    const target = attribute(submitter, form, "target", "formtarget");
    if (target_window(target === null ? base_target() : target) !== "top") return;
    const action = attribute(submitter, form, "action", "formaction");
    const url = resolve(action ? action : document.URL, form);
    if (!url) return;
    if (method !== "post" && (url.protocol === "http:" || url.protocol === "https:")) {
      // A GET submission replaces the query with the form's fields.
      const fields = new URLSearchParams();
      for (const [name, value] of new FormData(form, submitter || undefined)) {
        fields.append(name, typeof value === "string" ? value : value.name);
      }
      url.search = fields.toString();
    }
    judge(event, url, false);
  }

  // Capturing on the window, registered before any page script runs: first
  // in line for every click and submission of this document, whatever the
  // page's own listeners do afterwards.
  window.addEventListener("click", on_click, true);
  window.addEventListener("submit", on_submit, true);
}
)js";

}  // namespace orrimba::platform::gtk::webext
