// Loads of the movie from other hosts. Where the engine refuses one (no CORS headers), the
// launcher makes it instead when the host's crossdomain.xml allows the movie's host, as the
// desktop player did, or, for a GET it allows not, fetches only a picture or the game's own
// movie. Same-origin loads and the launcher's own scheme stay the engine's.
(function () {
  "use strict";
  const SCHEME = "torvane-flash:";
  const toBase64 = window.TorvaneHost.toBase64;
  const engineFetch = window.fetch;
  const waiting = new Map();
  // Origins the engine refused and the launcher served: later loads go straight there.
  const viaLauncher = new Set();
  let bridge = null;
  let load = 0;
  let serial = 0;

  function failed() {
    return new TypeError("Failed to fetch");
  }

  function ask(request, body) {
    return new Promise(resolve => {
      const id = ++serial;
      waiting.set(id, resolve);
      bridge.request(load, id, {
        method: request.method,
        url: request.url,
        headers: Array.from(request.headers),
        body: body ? toBase64(new Uint8Array(body)) : null,
      });
    });
  }

  // The answer as the engine's fetch would give it, under the address the movie asked for:
  // the runtime takes a loaded movie's address from the response.
  function respond(request, answer) {
    return new Promise((resolve, reject) => {
      const finish = body => {
        const empty = request.method === "HEAD" || [101, 204, 205, 304].includes(answer.status);
        let response;
        try {
          response = new Response(empty ? null : body, {
            status: answer.status,
            statusText: answer.statusText,
            headers: answer.headers,
          });
        } catch (e) {
          return reject(failed());
        }
        Object.defineProperty(response, "url", { value: request.url });
        Object.defineProperty(response, "redirected", { value: !!answer.redirected });
        resolve(response);
      };
      if (!answer.body) return finish(null);
      // The body stays with the engine as a blob, read once from the launcher's scheme.
      const xhr = new XMLHttpRequest();
      xhr.open("GET", answer.body);
      xhr.responseType = "blob";
      xhr.onload = () => (xhr.status === 200 ? finish(xhr.response) : reject(failed()));
      xhr.onerror = () => reject(failed());
      xhr.send();
    });
  }

  async function crossHost(self, request) {
    const origin = new URL(request.url).origin;
    if (request.method === "GET" || request.method === "HEAD") {
      let refusal = null;
      if (!viaLauncher.has(origin)) {
        try {
          return await engineFetch.call(self, request);
        } catch (e) {
          if (!(e instanceof TypeError)) throw e;
          refusal = e;
        }
      }
      const answer = await ask(request, null);
      if (!answer.ok) throw refusal || failed();
      viaLauncher.add(origin);
      return respond(request, answer);
    }
    // Anything else is sent once: by the launcher when the policy allows, else by the engine.
    const body = await request.clone().arrayBuffer();
    const answer = await ask(request, body);
    if (answer.ok) return respond(request, answer);
    if (answer.sent) throw failed();
    return engineFetch.call(self, request);
  }

  window.fetch = function (input, init) {
    if (!bridge) return engineFetch.call(this, input, init);
    const address = typeof input === "string" ? input : input instanceof URL ? input.href : input && input.url;
    let url = null;
    try {
      url = new URL(String(address), document.baseURI);
    } catch (e) {
      url = null;
    }
    if (!url || url.protocol === SCHEME || (url.protocol !== "http:" && url.protocol !== "https:") ||
        url.origin === location.origin) {
      return engineFetch.call(this, input, init);
    }
    let request;
    try {
      request = new Request(input, init);
    } catch (e) {
      return engineFetch.call(this, input, init);
    }
    return crossHost(this, request);
  };

  window.TorvaneHost.ready.push((objects, settings) => {
    if (!settings.crossHost || !objects.flashLoads) return;
    bridge = objects.flashLoads;
    load = settings.load;
    bridge.answered.connect((id, answer) => {
      const resolve = waiting.get(id);
      waiting.delete(id);
      if (resolve) resolve(answer);
    });
  });
})();
