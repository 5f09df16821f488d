// What every demo page shares: the games, and one way to call the launcher
// that writes each call and its answer into a list on the page.
"use strict";

const GAMES = [
  { id: "starcatch1", th: "เก็บดาว", en: "Star Catcher", colour: "#f2b705" },
  { id: "riverboat2", th: "เรือเจ้าพระยา", en: "River Boat", colour: "#1f8a9e" },
  { id: "lanternfly", th: "โคมลอย", en: "Lantern Float", colour: "#e4572e" },
  { id: "tuktukrace", th: "ตุ๊กตุ๊กแข่ง", en: "Tuk-tuk Race", colour: "#6a4c93" },
];

function gameTitle(game) {
  return `${game.th} · ${game.en}`;
}

function launcherPresent() {
  return !!(window.orrimba && typeof window.orrimba.invoke === "function");
}

// Calls one host command and adds a line to `list` (an <ol>): the call, then
// "→ <result as JSON>" or "✗ <error text>". Resolves with {ok} or {error}.
async function callLauncher(list, command, args) {
  const line = document.createElement("li");
  line.dataset.command = command;
  const call = document.createElement("code");
  call.textContent = args === undefined ? `${command}()` : `${command}(${JSON.stringify(args)})`;
  const outcome = document.createElement("span");
  outcome.className = "pending";
  outcome.textContent = " …";
  line.append(call, outcome);
  list.prepend(line);

  let result;
  try {
    if (!launcherPresent()) throw "window.orrimba is missing: this page is not in Pelarong";
    const value = await window.orrimba.invoke(command, args);
    result = { ok: value === undefined ? null : value };
    outcome.className = "ok";
    outcome.textContent = ` → ${JSON.stringify(result.ok)}`;
  } catch (error) {
    result = { error: typeof error === "string" ? error : String(error) };
    outcome.className = "error";
    outcome.textContent = ` ✗ ${result.error}`;
  }
  line.dataset.outcome = outcome.className;
  return result;
}

function button(text, onClick, className) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = text;
  if (className) b.className = className;
  b.addEventListener("click", onClick);
  return b;
}
