// Relay from the page interface to the launcher. Runs in the launcher's own
// script world of the top-level document, where the message handler lives;
// page scripts and frames of any origin cannot see this world.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.orrimba;
  window.addEventListener("message", (event) => {
    // Only the top-level document itself may call: a frame's messages carry
    // the frame's window as their source.
    if (event.source !== window) return;
    const data = event.data;
    if (!data || typeof data !== "object" || data.kind !== "call" ||
        typeof data.channel !== "string" || !data.channel.startsWith("orrimba-bridge-")) {
      return;
    }
    const { channel, id } = data;
    const answer = (message) =>
      window.postMessage(Object.assign({ channel, kind: "answer", id }, message),
                         window.location.origin === "null" ? "*" : window.location.origin);
    let request;
    try {
      request = JSON.stringify({ command: data.command, args: data.args });
    } catch (e) {
      answer({ ok: false, error: "arguments are not JSON" });
      return;
    }
    handler.postMessage(request).then(
      (text) => {
        // The launcher answers with JSON text: {"ok": value} or {"error": text}.
        const reply = JSON.parse(text);
        if ("error" in reply) answer({ ok: false, error: reply.error });
        else answer({ ok: true, value: reply.ok });
      },
      () => answer({ ok: false, error: "launcher unavailable" }));
  });
})();
