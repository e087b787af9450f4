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
  /** Tier "A" that the payer's complete comorbidity list could make "D". */
  tierMayBeD: boolean;
  /** For 99, why the document could not be read; else "". */
  message: string;
  /** The result code in words, as the kestrava tool writes it. */
  meaning: string;
  /** What the legacy call leaves as its return code (equals result). */
  returnCode: number;
}

/** The comorbidity single-code list of one rule version, as built in. */
export interface TierList {
  ruleVersion: string;
  listName: string;
  rowsBundled: number;
  rowsExpected: number;
  complete: boolean;
  /** Where an imported list came from; "" for a bundled one. */
  source: string;
  sha256: string;
  importedOn: string;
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
/** Every rule version's tier-list status, in window order. */
export function tierLists(): TierList[];
/** The result code in words ("grouped", ...). */
export function resultMeaning(code: number): string;
/** The library's version ("1.0.0"). */
export function version(): string;
