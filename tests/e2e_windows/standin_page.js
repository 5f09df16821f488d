// A shop page's script side for the stand-in WebView2 runtime: runs the page
// scripts the launcher gave the runtime for one view (the real bridge.js among
// them) against a stand-in window.chrome.webview, whose postMessage goes to the
// runtime as a "post" command and whose "message" events are the launcher's
// PostWebMessageAsString calls from the runtime's record. Then it makes the
// calls given as JSON on the command line and prints their outcomes as JSON.
//
// usage: node standin_page.js CHANNEL_DIR VIEW '[["library_list", {}], ...]' [TIMEOUT_MS [SOURCE]]
// SOURCE: the address the runtime names as the messages' source (default: the view's own).
"use strict";

const fs = require("fs");
const path = require("path");
const vm = require("vm");

const [channel, viewText, callsText, timeoutText, source] = process.argv.slice(2);
const view = Number(viewText);
const calls = JSON.parse(callsText);
const timeout = Number(timeoutText || 20000);
const recordPath = path.join(channel, "record.jsonl");
const commandsPath = path.join(channel, "commands.txt");

function records() {
  let text = "";
  try {
    text = fs.readFileSync(recordPath, "utf8");
  } catch (e) {
    return [];
  }
  return text.split("\n").filter((line) => line.trim()).map((line) => JSON.parse(line));
}

// Only answers sent after the page came: the earlier ones were another document's.
let seen = records().length;
const listeners = [];

const webview = {
  postMessage(text) {
    if (typeof text !== "string" || /[\t\n]/.test(text)) throw new Error("not a one-line text");
    fs.appendFileSync(commandsPath, `post\t${view}\t${text}${source ? "\t" + source : ""}\n`);
  },
  addEventListener(type, listener) {
    if (type === "message") listeners.push(listener);
  },
  removeEventListener() {},
};

const page = {
  console,
  setTimeout,
  clearTimeout,
  crypto: require("crypto").webcrypto,
  // No document here: nothing is clicked, so the page script's click listener never runs.
  addEventListener() {},
  removeEventListener() {},
  chrome: { webview },
};
page.window = page;
page.top = page;
page.self = page;
vm.createContext(page);

const scripts = records()
  .filter((r) => r.what === "add_script" && r.view === view && r.result === 0)
  .map((r) => path.join(channel, r.file));
const failures = [];
for (const file of scripts) {
  try {
    vm.runInContext(fs.readFileSync(file, "utf8"), page, { filename: path.basename(file) });
  } catch (e) {
    // A script that needs a document (the page guard) has nothing to guard here.
    failures.push(`${path.basename(file)}: ${e.message}`);
  }
}
if (!page.orrimba || typeof page.orrimba.invoke !== "function") {
  console.log(JSON.stringify({ error: "no window.orrimba after the page scripts", scripts, failures }));
  process.exit(2);
}

const poll = setInterval(() => {
  const all = records();
  for (const r of all.slice(seen)) {
    if (r.what === "post_web_message" && r.view === view) {
      for (const listener of listeners) listener({ data: r.text });
    }
  }
  seen = all.length;
}, 25);

const outcomes = calls.map(([command, args]) =>
  page.orrimba.invoke(command, args).then(
    (value) => ({ ok: value === undefined ? null : value }),
    (error) => ({ error: String(error) })));
const deadline = new Promise((resolve) => setTimeout(() => resolve("timeout"), timeout));

Promise.race([Promise.all(outcomes), deadline]).then((result) => {
  clearInterval(poll);
  if (result === "timeout") {
    // Which ones never got an answer: a promise left hanging.
    Promise.all(outcomes.map((p) => Promise.race([p, Promise.resolve({ pending: true })]))).then(
      (partial) => {
        console.log(JSON.stringify(partial));
        process.exit(0);
      });
    return;
  }
  console.log(JSON.stringify(result));
  process.exit(0);
});
