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
export const refuse = (text) => { throw new Refusal(text); };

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
