// Loaded first, as a classic script: keeps the page's first error for the
// instrument's viewport probe, and holds the instrument's script calls that
// arrive before the page's modules have run.
(function () {
  window.__orlFirstError = null;
  function keep(text) {
    if (window.__orlFirstError === null) window.__orlFirstError = String(text);
  }
  window.addEventListener('error', function (e) {
    keep((e.message || 'error') + (e.filename ? ' at ' + e.filename + ':' + e.lineno : ''));
  });
  window.addEventListener('unhandledrejection', function (e) {
    keep('unhandled rejection: ' + (e.reason && e.reason.message ? e.reason.message : e.reason));
  });
  var pending = [];
  window.__orlPending = pending;
  ['SPVFD', 'SCVFD', 'SCMFD', 'SAMFD', 'SMMFD'].forEach(function (name) {
    window[name] = function () {
      pending.push([name, Array.prototype.slice.call(arguments)]);
    };
  });
})();
