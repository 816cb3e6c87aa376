// What each block of an answer renders with: its footnote calls numbered over the whole answer,
// the definitions it refers to, and the groups and chunks the settled blocks are laid out in.
import type { Definition, FootnoteDefinition } from "mdast";
import type { AnswerBlock, AnswerSnapshot } from "./answer-document";

// Where a call stands among the calls of the whole answer: the note's number, and which call of
// that note it is.
export type Numbered = readonly [number, number];

export interface BlockPlan {
  block: AnswerBlock;
  /** The numbers of the block's calls, in order. */
  numbers: readonly Numbered[];
  /** The definitions the block refers to. */
  definitions: readonly Definition[];
  /** Whether a line break goes before the block, as between blocks of the whole render. */
  separated: boolean;
  /** Sums up the above for comparing plans. */
  key: string;
}

export interface NotesPlan {
  /** Each note called from outside the notes with how often, in the order of the first calls. */
  calls: ReadonlyArray<readonly [string, number]>;
  notes: readonly FootnoteDefinition[];
  definitions: readonly Definition[];
  /** The blocks that hold the notes. */
  blocks: () => readonly AnswerBlock[];
}

export const rendersNothing = (block: AnswerBlock) => block.nodes.every((n) => n.type === "definition" || n.type === "footnoteDefinition");

function definitionKey(d: Definition): string {
  return JSON.stringify([d.identifier, d.url, d.title]);
}

/** Where the numbering of the calls stands after some blocks. */
interface Numbering {
  order: Map<string, number>;
  counts: Map<string, number>;
  /** No block before rendered anything. */
  first: boolean;
}

function planBlock(block: AnswerBlock, at: Numbering, definitionOf: (label: string) => Definition | undefined): BlockPlan {
  const numbers: Numbered[] = block.calls.map((label) => {
    if (!at.order.has(label)) at.order.set(label, at.order.size + 1);
    const repeat = (at.counts.get(label) ?? 0) + 1;
    at.counts.set(label, repeat);
    return [at.order.get(label)!, repeat];
  });
  const definitions = block.linkLabels.flatMap((label) => definitionOf(label) ?? []);
  const separated = !at.first && !rendersNothing(block);
  if (!rendersNothing(block)) at.first = false;
  const key = `${separated}|${numbers.join(";")}|${definitions.map(definitionKey).join()}`;
  return { block, numbers, definitions, separated, key };
}

export interface AnswerPlan {
  /** The settled blocks in the groups that settled together, laid out in chunks of `chunkSize` groups. */
  chunks: readonly (readonly (readonly BlockPlan[])[])[];
  open: readonly BlockPlan[] | null;
  notes: NotesPlan | null;
}

// Settled blocks are rendered in the groups that settled together, and laid out in chunks that the
// page skips while they are out of view: when the open blocks grow, layout then walks a few settled
// chunks instead of every block of a long answer.
const chunkSize = 32;

/**
 * Numbers the calls over the whole answer, as the conversion does: a note's number is its place
 * among the first calls of the text outside the notes; the notes' own calls come after, when the
 * list is drawn. The plans of the settled blocks, their groups and their full chunks are kept from
 * one snapshot to the next while their blocks and the definitions they refer to stay the same, so
 * that a frame plans what changed, not every block of a long answer.
 */
export class AnswerPlanner {
  private blocks: readonly AnswerBlock[] = [];
  private plans: BlockPlan[] = [];
  private after: Numbering = { order: new Map(), counts: new Map(), first: true };
  /** The definitions the kept plans looked up, by label. */
  private looked = new Map<string, Definition | undefined>();
  private groups: BlockPlan[][] = [];
  private chunks: (readonly BlockPlan[])[][] = [];
  /** The last plan left settled blocks for later: the blocks planned next begin a group of their own. */
  private cut = false;

  /**
   * The plans of the first `shown` settled blocks (all by default). Short of all, the open blocks
   * are not planned either: they come after the blocks left for later.
   */
  plan(snapshot: AnswerSnapshot, shown = snapshot.settled.length): AnswerPlan {
    const { definitions } = snapshot;
    const short = shown < snapshot.settled.length;
    const settled = short ? snapshot.settled.slice(0, shown) : snapshot.settled;
    let kept = 0;
    const lookedSame = [...this.looked].every(([label, d]) => definitions.get(label) === d);
    if (lookedSame && settled === this.blocks) kept = settled.length;
    else if (lookedSame) while (kept < this.blocks.length && kept < settled.length && this.blocks[kept] === settled[kept]) kept++;
    if (kept < this.blocks.length) {
      this.plans = [];
      this.after = { order: new Map(), counts: new Map(), first: true };
      this.looked = new Map();
      this.groups = [];
      this.chunks = [];
      kept = 0;
    }
    const lookUp = (label: string) => {
      const d = definitions.get(label);
      this.looked.set(label, d);
      return d;
    };
    for (const block of settled.slice(kept)) this.plans.push(planBlock(block, this.after, lookUp));
    this.blocks = settled;
    this.regroup(kept);
    this.cut = short;

    const at: Numbering = { order: new Map(this.after.order), counts: new Map(this.after.counts), first: this.after.first };
    const open = short ? null : snapshot.open && snapshot.open.map((block) => planBlock(block, at, (label) => definitions.get(label)));
    const called = [...at.order.keys()].filter((label) => snapshot.notes.has(label));
    const notes =
      called.length === 0
        ? null
        : {
            calls: called.map((label) => [label, at.counts.get(label)!] as const),
            notes: [...snapshot.notes.values()],
            definitions: [...definitions.values()],
            blocks: () => [...settled, ...(open ? open.map((plan) => plan.block) : [])].filter((block) => block.notes.length > 0),
          };
    return { chunks: this.chunks, open, notes };
  }

  // The groups and chunks whose plans were all kept stay as they were.
  private regroup(kept: number) {
    let from = 0;
    let groups = 0;
    for (const group of this.groups) {
      if (from + group.length > kept) break;
      from += group.length;
      groups++;
    }
    // A group may go on with the first new plan, unless the blocks were shown a frame apart.
    if (!this.cut && groups > 0 && from === kept && from < this.plans.length && this.groups[groups - 1][0].block.batch === this.plans[from].block.batch) {
      groups--;
      from -= this.groups[groups].length;
    }
    this.groups.length = groups;
    for (const plan of this.plans.slice(from)) {
      const last = this.groups.at(-1);
      if (last && this.groups.length > groups && last[0].block.batch === plan.block.batch) last.push(plan);
      else this.groups.push([plan]);
    }
    const fullChunks = Math.floor(groups / chunkSize);
    this.chunks = this.chunks.slice(0, fullChunks);
    for (let i = fullChunks * chunkSize; i < this.groups.length; i += chunkSize) this.chunks.push(this.groups.slice(i, i + chunkSize));
  }
}
