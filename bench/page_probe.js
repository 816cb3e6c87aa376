// The answer benchmark's probe (bench/answer.sh): the test build runs it at the start of every page
// when VARNEX_TEST_PAGE_PROBE=1, and the engine writes what it says to standard error with
// VARNEX_WEBVIEW_CONSOLE=1, as lines holding "varnex-probe LABEL WHAT …", times in ms since the epoch.
//   main:    a command and its reply over and over, 20 ms apart; about each half second
//            "trips FROM TO COUNT LONGEST", the longest from when a command was due to its reply
//   overlay: "shown AT" each time the answer view comes to hold an answer whose last block ends
//            with ENDE-DER-ANTWORT, as Markdown and laid out
(() => {
  const label = window.__VARNEX_WINDOW__ && window.__VARNEX_WINDOW__.label;
  const say = (line) => console.log(`varnex-probe ${label} ${line}`);

  if (label === "main") {
    // A trip counts from the moment its command was due, so that a page held up before it could
    // even send counts as waiting too, as a click would have.
    let from = Date.now();
    let trips = 0;
    let longest = 0;
    const trip = (due) => {
      const done = () => {
        longest = Math.max(longest, performance.now() - due);
        trips += 1;
        const now = Date.now();
        if (now - from >= 500) {
          say(`trips ${from} ${now} ${trips} ${longest.toFixed(1)}`);
          from = now;
          trips = 0;
          longest = 0;
        }
        const next = performance.now() + 20;
        setTimeout(() => trip(next), 20);
      };
      fetch("ipc://localhost/app%3Aversion", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: "{}",
      }).then((reply) => reply.text()).then(done, done);
    };
    window.addEventListener("load", () => trip(performance.now()));
  }

  if (label === "overlay") {
    let shown = false;
    const watch = () => {
      const view = document.querySelector('[aria-label="Antwort"] [data-slot="markdown-answer"]');
      const last = view && view.lastElementChild;
      const now =
        !!last && !view.querySelector("[data-answer-raw]") && (last.textContent || "").includes("ENDE-DER-ANTWORT");
      if (now && !shown) {
        void view.getBoundingClientRect().height;
        say(`shown ${Date.now()}`);
      }
      shown = now;
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  }
})();
