// The runtime opens each Flash socket as a WebSocket to the address the launcher named for
// its server ("torvane-socket:N"). This stand-in carries it over the web channel to the
// launcher, which holds the TCP connection; every other WebSocket is the engine's own.
(function () {
  "use strict";
  const PREFIX = "torvane-socket:";
  const toBase64 = window.TorvaneHost.toBase64;
  const NativeWebSocket = window.WebSocket;
  const STATES = { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 };
  const open = new Map();
  const TAKEN_STEP = 128 * 1024;
  let bridge = null;
  let load = 0;
  let serial = 0;

  function bytesOf(data) {
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return new TextEncoder().encode(String(data));
  }
  function fromBase64(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  class TunnelSocket extends EventTarget {
    constructor(url) {
      super();
      this.url = url;
      this.protocol = "";
      this.extensions = "";
      this.binaryType = "blob";
      this.readyState = STATES.CONNECTING;
      this.bufferedAmount = 0;
      this.sending = null;
      this.untold = 0;
      this.onopen = this.onmessage = this.onerror = this.onclose = null;
      const server = url.slice(PREFIX.length);
      // The launcher names its servers by number; anything else is no address of ours.
      if (!bridge || !/^[0-9]{1,9}$/.test(server)) throw new DOMException("not a server the launcher named", "SyntaxError");
      this.id = ++serial;
      open.set(this.id, this);
      bridge.open(load, this.id, Number(server));
    }
    send(data) {
      if (this.readyState === STATES.CONNECTING) throw new DOMException("Still in CONNECTING state.", "InvalidStateError");
      if (this.readyState !== STATES.OPEN) return;
      // The runtime sends Blobs, which only read asynchronously: what is sent keeps its
      // order behind them.
      // The runtime sends an empty Blob after each message a movie that flushes takes in.
      if (data instanceof Blob && data.size === 0) return;
      if (data instanceof Blob || this.sending) {
        const read = data instanceof Blob ? data.arrayBuffer() : Promise.resolve(data);
        this.sending = (this.sending || Promise.resolve()).then(() => read).then(buffer => {
          this.write(buffer);
        });
        const sending = this.sending;
        sending.then(() => { if (this.sending === sending) this.sending = null; });
        return;
      }
      this.write(data);
    }
    write(data) {
      const bytes = bytesOf(data);
      if (bytes.length && this.readyState === STATES.OPEN) bridge.send(load, this.id, toBase64(bytes));
    }
    close() {
      if (this.readyState >= STATES.CLOSING) return;
      this.readyState = STATES.CLOSING;
      bridge.close(load, this.id);
    }
    fire(event) {
      const handler = this["on" + event.type];
      if (typeof handler === "function") handler.call(this, event);
      this.dispatchEvent(event);
    }
  }
  Object.assign(TunnelSocket, STATES);
  Object.assign(TunnelSocket.prototype, STATES);

  function WebSocket(url, protocols) {
    if (typeof url === "string" && url.startsWith(PREFIX)) return new TunnelSocket(url);
    return protocols === undefined ? new NativeWebSocket(url) : new NativeWebSocket(url, protocols);
  }
  WebSocket.prototype = NativeWebSocket.prototype;
  Object.assign(WebSocket, STATES);
  window.WebSocket = WebSocket;

  window.TorvaneHost.ready.push((objects, settings) => {
    bridge = objects.flashSockets;
    load = settings.load;
    bridge.opened.connect(id => {
      const socket = open.get(id);
      if (!socket || socket.readyState !== STATES.CONNECTING) return;
      socket.readyState = STATES.OPEN;
      socket.fire(new Event("open"));
    });
    bridge.received.connect((id, base64) => {
      const socket = open.get(id);
      if (!socket) return;
      const bytes = fromBase64(base64);
      const data = socket.binaryType === "arraybuffer" ? bytes.buffer : new Blob([bytes]);
      socket.fire(new MessageEvent("message", { data: data }));
      // Taken: the launcher reads more from the server only as the page takes it. Told in
      // steps well below its window, so a stream of small messages costs few calls.
      socket.untold += bytes.length;
      if (socket.untold >= TAKEN_STEP) {
        bridge.taken(load, id, socket.untold);
        socket.untold = 0;
      }
    });
    bridge.closed.connect((id, clean, reason) => {
      const socket = open.get(id);
      if (!socket) return;
      open.delete(id);
      socket.readyState = STATES.CLOSED;
      if (!clean) socket.fire(new Event("error"));
      socket.fire(new CloseEvent("close", { code: clean ? 1000 : 1006, reason: reason || "", wasClean: clean }));
    });
  });
})();
