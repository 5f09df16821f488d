// A form per host command: its documentation, editable arguments, and a Run
// button that calls the launcher and shows the answer.
"use strict";

const COMMANDS = [
  {
    name: "library_list", args: undefined,
    what: "The games this user has opened, most recently played first.",
    result: '[{"id", "title", "lastPlayed"}, …] (lastPlayed: UTC time, ISO 8601)',
    errors: ["forbidden"],
  },
  {
    name: "open_game", args: { id: "starcatch1", title: "เก็บดาว · Star Catcher" },
    what: "Records the play in the library, then opens the game in its own window (or brings its window forward).",
    result: "null",
    errors: ["forbidden", "bad game id", "could not open game window"],
    tryAlso: { id: "Not-An-Id", title: "x" },
  },
  {
    name: "library_remove", args: { id: "starcatch1" },
    what: "Removes a game from the library.",
    result: "null",
    errors: ["forbidden", "bad game id", "could not save library"],
  },
  {
    name: "open_external", args: { url: "https://news.orrimba.test/" },
    what: "Opens an https link in the user's system browser.",
    result: "null",
    errors: ["forbidden", "bad url", "only https urls can be opened", "too many requests"],
    tryAlso: { url: "http://news.orrimba.test/" },
  },
  {
    name: "start_login", args: undefined,
    what: "Starts a sign-in in the system browser at <shop origin>login?app=<nonce>. The shop's sign-in page ends by opening orrimba://auth?code=…&nonce=…, and the launcher then shows <shop origin>auth/app?code=…&nonce=… in its main window.",
    result: "null",
    errors: ["forbidden", "could not open browser"],
  },
];

const answers = document.getElementById("answers");

function commandForm(command) {
  const box = document.createElement("article");
  box.id = `cmd-${command.name}`;
  const title = document.createElement("h2");
  title.innerHTML = `<code></code>`;
  title.firstChild.textContent = command.name;
  const what = document.createElement("p");
  what.textContent = command.what;
  const facts = document.createElement("dl");
  for (const [term, value] of [["args", command.args === undefined ? "none" : Object.keys(command.args).map((k) => `${k}: string`).join(", ")],
                               ["result", command.result], ["errors", command.errors.join(" · ")]]) {
    const dt = document.createElement("dt");
    dt.textContent = term;
    const dd = document.createElement("dd");
    dd.textContent = value;
    facts.append(dt, dd);
  }
  box.append(title, what, facts);

  const row = document.createElement("div");
  row.className = "try";
  let input = null;
  if (command.args !== undefined) {
    input = document.createElement("textarea");
    input.rows = 2;
    input.spellcheck = false;
    input.value = JSON.stringify(command.args);
    row.append(input);
  }
  const output = document.createElement("output");
  const run = async (args) => {
    const result = await callLauncher(answers, command.name, args);
    output.className = "error" in result ? "error" : "ok";
    output.textContent = "error" in result ? `rejected: ${JSON.stringify(result.error)}` : `resolved: ${JSON.stringify(result.ok)}`;
  };
  row.append(button("Run", () => {
    let args;
    if (input) {
      try { args = JSON.parse(input.value); } catch (e) {
        output.className = "error";
        output.textContent = `not JSON: ${e.message}`;
        return;
      }
    }
    run(args);
  }, "run"));
  if (command.tryAlso) {
    row.append(button(`Try ${JSON.stringify(command.tryAlso)}`, () => run(command.tryAlso), "quiet"));
  }
  box.append(row, output);
  return box;
}

document.getElementById("no-launcher").hidden = launcherPresent();
const commands = document.getElementById("commands");
for (const command of COMMANDS) commands.append(commandForm(command));
