// Retry on the offline page: check that the shop answers before leaving, so a
// retry while still offline stays here instead of ending on an error page.
"use strict";

(function () {
  // Written in at build time from the configured shop origin.
  const shopOrigin = "@ORRIMBA_SHOP_ORIGIN@";
  const button = document.getElementById("retry");
  const status = document.getElementById("status");
  let busy = false;

  function retry() {
    if (busy) return;
    busy = true;
    button.disabled = true;
    status.textContent = "กำลังเชื่อมต่อ…";
    const probe = shopOrigin + "icon.svg?ping=" + Date.now();
    fetch(probe, { mode: "no-cors", cache: "no-store" }).then(
      function () {
        // Any answer, even an error status, means the shop is reachable.
        // Stay busy until the shop's page replaces this one.
        window.location.href = shopOrigin;
      },
      function () {
        status.textContent = "ยังเชื่อมต่อไม่ได้ ลองอีกครั้งนะ";
        button.disabled = false;
        busy = false;
      });
  }

  button.addEventListener("click", retry);
  window.addEventListener("online", retry);

  // Going back to this page from the shop restores it from the page cache,
  // still busy from the retry that left it.
  window.addEventListener("pageshow", function (event) {
    if (!event.persisted) return;
    busy = false;
    button.disabled = false;
    status.textContent = "";
  });
})();
