// A small game for the demo's game windows: catch the falling stars with the
// basket. The game's id comes from the address, /play/<id>.
"use strict";

const id = location.pathname.split("/").pop();
const game = GAMES.find((g) => g.id === id) || { th: "เกม", en: id, colour: "#f2b705" };
document.title = gameTitle(game);
document.getElementById("name").textContent = gameTitle(game);

const canvas = document.getElementById("sky");
const ctx = canvas.getContext("2d");
const stars = [];
let basket = 0.5;  // its centre, as a share of the width
let score = 0;
let keys = { left: false, right: false };
let last = performance.now();

function resize() {
  canvas.width = canvas.clientWidth * devicePixelRatio;
  canvas.height = canvas.clientHeight * devicePixelRatio;
}
window.addEventListener("resize", resize);
resize();

window.addEventListener("keydown", (e) => {
  if (e.key === "ArrowLeft") keys.left = true;
  if (e.key === "ArrowRight") keys.right = true;
});
window.addEventListener("keyup", (e) => {
  if (e.key === "ArrowLeft") keys.left = false;
  if (e.key === "ArrowRight") keys.right = false;
});
canvas.addEventListener("mousemove", (e) => { basket = e.clientX / canvas.clientWidth; });

function drawStar(x, y, r, colour) {
  ctx.beginPath();
  for (let i = 0; i < 10; i++) {
    const a = (Math.PI / 5) * i - Math.PI / 2;
    const rr = i % 2 ? r * 0.45 : r;
    ctx.lineTo(x + Math.cos(a) * rr, y + Math.sin(a) * rr);
  }
  ctx.closePath();
  ctx.fillStyle = colour;
  ctx.fill();
}

function frame(now) {
  const dt = Math.min(0.05, (now - last) / 1000);
  last = now;
  const w = canvas.width, h = canvas.height, unit = h / 30;
  if (keys.left) basket -= dt * 0.8;
  if (keys.right) basket += dt * 0.8;
  basket = Math.max(0.05, Math.min(0.95, basket));
  if (Math.random() < dt * 1.8) stars.push({ x: Math.random(), y: -0.05, v: 0.15 + Math.random() * 0.2 });

  ctx.fillStyle = "#0b1026";
  ctx.fillRect(0, 0, w, h);
  const bx = basket * w, by = h - unit * 2, bw = unit * 5;
  for (let i = stars.length - 1; i >= 0; i--) {
    const s = stars[i];
    s.y += s.v * dt;
    const sx = s.x * w, sy = s.y * h;
    if (sy > by - unit && sy < by + unit && Math.abs(sx - bx) < bw / 2) {
      score += 1;
      document.getElementById("score").textContent = score;
      stars.splice(i, 1);
      continue;
    }
    if (s.y > 1.1) { stars.splice(i, 1); continue; }
    drawStar(sx, sy, unit * 0.8, game.colour);
  }
  ctx.fillStyle = "#f4f1de";
  ctx.fillRect(bx - bw / 2, by, bw, unit * 0.8);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
