// The player's hands on the movie: keyboard, input methods, wheel and clipboard, as the
// desktop player gave them.
(function () {
  "use strict";
})();
