// The catalogue: every host command behind a real button.
"use strict";

const answers = document.getElementById("answers");
const call = (command, args) => callLauncher(answers, command, args);
const NEWS_URL = "https://news.orrimba.test/";

async function refreshShelf() {
  const shelf = document.getElementById("shelf");
  const { ok: games } = await call("library_list");
  shelf.replaceChildren();
  for (const game of games || []) {
    const item = document.createElement("li");
    item.dataset.id = game.id;
    const when = new Date(game.lastPlayed);
    const title = document.createElement("strong");
    title.textContent = game.title;
    const time = document.createElement("time");
    time.dateTime = when.toISOString();
    time.textContent = when.toLocaleString("th-TH");
    item.append(title, time,
      button("เล่น · Play", () => play(game.id, game.title), "play"),
      button("ลบ · Remove", () => remove(game.id), "remove quiet"));
    shelf.append(item);
  }
  document.getElementById("shelf-empty").hidden = (games || []).length > 0;
}

async function play(id, title) {
  await call("open_game", { id, title });
  await refreshShelf();  // the play is recorded before the window opens
}

async function remove(id) {
  await call("library_remove", { id });
  await refreshShelf();
}

function showGames() {
  const list = document.getElementById("games");
  for (const game of GAMES) {
    const card = document.createElement("li");
    card.dataset.id = game.id;
    const cover = document.createElement("img");
    cover.src = `/covers/${game.id}.svg`;
    cover.alt = "";
    const th = document.createElement("strong");
    th.textContent = game.th;
    const en = document.createElement("span");
    en.textContent = game.en;
    card.append(cover, th, en,
      button("เล่น · Play", () => play(game.id, gameTitle(game)), "play"),
      button("ลบจากคลัง · Remove", () => remove(game.id), "remove quiet"));
    list.append(card);
  }
}

function showPlayer() {
  const match = document.cookie.match(/(?:^|; )demo_player=([^;]*)/);
  const player = document.getElementById("player");
  player.textContent = match ? `ผู้เล่น · ${decodeURIComponent(match[1])}` : "";
}

document.getElementById("sign-in").addEventListener("click", () => call("start_login"));
document.getElementById("news").addEventListener("click", () => call("open_external", { url: NEWS_URL }));
document.getElementById("refresh").addEventListener("click", refreshShelf);
document.getElementById("go-offline").addEventListener("click", async () => {
  await fetch("/demo/offline", { method: "POST" });
  location.reload();  // the launcher shows its offline page
});

document.getElementById("no-launcher").hidden = launcherPresent();
showGames();
showPlayer();
refreshShelf();
