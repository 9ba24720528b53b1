// Release update policy. The main script refuses to start without this
// global; the decision rules of the release strip are added here with it.
globalThis.__VELTRANO_RELEASE_UPDATE_POLICY__ = Object.freeze({});
