// The launcher's page interface: window.orrimba.invoke(command, args).
// Runs in the page's own world, in the top-level document only. Calls travel
// as window messages to the launcher's relay, which lives in a script world
// that page scripts and frames cannot reach.
(() => {
  "use strict";
  if (window.top !== window || window.orrimba) return;
  const channel = "orrimba-bridge-" + Math.random().toString(36).slice(2);
  const pending = new Map();
  let nextId = 1;

  window.addEventListener("message", (event) => {
    if (event.source !== window) return;
    const data = event.data;
    if (!data || data.channel !== channel || data.kind !== "answer") return;
    const entry = pending.get(data.id);
    if (!entry) return;
    pending.delete(data.id);
    if (data.ok) entry.resolve(data.value === undefined ? null : data.value);
    else entry.reject(data.error);
  });

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      window.postMessage(
        { channel, kind: "call", id, command: String(command), args: args === undefined ? {} : args },
        window.location.origin === "null" ? "*" : window.location.origin);
    });
  }

  // The relay learns the channel name from the first call it sees; it
  // answers only calls whose source is this very window.
  Object.defineProperty(window, "orrimba", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
