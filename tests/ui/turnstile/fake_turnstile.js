// Stands in for Cloudflare's api.js. Every render() is recorded on
// window.fakeTurnstile for the test to read and to answer through the
// options' callbacks. Each "at-once" parameter of the script's own address
// ("callback:tok-1", "error-callback:110100", "expired-callback:") is
// answered from inside render() itself, before it returns.
(function () {
  'use strict';
  var params = new URL(document.currentScript.src).searchParams;
  var fake = window.fakeTurnstile = { renders: [] };
  window.turnstile = {
    render: function (element, options) {
      fake.renders.push({ element: element, options: options });
      params.getAll('at-once').forEach(function (step) {
        var colon = step.indexOf(':');
        var name = step.slice(0, colon);
        var argument = step.slice(colon + 1);
        if (argument === '')
          options[name]();
        else
          options[name](argument);
      });
      return 'fake-widget-' + fake.renders.length;
    }
  };
})();
