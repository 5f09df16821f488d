// Relay from the page interface to the launcher. Runs in the launcher's own
// script world of the top-level document, where the message handler lives;
// page scripts and frames of any origin cannot see this world.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.orrimba;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(window);

  const answer = (id, replyText) =>
    dispatch(new CustomEvent("orrimba-answer", {
      detail: '{"id":' + id + ',"reply":' + replyText + "}",
    }));

  // The launcher reads no call over 1 MiB. The call is JSON text inside this
  // JSON text, where it takes at most twice its length (every character
  // escaped), and its UTF-8 bytes are at least its length: past this, the
  // call is too large for sure and is not even parsed here. Below, the
  // launcher counts the bytes.
  const largest_detail = 2 * 1048576 + 64;

  window.addEventListener("orrimba-call", (event) => {
    // Calls come from scripts that can reach this very window; a frame of
    // another origin cannot dispatch events on it.
    if (event.target !== window || typeof event.detail !== "string") return;
    if (event.detail.length > largest_detail) {
      // The page interface puts the id first.
      const id = /^\{"id":(\d{1,15}),/.exec(event.detail.slice(0, 32));
      if (id) answer(Number(id[1]), '{"error":"call too large"}');
      return;
    }
    let request;
    try {
      request = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    if (!request || !Number.isSafeInteger(request.id) || typeof request.call !== "string") return;
    const id = request.id;
    // The launcher answers with JSON text: {"ok": value} or {"error": text}.
    handler.postMessage(request.call).then(
      (text) => answer(id, text),
      () => answer(id, '{"error":"launcher unavailable"}'));
  });
})();
