// Cross-host loads by the movie's page (not yet carried by the launcher).
(function () {
  "use strict";
})();
