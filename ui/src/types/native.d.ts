// The answers of the native commands the page reads, as the dispatcher hands
// them to it, and `NativeAnswers`, the command -> answer map `platform.invoke`
// is typed by: `invoke("name", args)` answers `Promise<NativeAnswers["name"]>`
// for a command of the map, `Promise<unknown>` for any other (a consumer that
// reads members of such an answer narrows it, or the command gets its type
// here, checked against a golden answer its producer's own test writes).
// Read by the type checker only.

export interface NativeAnswers {}
