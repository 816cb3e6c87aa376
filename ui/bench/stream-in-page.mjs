// The part of the answer bench that runs in the overlay page, in either engine: it streams the
// answer into the page, one delta per task as the shell delivers channel messages, as fast as the
// page takes them, while a second window of the same web process (standing in for the main page)
// sends a command and waits for its reply, over and over, and resolves with the figures.
// Sent to the page as source: it must use nothing from outside.

/**
 * The figures of one answer streamed into the page; `profiling` also lists the long tasks. Each
 * delta and each probe (below) is a task the page posts itself: through a message channel, or,
 * with `posts` "window", as a message to its own window (WebKitGTK carries a channel's messages
 * through another of its processes, some 0.4 ms a message, a window's in the page's own).
 */
export function streamInPage({ text, delta, giveUpMs, profiling, posts }) {
  // A task source of the page's own: `post()` makes one task that runs `run`.
  const taskSource = (run) => {
    if (posts !== "window") {
      const wire = new MessageChannel();
      wire.port1.onmessage = run;
      return () => wire.port2.postMessage(0);
    }
    const tag = `varnex-bench-${Math.random()}`;
    addEventListener("message", (event) => {
      if (event.source === window && event.data === tag) run();
    });
    return () => window.postMessage(tag, "*");
  };
  return new Promise((done) => {
    const channel = window.core.channel;
    let longestTask = 0;
    let streaming = false;
    const longTasks = [];
    // Where the engine reports long tasks (Chromium), as it reports them.
    const reported = PerformanceObserver.supportedEntryTypes?.includes("longtask");
    if (reported) {
      new PerformanceObserver((list) => {
        if (!streaming) return;
        for (const entry of list.getEntries()) {
          longestTask = Math.max(longestTask, entry.duration);
          if (profiling) longTasks.push([entry.startTime, entry.duration]);
        }
      }).observe({ type: "longtask", buffered: false });
    }

    // In every engine: a probe, a task the page posts itself, posts the next as soon as it runs.
    // The time one takes to run is how long the tasks before it in the page's queue held the
    // thread: the longest such time, until the answer is on screen, is at least its longest task.
    let longestGap = 0;
    let probeSent = 0;
    // What the page's thread did during the round trip under way: its longest probe gap, and the
    // probes and frames that ran in it.
    let during = { gap: 0, probes: 0, frames: 0 };
    const probe = taskSource(() => {
      if (!streaming) return;
      const gap = performance.now() - probeSent;
      longestGap = Math.max(longestGap, gap);
      during.gap = Math.max(during.gap, gap);
      during.probes++;
      probeSent = performance.now();
      probe();
    });
    // The frames until it is on screen: how many, and the longest time from one to the next.
    let frames = 0;
    let frameAt = 0;
    let longestFrameGap = 0;
    const countFrames = () => {
      if (!streaming && ready === null) return;
      during.frames++;
      frames++;
      const now = performance.now();
      if (frameAt) longestFrameGap = Math.max(longestFrameGap, now - frameAt);
      frameAt = now;
      requestAnimationFrame(countFrames);
    };

    // The main page: a command goes out and its reply comes back, each a task of the process.
    // The window is opened and has answered once before the answer streams: opening it is no
    // task of the answer's.
    const main = window.open("about:blank", "main", "popup");
    let longestTrip = 0;
    /** When the round trip under way was sent, and when the next is due. */
    let tripSent = null;
    let nextDue = 0;
    let longestTripParts = null;
    let trips = 0;
    let ready = null;
    const command = () => {
      if (!streaming && ready === null) return;
      const sent = performance.now();
      tripSent = sent;
      during = { gap: 0, probes: 0, frames: 0 };
      let arrived = 0;
      const wire = new main.MessageChannel();
      wire.port2.onmessage = () => {
        arrived = performance.now();
        wire.port1.onmessage = () => {
          tripSent = null;
          if (ready) {
            const go = ready;
            ready = null;
            go();
          } else {
            const trip = performance.now() - sent;
            if (trip > longestTrip) longestTripParts = { request: arrived - sent, reply: performance.now() - arrived, ...during };
            longestTrip = Math.max(longestTrip, trip);
            trips++;
          }
          nextDue = performance.now() + 20;
          main.setTimeout(command, 20);
        };
        wire.port2.postMessage("reply");
      };
      wire.port1.postMessage("request");
    };

    // The answer view in the panel: on screen once it holds the whole answer as Markdown and
    // is laid out.
    const view = () => document.querySelector('[aria-label="Antwort"] [data-slot="markdown-answer"]');
    const shown = () => {
      const v = view();
      if (!v || v.querySelector("[data-answer-raw]") || !(v.lastElementChild?.textContent ?? "").includes("ENDE-DER-ANTWORT")) return false;
      void v.getBoundingClientRect().height;
      return true;
    };
    let began = 0;
    let lastDeltaAt = 0;
    let marked = 0;
    const finish = (figures) => {
      // The probe and the round trip under way have waited so long already: the answer's render
      // may have held them until now.
      const now = performance.now();
      longestGap = Math.max(longestGap, now - probeSent);
      const waiting = now - (tripSent ?? nextDue);
      if (ready === null && waiting > longestTrip) {
        longestTrip = waiting;
        longestTripParts = { request: waiting, reply: 0, ...during };
      }
      streaming = false;
      main.close();
      done({ ...figures, longestTask: reported ? longestTask : null, longestGap, longestTrip, longestTripParts, trips, frames, longestFrameGap, longTasks, marked, lastDeltaAt });
    };
    const watch = () => {
      if (shown()) performance.mark("varnex-shown");
      if (shown()) finish({ shownAfterLastDelta: performance.now() - lastDeltaAt, streamedFor: lastDeltaAt - began });
      else if (performance.now() - lastDeltaAt > giveUpMs) finish({ shownAfterLastDelta: null, streamedFor: lastDeltaAt - began });
      else requestAnimationFrame(watch);
    };
    const stream = () => {
      performance.mark("varnex-stream-began");
      if (profiling) {
        // A mark the profile can be lined up with: a few milliseconds in a function of its own.
        marked = performance.now();
        const benchMark = () => {
          while (performance.now() - marked < 20);
        };
        benchMark();
      }
      streaming = true;
      began = performance.now();
      probeSent = began;
      probe();
      requestAnimationFrame(countFrames);
      channel.send({ type: "started", requestId: 1, keySource: "environment", model: "gpt-5-mini" });
      // One delta per task, as fast as the page takes them.
      let at = 0;
      const next = taskSource(() => {
        if (performance.now() - began > giveUpMs) return finish({ gaveUpAt: at });
        channel.send({ type: "delta", text: text.slice(at, at + delta) });
        // The double keeps each message it delivered; the shell keeps none.
        channel.messages.length = 0;
        at += delta;
        if (at < text.length) return void next();
        lastDeltaAt = performance.now();
        performance.mark("varnex-last-delta");
        // The figures go on until the answer is on screen: rendering what came is the page's work too.
        channel.send({ type: "done", text });
        requestAnimationFrame(watch);
      });
      next();
    };
    ready = stream;
    main.setTimeout(command, 0);
  });
}
