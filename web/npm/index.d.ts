// Kestrava: the case-mix group (CMG) of inpatient rehabilitation stays,
// from IRF-PAI assessments, computed in WebAssembly on this machine.

/** A fixed-width record: bytes, or a string whose characters (all below 256)
 *  are the bytes. Only the first 1615 bytes are read; positions past the end
 *  count as blanks. */
export type AssessmentRecord = string | Uint8Array;

/** An XML assessment: a string (taken as UTF-8) or the document's bytes. */
export type XmlDocument = string | Uint8Array;

/** The outcome of grouping one assessment: the fields of the library's
 *  kestrava_result, named as the kestrava tool's JSON Lines names them. */
export interface Result {
  /** 0 grouped; 1, 2, 3, 5, 6, 7, 9 the check that failed; 99 an unreadable XML document. */
  result: number;
  /** Tier letter and CMG number ("A0503"); five blanks when not grouped. */
  cmgCode: string;
  /** The tier letter ("A".."D") when grouped, else "". */
  tier: string;
  /** The four-digit CMG number when grouped, else "". */
  cmgNumber: string;
  /** "36.6" (item-39 scheme), "52" (Section GG scheme), " 0.0" when not grouped. */
  motorScore: string;
  cogScore: number;
  age: number;
  /** Rule version of the discharge date ("4.01"), four blanks when in no window. */
  ruleVersion: string;
  grouperRelease: string;
  /** Rehabilitation impairment category "01".."21" when grouped, else "". */
  ric: string;
  /** The library's flag bits; each known flag also as a boolean below. */
  flags: number;
  /** Tier "A" here, but a comorbidity code of the stay is on no row of an
   *  incomplete list: the payer's complete list may give tier "D" (never set
   *  for a list loaded complete from a pack). */
  tierMayBeD: boolean;
  /** Grouped, but the discharge date lies in no rule-version window: no
   *  payment rule covers the stay and no comorbidity list applied. */
  noRuleVersion: boolean;
  /** Grouped with CMG number "0000": no decision-table row fits, so the CMG
   *  names no payment group. */
  noCmgRow: boolean;
  /** For 99, why the document could not be read; else "". */
  message: string;
  /** The result code in words, as the kestrava tool writes it. */
  meaning: string;
  /** What the legacy call leaves as its return code (equals result). */
  returnCode: number;
}

/** The comorbidity single-code list of one rule version that grouping uses. */
export interface TierList {
  ruleVersion: string;
  listName: string;
  /** Rows grouping uses: built in, or loaded from a pack. */
  rowsBundled: number;
  /** Rows of the payer's published list. */
  rowsExpected: number;
  complete: boolean;
  /** Built in with the source, imported before the build, or loaded from a pack. */
  origin: 'built-in' | 'imported' | 'pack';
  /** The name of the pack it was loaded from; "" when not from a pack. */
  pack: string;
  /** The file the list was imported from; "" for a bundled one. */
  source: string;
  /** SHA-256 of that file, hexadecimal; "" for a bundled one. */
  sha256: string;
  /** "YYYY-MM-DD" of the import; "" for a bundled one. */
  importedOn: string;
}

/** A tier-list pack (made by tools/import_tier_list.py --pack): its bytes
 *  (or its text), with the name that messages and tierLists() give it;
 *  without one it is "pack N", N its place from 1. */
export type TierListPack = Uint8Array | string | { name?: string; data: Uint8Array | string };

/** The lists of loaded packs in place of the built-in lists of their code
 *  families, and the calls that group with them. */
export interface TierLists {
  group(record: AssessmentRecord): Result;
  groupXml(text: XmlDocument): Result;
  explain(record: AssessmentRecord): string;
  explainXml(text: XmlDocument): string;
  groupMany(records: Iterable<AssessmentRecord>): Result[];
  /** Every rule version's list: from a pack, or built in. */
  tierLists(): TierList[];
  /** The packs, in the order given, with the lists each one holds. */
  packs(): { name: string; lists: string[] }[];
  /** Frees the lists (also done once the object is collected); any call after it throws. */
  close(): void;
}

/** A refused pack: which pack, which line (0 when no one line is at fault)
 *  and the rule it breaks, as `kestrava --tier-lists` says it. */
export class TierListPackError extends Error {
  readonly file: string;
  readonly line: number;
  readonly reason: string;
}

/** Groups one fixed-width record. TypeError for another type, RangeError for
 *  a string character above 255. */
export function group(record: AssessmentRecord): Result;
/** Groups an XML assessment (result 99 with the reason when unreadable). */
export function groupXml(text: XmlDocument): Result;
/** How the record's result comes about, as `kestrava explain` prints it. */
export function explain(record: AssessmentRecord): string;
/** The explanation of an XML assessment. */
export function explainXml(text: XmlDocument): string;
/** Groups every record, in order. TypeError names the index of a bad one. */
export function groupMany(records: Iterable<AssessmentRecord>): Result[];
/** Every rule version's built-in tier list, in window order. */
export function tierLists(): TierList[];
/** Loads tier-list packs, at most one per code family (ICD-9-CM, ICD-10-CM),
 *  each checked in full; no more than 1 MiB and a byte of a pack is read.
 *  TierListPackError when they are refused; TypeError for another type. */
export function loadTierLists(packs: Iterable<TierListPack>): TierLists;
/** The result code in words ("grouped", ...). */
export function resultMeaning(code: number): string;
/** The library's version ("1.1.0"). */
export function version(): string;
