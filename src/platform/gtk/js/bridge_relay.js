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

  window.addEventListener("orrimba-call", (event) => {
    // Calls come from scripts that can reach this very window; a frame of
    // another origin cannot dispatch events on it.
    if (event.target !== window || typeof event.detail !== "string") return;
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
