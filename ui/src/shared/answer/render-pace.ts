// How many newly settled blocks a frame renders while an answer streams, and after it is complete
// until all of them have rendered. In WebKitGTK, the engine
// the program ships, the style and layout work that a rendered block brings costs many times its
// render: a frame that rendered every block a parse had settled held the page for 70 to 90 ms.
// Each frame takes as many new blocks as the cost seen in the frames before affords; the rest show
// as their text until a later frame.
import type { AnswerBlock } from "./answer-document";

/** What the blocks a frame renders may cost it, with their style and layout. */
export const frameRenderMs = 24;

/** How long rendering so many characters of blocks is expected to take. */
export interface RenderRate {
  /** How many characters of blocks a frame may render to be expected to last no longer than `ms`. */
  affordable(ms: number): number;
  seen(chars: number, ms: number): void;
}

// A frame costs some milliseconds whatever it renders (the open blocks, the text after them, the
// collector): a frame of few characters tells little of the rate. So no frame is held to fewer
// characters than this, and only frames of at least as many are learned from.
const fewestChars = 1024;

/** The rate learned from the frames seen so far. */
export class RenderCost implements RenderRate {
  constructor(private perChar = 0.01) {}
  affordable(ms: number): number {
    return Math.max(fewestChars, Math.floor(ms / this.perChar));
  }
  seen(chars: number, ms: number) {
    if (chars < fewestChars) return;
    const rate = ms / chars;
    // Up fast, down slowly: one cheap frame of plain prose says little about the next, and one
    // frame that the collector held says little either.
    this.perChar = rate > this.perChar ? (this.perChar + rate) / 2 : this.perChar * 0.8 + rate * 0.2;
  }
}

// How fast the engine renders is the page's: each answer starts from what the ones before it saw.
export const pageRenderCost = new RenderCost();

/**
 * How many settled blocks to show: the `shown` ones, and as many after them as add up to no more
 * than `chars` characters, but at least one, so that a long block is shown too.
 */
export function blocksToShow(settled: readonly AnswerBlock[], shown: number, chars: number): number {
  let count = Math.min(shown, settled.length);
  for (let taken = 0; count < settled.length; count++) {
    const size = settled[count].end - settled[count].start;
    if (taken > 0 && taken + size > chars) break;
    taken += size;
  }
  return count;
}
