// A stand-in for the desktop window's `window.orvaneBridge`, for component tests (in-process) and
// page tests (injected before the page's scripts). It must stay self-contained: the page runner
// sends the function's source text into the browser.
//
// Scenario: { [command]: answer } where an answer is
//   { result: value }                  the command answers `value`
//   { error: { code, message, ... } }  the command fails with that record
//   { results: [answer, ...] }         successive calls take successive answers (the last repeats)
//   { pending: true }                  the call never settles (a load still running)
//   { held: true }                     the call waits until release(command, answer) settles it
//   (args, call) => value | Promise    component tests only: computes the answer
// A command missing from the scenario fails with code "unknown_command".
//
// The installed fake is also reachable as `window.__fakeBridge`:
//   calls            every invocation so far, as { command, args }
//   emit(event, payload)   delivers an event to every listener of that name
//   listeners(event)       how many listeners the page holds for that name
//   setAnswer(command, answer)   changes the scenario while running
//   release(command, answer)     settles every held call of that command with `answer`

/**
 * @param {Window} target
 * @param {Record<string, unknown>} scenario
 */
export function installFakeBridge(target, scenario = {}) {
  const answers = { ...scenario };
  const served = {};
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  const calls = [];
  const held = new Map();

  const answerOf = (command, args) => {
    const answer = answers[command];
    if (answer === undefined) {
      return Promise.reject({ code: "unknown_command", message: `No answer for ${command}`, retryable: false });
    }
    if (typeof answer === "function") {
      try {
        return Promise.resolve(answer(args, calls.length));
      } catch (failure) {
        return Promise.reject(failure);
      }
    }
    let step = answer;
    if (Array.isArray(answer.results)) {
      const index = Math.min(served[command] ?? 0, answer.results.length - 1);
      served[command] = (served[command] ?? 0) + 1;
      step = answer.results[index];
    }
    if (step.pending) return new Promise(() => {});
    if (step.held) {
      return new Promise((resolve, reject) => {
        if (!held.has(command)) held.set(command, []);
        held.get(command).push({ resolve, reject });
      });
    }
    if ("error" in step) return Promise.reject(step.error);
    return Promise.resolve(step.result);
  };

  const plugin = (command, args) => {
    if (command === "plugin:event|listen") {
      const eventId = nextId++;
      listeners.set(eventId, { event: args.event, handler: args.handler });
      return Promise.resolve(eventId);
    }
    if (command === "plugin:event|unlisten") {
      listeners.delete(args.eventId);
      return Promise.resolve(null);
    }
    return undefined;
  };

  const bridge = {
    isShell: true,
    invoke(command, args = {}) {
      const copy = JSON.parse(JSON.stringify(args));
      calls.push({ command, args: copy });
      return plugin(command, copy) ?? answerOf(command, copy);
    },
    callback(handler) {
      const id = nextId++;
      callbacks.set(id, handler);
      return id;
    },
    uncallback(id) {
      callbacks.delete(id);
    },
  };

  const control = {
    calls,
    emit(event, payload = null) {
      for (const [eventId, listener] of listeners) {
        if (listener.event !== event) continue;
        const handler = callbacks.get(listener.handler);
        if (handler) handler({ event, id: eventId, payload });
      }
    },
    listeners(event) {
      return [...listeners.values()].filter((listener) => listener.event === event).length;
    },
    setAnswer(command, answer) {
      answers[command] = answer;
      delete served[command];
    },
    release(command, answer) {
      const waiting = held.get(command) ?? [];
      held.delete(command);
      for (const call of waiting) {
        if ("error" in answer) call.reject(answer.error);
        else call.resolve(answer.result);
      }
    },
  };

  target.orvaneBridge = bridge;
  target.__fakeBridge = control;
  return control;
}
