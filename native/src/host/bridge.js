// The bridge, injected by the window host at document start, before any script of the page runs.
// It publishes the bridge's global object, whose core.invoke(command, args) sends one command call
// to the native side and returns a promise of the command's JSON answer.
//
// The host calls this function with its engine's post function: post(id, text) sends the message
// text and returns a promise of the answer's JSON text, or rejects with an error whose message is
// the JSON text of the refusal. A call travels as the JSON text of {id, cmd, args: JSON text of the
// arguments}, or of {id, cmd, bytes: [0..255, ...]} when the arguments are a byte buffer or a list;
// the id tells the answers apart where the engine has no reply of its own. Arguments that JSON
// cannot carry (a cycle, a BigInt) make the call reject here with the conversion's error. A
// refusal reaches the page as the value the native side gave, not as a wrapped error.
(post) => {
  'use strict';
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  let lastId = 0;

  function refusal(error) {
    let value;
    try {
      value = parse(error.message);
    } catch {
      throw error;
    }
    throw value;
  }

  function message(id, command, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args) || Array.isArray(args)) {
      const bytes = ArrayBuffer.isView(args)
        ? new Uint8Array(args.buffer, args.byteOffset, args.byteLength)
        : new Uint8Array(args);
      return { id, cmd: command, bytes: Array.from(bytes) };
    }
    const text = stringify(args);
    return text === undefined ? { id, cmd: command } : { id, cmd: command, args: text };
  }

  function invoke(command, args = {}) {
    let sent;
    try {
      const id = ++lastId;
      sent = post(id, stringify(message(id, command, args)));
    } catch (error) {
      return Promise.reject(error);
    }
    return sent.then((text) => parse(text), refusal);
  }

  Object.defineProperty(window, '__QUILLMERE__', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
  });
}
