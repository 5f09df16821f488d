// The launcher's page interface on WebView2: window.orrimba.invoke(command, args).
// The engine adds this script to every document, frames included; only the
// top-level document defines the interface. A call goes to the launcher as
// "<id> <request>" and its answer comes back as "<id> <answer>", where the
// answer is JSON text: {"ok": value} or {"error": text}. The launcher answers
// only the top-level document of a shop page, and frames reach nothing; a
// call it does not take is answered {"error": "forbidden"}.
//
// The top-level document also reports the user's own clicks on its links as
// "click <href>" (the link's absolute address, no id, no answer): a download
// without a navigation (a download attribute, a blob) is saved only when it
// matches the user's last click in the shop's own document.
(() => {
  "use strict";
  if (window.top !== window || window.orrimba || !window.chrome || !window.chrome.webview) return;
  const webview = window.chrome.webview;
  const post = webview.postMessage.bind(webview);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  // Ids start anywhere, so that an answer meant for the document before this
  // one settles nothing here.
  const seed = new Uint32Array(1);
  window.crypto.getRandomValues(seed);
  let nextId = seed[0] + 1;

  webview.addEventListener("message", (event) => {
    const text = event.data;
    if (typeof text !== "string") return;
    const space = text.indexOf(" ");
    if (space < 1) return;
    const id = Number(text.slice(0, space));
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    let reply;
    try {
      reply = parse(text.slice(space + 1));
    } catch (e) {
      entry.reject("launcher unavailable");
      return;
    }
    if (reply && typeof reply === "object" && "error" in reply) entry.reject(reply.error);
    else entry.resolve(reply && reply.ok !== undefined ? reply.ok : null);
  });

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      let text;
      try {
        text = stringify({ command: String(command), args: args === undefined ? {} : args });
      } catch (e) {
        reject("arguments are not JSON");
        return;
      }
      // The launcher reads no call over 1 MiB; a text longer than that in
      // UTF-16 units is longer in UTF-8 bytes too (the launcher counts those).
      if (text.length > 1048576) {
        reject("call too large");
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      post(id + " " + text);
    });
  }

  // Only the user's clicks: a script's click() is not trusted. Captured
  // before the page's own handlers, which cannot hide it.
  window.addEventListener(
    "click",
    (event) => {
      if (!event.isTrusted) return;
      for (const node of event.composedPath()) {
        if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.href) {
          post("click " + node.href);
          return;
        }
      }
    },
    true,
  );

  Object.defineProperty(window, "orrimba", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
