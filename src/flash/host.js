// The launcher's Flash control, page side: plays one movie in Ruffle and carries the
// player's external interface to and from the launcher over the web channel.
(function () {
  "use strict";

  // The runtime's folder, on the launcher's scheme.
  const RUNTIME = window.TORVANE_RUNTIME;
  const SCHEME = "torvane-flash:";
  let host = null;
  let player = null;
  let load = 0;

  // The page's other parts (the socket and cross-host stand-ins) start once the channel is
  // there, before the movie: each is called with the channel's objects and the settings.
  // Those in `started` are called with the player element and the settings once the movie
  // plays.
  window.TorvaneHost = { ready: [], started: [], toBase64: toBase64 };

  function toBase64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  // This engine's fetch() refuses the launcher's scheme, where the runtime's WebAssembly
  // and our own movies live; XMLHttpRequest reaches it.
  const nativeFetch = window.fetch;
  // Files of ours asked for ahead of the runtime (its fonts, which it fetches only once its
  // WebAssembly is compiled): its own request takes the answer already under way.
  const early = new Map();
  window.fetch = function (input, init) {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input && input.url;
    if (typeof url !== "string" || !url.startsWith(SCHEME)) {
      return nativeFetch.call(this, input, init);
    }
    if (early.has(url)) {
      const answer = early.get(url);
      early.delete(url);
      return answer;
    }
    return new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      xhr.open("GET", url);
      // A blob stays with the engine: the 14 MB runtime is never copied through script
      // memory on the page's thread, and compiles straight from it.
      xhr.responseType = "blob";
      xhr.onload = () => {
        if (xhr.status !== 200) return reject(new TypeError("missing Flash runtime file " + url));
        resolve(new Response(xhr.response, {
          status: 200,
          headers: {
            "Content-Type": url.endsWith(".wasm") ? "application/wasm" :
              url.endsWith(".swf") ? "application/x-shockwave-flash" : "text/javascript",
            "Content-Length": String(xhr.response.size),
          },
        }));
      };
      xhr.onerror = () => reject(new TypeError("missing Flash runtime file " + url));
      xhr.send();
    });
  };

  // A hidden movie keeps running on the runtime's background clock (a worker that answers
  // each "ack" with the next "tick"), which draws a whole frame at every tick though none
  // can be seen. While hidden, each "ack" is held back 40 ms, so ticks come about every
  // 57 ms for a 60 fps movie: the runtime runs the frames due at each tick, so the movie
  // keeps nearly its pace (the frame-rate benchmark counts 55-60 of 60 frames a second),
  // and it draws about a third as often. The holding clock is a worker of our own: a hidden page's own timers are
  // slowed to once a second.
  const HIDDEN_HOLD_MS = 40;
  const NativeWorker = window.Worker;
  let holdingClock = null;
  const held = new Map();
  let heldSerial = 0;
  function holdThen(send) {
    if (!holdingClock) {
      const code = "onmessage = e => setTimeout(() => postMessage(e.data.id), e.data.ms);";
      const url = URL.createObjectURL(new Blob([code], {type: "text/javascript"}));
      holdingClock = new NativeWorker(url);
      URL.revokeObjectURL(url);
      holdingClock.onmessage = e => {
        const release = held.get(e.data);
        held.delete(e.data);
        if (release) release();
      };
    }
    const id = ++heldSerial;
    held.set(id, send);
    holdingClock.postMessage({id: id, ms: HIDDEN_HOLD_MS});
  }
  window.Worker = class extends NativeWorker {
    postMessage(message, ...rest) {
      if (message === "ack" && document.hidden) {
        holdThen(() => super.postMessage(message, ...rest));
        return;
      }
      super.postMessage(message, ...rest);
    }
  };

  // Serialization of the player's external-call format, as the player escapes text.
  function escapeXml(text) {
    return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;").replace(/'/g, "&apos;");
  }
  function toXml(value) {
    if (value === undefined) return "<undefined/>";
    if (value === null) return "<null/>";
    if (value === true) return "<true/>";
    if (value === false) return "<false/>";
    if (typeof value === "number") return "<number>" + String(value) + "</number>";
    if (typeof value === "string") return "<string>" + escapeXml(value) + "</string>";
    if (Array.isArray(value)) {
      return "<array>" + value.map((v, i) => '<property id="' + i + '">' + toXml(v) + "</property>").join("") +
        "</array>";
    }
    if (typeof value === "object") {
      return "<object>" + Object.keys(value).map(k => '<property id="' + escapeXml(k) + '">' + toXml(value[k]) +
        "</property>").join("") + "</object>";
    }
    return "<null/>";
  }
  function fromTagged(t) {
    switch (t[0]) {
      case "s": return t[1];
      case "n": return Number(t[1]);
      case "t": return true;
      case "f": return false;
      case "l": return null;
      case "a": return t[1].map(fromTagged);
      case "o": {
        const object = {};
        for (const [key, value] of t[1]) object[key] = fromTagged(value);
        return object;
      }
      default: return undefined;
    }
  }

  // The runtime turns ExternalInterface.call(name, ...) into
  // new Function("return (" + name + ")(...arguments);"). Every such call goes to the
  // launcher as an invoke document instead, whatever the name, and its name is never run
  // as script. The movie gets undefined, as the launcher never sets a return value.
  const NativeFunction = window.Function;
  const CALL_HEAD = "return (";
  const CALL_TAIL = ")(...arguments);";
  function HostFunction(...params) {
    const body = params.length === 1 ? String(params[0]) : "";
    if (body.startsWith(CALL_HEAD) && body.endsWith(CALL_TAIL)) {
      const name = body.slice(CALL_HEAD.length, body.length - CALL_TAIL.length);
      return function () {
        const request = '<invoke name="' + name + '" returntype="xml"><arguments>' +
          Array.from(arguments).map(toXml).join("") + "</arguments></invoke>";
        if (host) host.flashCall(load, request);
        return undefined;
      };
    }
    return NativeFunction.apply(this, params);
  }
  HostFunction.prototype = NativeFunction.prototype;
  window.Function = HostFunction;

  window.RufflePlayer = window.RufflePlayer || {};
  window.RufflePlayer.config = { publicPath: RUNTIME, polyfills: false };

  function invoke(id, name, argumentsJson) {
    let found = false;
    let result = "";
    try {
      // The runtime names each registered callback as an own property of the player element.
      if (player && Object.prototype.hasOwnProperty.call(player, name)) {
        const args = JSON.parse(argumentsJson).map(fromTagged);
        result = toXml(player.ruffle().callExternalInterface(name, ...args));
        found = true;
      }
    } catch (e) {
      found = false;
      result = String(e);
    }
    host.answer(id, found, result);
  }

  // The runtime's own panels speak English and name the runtime: its failure screen, its
  // messages and its dialogs (hardware acceleration, an unplayable video, the clipboard).
  // None reaches the player; each goes to the launcher once, which logs it and tells the
  // player in the launcher's words where the player must know.
  function keepPanelsAway(element) {
    const root = element.shadowRoot;
    if (!root) return;
    const style = document.createElement("style");
    style.textContent = "#panic, #message-overlay, .modal, #context-menu-overlay { display: none !important; }";
    root.appendChild(style);
    const told = new Set();
    const tell = (kind, text) => {
      if (told.has(kind)) return;
      told.add(kind);
      host.runtimePanel(load, kind, String(text || "").slice(0, 2000));
    };
    new MutationObserver(() => {
      const panic = root.getElementById("panic");
      // The error's name and message; its stack says nothing to an operator.
      if (panic) tell("panic", (root.querySelector("#panic-details-modal textarea") || panic).textContent.split("Error stack")[0]);
      const message = root.getElementById("message-overlay");
      if (message) tell("message", message.textContent);
      for (const modal of root.querySelectorAll(".modal:not(.hidden)")) tell(modal.id || "dialog", modal.textContent);
    }).observe(root, {subtree: true, childList: true, attributes: true, attributeFilter: ["class"]});
  }

  function start(settings) {
    load = settings.load;
    // A movie that plays no sound needs no audio context: the runtime then plays silently,
    // and the engine starts no audio process for it.
    if (!settings.sound) {
      window.AudioContext = undefined;
      window.webkitAudioContext = undefined;
    }
    document.body.style.background = settings.backgroundColor || "transparent";
    for (const font of (settings.fonts && settings.fonts.sources) || []) {
      const answer = window.fetch(font);
      answer.catch(() => {});
      early.set(font, answer);
    }
    player = window.RufflePlayer.newest().createPlayer();
    player.id = "player";
    // The desktop player took the screen only for a click or a key. The runtime counts a
    // request as granted before the engine answers, so one the engine would refuse is
    // refused here: the runtime then leaves the stage as it was, and the movie gets no event.
    const requestFullscreen = player.requestFullscreen;
    player.requestFullscreen = function (options) {
      if (!navigator.userActivation || !navigator.userActivation.isActive)
        throw new DOMException("Full screen mode is not allowed.", "NotAllowedError");
      return requestFullscreen.call(this, options);
    };
    keepPanelsAway(player);
    document.body.appendChild(player);
    player.ruffle().addFSCommandHandler((command, args) => host.fsCommand(load, String(command), String(args)));
    player.load({
      url: settings.movie,
      allowScriptAccess: settings.allowScriptAccess,
      wmode: settings.wmode,
      backgroundColor: settings.backgroundColor || null,
      playerVersion: settings.playerVersion,
      autoplay: "on",
      unmuteOverlay: "hidden",
      splashScreen: false,
      contextMenu: "off",
      menu: false,
      showSwfDownload: false,
      warnOnUnsupportedContent: false,
      // Warnings name what a game misses (a socket entry, a device font, a load); the
      // launcher logs them for the operator.
      logLevel: "warn",
      // The desktop player never rewrote http to https nor asked third parties for files.
      upgradeToHttps: false,
      compatibilityRules: false,
      // The player asked before ending a long script; the runtime ends it outright, so a
      // slow machine gets far longer than the runtime's 15 s for a game's first frame.
      maxExecutionDuration: 60,
      socketProxy: settings.socketProxy || [],
      allowFullscreen: !!settings.allowFullscreen,
      // The runtime's own font has no Chinese: the launcher's CJK face stands for every
      // default font, and so for every font name the runtime does not know.
      deviceFontRenderer: "embedded",
      fontSources: (settings.fonts && settings.fonts.sources) || [],
      defaultFonts: (settings.fonts && settings.fonts.defaults) || {},
      // Without WebGL the runtime would try its three GPU renderers first.
      preferredRenderer: settings.webGl ? null : "canvas",
      // The player kept playing in a hidden window (the boss key, the login dialog's
      // support movie); so does the runtime.
      backgroundExecutionMode: "mainThread",
    }).then(() => {
      // The runtime switches to its background clock only on a change of visibility; a
      // movie that starts hidden must be told.
      if (document.hidden) document.dispatchEvent(new Event("visibilitychange"));
      for (const started of window.TorvaneHost.started) started(player, settings);
      host.movieStarted(load, true, "");
    }, e => host.movieStarted(load, false, String(e)));
  }

  document.addEventListener("DOMContentLoaded", () => {
    new QWebChannel(qt.webChannelTransport, channel => {
      host = channel.objects.flashHost;
      host.invoke.connect(invoke);
      // Its element gone, the runtime writes the movie's shared objects to the page's storage.
      // After the runtime's own handler: the movie knows by then.
      document.addEventListener("fullscreenchange", () => host.fullScreenChanged(load, !!document.fullscreenElement));
      host.unload.connect(() => {
        if (player) player.remove();
        player = null;
        host.unloaded(load);
      });
      host.backgroundChanged.connect(color => { document.body.style.background = color || "transparent"; });
      host.settings(settings => {
        window.TorvaneHost.objects = channel.objects;
        window.TorvaneHost.load = settings.load;
        for (const ready of window.TorvaneHost.ready) ready(channel.objects, settings);
        start(settings);
      });
    });
  });
})();
