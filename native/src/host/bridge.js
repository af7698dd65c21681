// Injected by the window host at document start, before any script of the page runs. It
// publishes the bridge's global object, whose core.invoke(command, args) sends one command call
// to the native side and returns a promise of the command's JSON answer.
//
// A call travels as {cmd, args: JSON text of the arguments}, or as {cmd, bytes: [0..255, ...]}
// when the arguments are a byte buffer or a list. Arguments that JSON cannot carry (a cycle, a
// BigInt) make the call reject here with the conversion's error. The native side answers with
// JSON text either way (a success as the reply's value, a refusal as the error's message), so a
// rejection reaches the page as the value the native side gave, not as a wrapped error.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.quillmereIpc;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;

  function refusal(error) {
    let value;
    try {
      value = parse(error.message);
    } catch {
      throw error;
    }
    throw value;
  }

  function message(command, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args) || Array.isArray(args)) {
      const bytes = ArrayBuffer.isView(args)
        ? new Uint8Array(args.buffer, args.byteOffset, args.byteLength)
        : new Uint8Array(args);
      return { cmd: command, bytes: Array.from(bytes) };
    }
    const text = JSON.stringify(args);
    return text === undefined ? { cmd: command } : { cmd: command, args: text };
  }

  function invoke(command, args = {}) {
    let sent;
    try {
      sent = post(message(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
    return sent.then((text) => parse(text), refusal);
  }

  Object.defineProperty(window, '__QUILLMERE__', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
  });
})();
