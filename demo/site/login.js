// The end of a browser sign-in: hand the result back to the launcher that
// asked for it, through its orrimba: URL, with the nonce it sent.
"use strict";

const nonce = new URLSearchParams(location.search).get("app") || "";
const valid = /^[A-Za-z0-9_-]{1,128}$/.test(nonce);
const signIn = document.getElementById("sign-in");
document.getElementById("bad").hidden = valid;
signIn.disabled = !valid;

function randomCode() {
  const bytes = crypto.getRandomValues(new Uint8Array(24));
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

signIn.addEventListener("click", () => {
  const callback = `orrimba://auth?code=${randomCode()}&nonce=${nonce}`;
  document.getElementById("done").hidden = false;
  signIn.disabled = true;
  location.href = callback;  // the browser hands it to the desktop's orrimba: handler
});
