// A placeholder page: shows the live View, polled as the real page does
// (every 500 ms while a run goes on, every second otherwise).
"use strict";
async function draw() {
  let busy = false;
  try {
    const view = await ondrel.View();
    busy = view.syncing || view.looking;
    document.getElementById("folder").textContent = view.folder || "No Computer folder yet";
    const run = view.run;
    document.getElementById("state").textContent =
      view.syncing ? "Syncing: " + (run ? run.sent + " sent, " + run.received + " received" : "starting")
                   : view.error ? "Error: " + view.error : "Idle";
    document.getElementById("view").textContent = JSON.stringify(view, null, 2);
    document.body.dataset.drawn = "yes";
  } catch (e) {
    document.getElementById("state").textContent = "Error: " + e.message;
  }
  setTimeout(draw, busy ? 500 : 1000);
}
draw();
