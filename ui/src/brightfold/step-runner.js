// The one pattern every Brightfold and Dorudevir Arena action follows: check
// the preconditions again, ask for consent when the action needs it, set the
// step's busy flag, clear its error, redraw, put a progress text on the status
// line, call the native command, check the answer, hold it and report; a
// failure keeps the error (or the step's fallback) and reports it with the
// step's prefix; the busy flag always ends with a redraw.
//
// `io` carries what the page gives it: invoke(name, args), setStatus(text,
// kind), confirm(text) and errorText(error).

// A refusal of the answer by the page's own checks.
export class Refusal extends Error {}
/** @param {string} text @returns {never} */
export const refuse = (text) => { throw new Refusal(text); };

/**
 * What the page gives a step.
 * @typedef {{
 *   invoke: (name: string, args: object) => Promise<unknown>,
 *   setStatus: (text: string, kind: string) => void,
 *   confirm: (text: string) => boolean,
 *   errorText: (error: unknown) => string,
 * }} StepIo
 */
/**
 * One action: the flags object holding its busy flag and error text (under
 * the names `busy` and `error`), its checks, its command and what it does
 * with the answer it accepted.
 * @template V
 * @typedef {{
 *   flags: { [name: string]: boolean | string },
 *   busy: string,
 *   error: string,
 *   ready: () => boolean,
 *   confirm?: string | (() => string),
 *   before?: () => void,
 *   render: () => void,
 *   progress?: string,
 *   silent?: boolean,
 *   command: string,
 *   args: () => object,
 *   current?: () => boolean,
 *   dropped?: () => void,
 *   accept: (answer: unknown) => V,
 *   hold: (value: V) => void,
 *   report?: (value: V) => [string, string] | null | undefined,
 *   fallback: string,
 *   fail?: () => void,
 *   prefix: string,
 *   after: () => void,
 * }} Step
 */

/**
 * @template V
 * @param {Step<V>} step
 * @param {StepIo} io
 * @returns {Promise<boolean>}
 */
export async function runStep(step, io) {
  const { flags } = step;
  if (!step.ready()) return false;
  if (step.confirm) {
    const question = typeof step.confirm === "function" ? step.confirm() : step.confirm;
    if (question && !io.confirm(question)) return false;
  }
  flags[step.busy] = true;
  flags[step.error] = "";
  step.before?.();
  step.render();
  if (step.progress && !step.silent) io.setStatus(step.progress, "");
  let ok = false;
  try {
    const answer = await io.invoke(step.command, step.args());
    // An answer to inputs that changed meanwhile is dropped: nothing held, no error.
    if (step.current && !step.current()) {
      step.dropped?.();
      return false;
    }
    const value = step.accept(answer);
    step.hold(value);
    const report = step.report?.(value);
    if (report && !step.silent) io.setStatus(report[0], report[1]);
    ok = true;
  } catch (error) {
    if (step.current && !step.current()) {
      step.dropped?.();
      return false;
    }
    const text = error instanceof Refusal ? error.message : io.errorText(error);
    flags[step.error] = text || step.fallback;
    step.fail?.();
    if (!step.silent) io.setStatus(`${step.prefix}${flags[step.error]}`, "error");
  } finally {
    flags[step.busy] = false;
    step.after();
  }
  return ok;
}
