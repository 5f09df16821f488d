// The launcher's page interface: window.orrimba.invoke(command, args).
// Runs in the page's own world, in the top-level document only. A call is
// dispatched as an event on this window to the launcher's relay, which lives
// in a script world that page scripts cannot see. Only scripts that can reach
// this window object can dispatch on it: a cross-origin or sandboxed frame
// cannot. Events carry JSON text, which crosses script worlds unchanged.
(() => {
  "use strict";
  if (window.top !== window || window.orrimba) return;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(window);
  const CallEvent = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  let nextId = 1;

  window.addEventListener("orrimba-answer", (event) => {
    let answer;
    try {
      answer = parse(event.detail);
    } catch (e) {
      return;
    }
    const entry = pending.get(answer.id);
    if (!entry) return;
    pending.delete(answer.id);
    const reply = answer.reply;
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
      const id = nextId++;
      pending.set(id, { resolve, reject });
      dispatch(new CallEvent("orrimba-call", { detail: stringify({ id, call: text }) }));
    });
  }

  Object.defineProperty(window, "orrimba", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
