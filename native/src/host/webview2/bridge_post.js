// WebView2's post function for the bridge: web messages have no reply, so each call waits under
// its id until the host posts back {id, answer} or {id, refusal}; messages with any other id (or
// from before this document) are ignored.
(() => {
  const webview = window.chrome.webview;
  const waiting = new Map();
  webview.addEventListener('message', (event) => {
    const data = event.data;
    if (data === null || typeof data !== 'object') return;
    const call = waiting.get(data.id);
    if (call === undefined) return;
    waiting.delete(data.id);
    if (typeof data.answer === 'string') call.resolve(data.answer);
    else call.reject(new Error(String(data.refusal)));
  });
  return (id, text) => new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    try {
      webview.postMessage(text);
    } catch (error) {
      waiting.delete(id);
      throw error;
    }
  });
})()
