// The player's hands on the movie: keys, input methods and the wheel, as the desktop player
// gave them. (The runtime's own copy and paste already reach the desktop's clipboard.)
(function () {
  "use strict";

  // The engine turns one notch into this many pixels for each line the desktop scrolls by
  // (Qt WebEngine: notches x wheelScrollLines x 20).
  const PIXELS_PER_LINE = 20;

  window.TorvaneHost.started.push(player => {
    const shadow = player.shadowRoot;
    const keyboard = shadow && shadow.getElementById("virtual-keyboard");
    keepFocus(player);
    if (keyboard) inputMethods(player, shadow, keyboard);
    wheel(player, shadow);
  });

  // The runtime takes keys only while its element holds the page's focus, which it gets
  // from a click; the player took them from the start. The page holds nothing else, so
  // whenever it gets the focus back with nothing focused, the movie has it again.
  function keepFocus(player) {
    const focus = () => {
      const active = document.activeElement;
      if (!active || active === document.body || active === document.documentElement)
        player.focus({preventScroll: true});
    };
    focus();
    window.addEventListener("focus", focus);
  }

  // The runtime reads its hidden input's whole value at every input event, types it and
  // empties the input. During a composition that types the pinyin itself, and emptying
  // the input ends the composition, which an input method such as fcitx answers by
  // committing what it showed: every letter twice, and never a character. So while the
  // player composes, the runtime sees none of it; what the input method commits is typed
  // once when the composition ends (nothing, when it was cancelled).
  function inputMethods(player, shadow, keyboard) {
    let composing = false;
    shadow.addEventListener("input", e => {
      if (e.target === keyboard && (composing || e.isComposing)) e.stopImmediatePropagation();
    }, true);
    // Keys the input method takes are no keys of the movie's.
    for (const type of ["keydown", "keyup"]) {
      window.addEventListener(type, e => {
        if (e.isTrusted && (composing || e.isComposing || e.keyCode === 229)) e.stopImmediatePropagation();
      }, true);
    }
    // Input methods leave the text being composed to the input (fcitx and IBus by default):
    // it shows there, over the field, while the player composes.
    const shown = {opacity: "1", height: "20px", font: "14px sans-serif", color: "#000", background: "#fff",
                   border: "1px solid #888", outline: "none", padding: "0 2px", zIndex: "10"};
    const fit = text => { keyboard.style.width = Math.max(2, text.length + 1) + "ch"; };
    keyboard.addEventListener("compositionstart", () => {
      composing = true;
      Object.assign(keyboard.style, shown);
      fit("");
    });
    keyboard.addEventListener("compositionupdate", e => fit(e.data || ""));
    const finish = () => {
      composing = false;
      for (const name of Object.keys(shown)) keyboard.style[name] = "";
      keyboard.style.width = "";
    };
    keyboard.addEventListener("compositionend", () => {
      finish();
      // Whether the engine's last input event came before this or comes after, the text
      // is typed once: the runtime empties the input when it types.
      if (keyboard.value) keyboard.dispatchEvent(new Event("input"));
    });
    // A composition the engine drops with the focus, unended, leaves nothing behind to be
    // typed with the next one.
    keyboard.addEventListener("blur", () => {
      if (!composing) return;
      finish();
      keyboard.value = "";
    });

    // The input method places its candidate window at the input's caret. The hidden input
    // sits above the view; it goes where the player last clicked (as a rule the field being
    // typed into), before any click where the pointer is, and before that to the middle. It
    // never takes a click itself.
    keyboard.style.pointerEvents = "none";
    let clicked = false;
    const place = (e, click) => {
      if (!click && clicked) return;
      clicked = clicked || click;
      const box = player.getBoundingClientRect();
      keyboard.style.left = Math.round(e.clientX - box.left) + "px";
      // The caret's line then spans the point: the candidates open just below it.
      keyboard.style.top = Math.round(e.clientY - box.top - 11) + "px";
    };
    player.addEventListener("pointerdown", e => place(e, true), true);
    player.addEventListener("pointermove", e => place(e, false), true);
    keyboard.style.left = "50%";
    keyboard.style.top = "50%";
  }

  // The runtime counts 100 pixels as a line, so a notch (60 pixels) gave the movie a delta
  // of 0. The player gave the lines the desktop scrolls by: 3 a notch. Fractions (a touch
  // pad's) add up until they make a line.
  function wheel(player, shadow) {
    let lines = 0;
    player.addEventListener("wheel", e => {
      if (!e.isTrusted || e.deltaMode !== WheelEvent.DOM_DELTA_PIXEL) return;
      const canvas = shadow && shadow.querySelector("#container canvas");
      if (!canvas) return;
      e.stopPropagation();
      e.preventDefault();
      const step = e.deltaY / PIXELS_PER_LINE;
      if (Math.sign(step) !== Math.sign(lines)) lines = 0;
      lines += step;
      const whole = Math.trunc(lines);
      if (!whole) return;
      lines -= whole;
      canvas.dispatchEvent(new WheelEvent("wheel", {
        deltaMode: WheelEvent.DOM_DELTA_LINE,
        deltaY: whole,
        clientX: e.clientX,
        clientY: e.clientY,
        bubbles: true,
        cancelable: true,
      }));
    }, {capture: true, passive: false});
  }
})();
