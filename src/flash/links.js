// Links the movie opens (navigateToURL). The runtime submits a hidden form or opens a window
// from the page; the page itself never leaves its movie. A POST goes to the launcher with its
// fields, which hands it to the player's browser whole (the engine would pass on only the
// address). A javascript: link never runs here: the page's script rule refuses it, and
// these stand-ins drop it before the engine is asked.
(function () {
  "use strict";
  let links = null;
  let load = 0;
  window.TorvaneHost.ready.push((objects, settings) => {
    links = objects.flashHost;
    load = settings.load;
  });

  function isScript(address) {
    return /^\s*javascript:/i.test(String(address));
  }

  const nativeSubmit = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = function () {
    const action = this.getAttribute("action") || "";
    if (isScript(action)) {
      if (links) links.linkRefused(load, "a javascript: link");
      return;
    }
    if (String(this.method).toLowerCase() === "post") {
      const fields = [];
      for (const field of Array.from(this.elements)) {
        if (field.name) fields.push([String(field.name), String(field.value)]);
      }
      if (links) links.openPost(load, this.action, fields);
      return;
    }
    return nativeSubmit.call(this);
  };

  const nativeOpen = window.open;
  window.open = function (address, ...rest) {
    if (isScript(address)) {
      if (links) links.linkRefused(load, "a javascript: link");
      return null;
    }
    return nativeOpen.call(this, address, ...rest);
  };
})();
