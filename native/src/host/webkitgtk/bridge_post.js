// WebKitGTK's post function for the bridge: the script message handler answers each message
// through its own reply, so the call's id is not needed to find the answer.
(() => {
  const channel = window.webkit.messageHandlers.quillmereIpc;
  const send = channel.postMessage.bind(channel);
  return (id, text) => send(text);
})()
