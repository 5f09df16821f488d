// Served by the fake shop at /__harness.js. Scenario pages use:
//   report(key, value)              tells the test what the page saw (POST to the report host,
//                                   so reports never compete with the page's own connections)
//   invoke(command, args, ms)       calls window.orrimba.invoke and describes the outcome:
//                                   {ok: result} | {error: text} | {error, errorType} when the
//                                   rejection is not a string | {unavailable} | {threw} | {pending}
//   invokeAll(calls, key, ms)       invoke for each [command, args] in order; reports the list
//                                   under `key` when given
//   e2e.serve(channel, ms)          runs the batches of calls the test sends with
//                                   shop.step(channel, calls), one after the other, for as long
//                                   as the page lives; batch n is reported as channel + '#' + n
// Set window.E2E_REPORT_URL before this script to report elsewhere.
(function () {
  'use strict';
  var REPORT_URL = window.E2E_REPORT_URL || 'https://report.orrimba.test/__report';

  function report(key, value) {
    var body = JSON.stringify({
      key: String(key),
      value: value === undefined ? null : value,
      href: String(location.href),
    });
    return fetch(REPORT_URL, {
      method: 'POST', mode: 'cors', credentials: 'omit', keepalive: true,
      headers: {'Content-Type': 'text/plain'}, body: body,
    }).then(function () { return true; }, function () {
      try { return navigator.sendBeacon(REPORT_URL, body); } catch (e) { return false; }
    });
  }

  function describeRejection(e) {
    if (typeof e === 'string') return {error: e};
    return {
      error: String(e && e.message !== undefined ? e.message : e),
      errorType: Object.prototype.toString.call(e),
    };
  }

  function invoke(command, args, timeoutMs) {
    timeoutMs = timeoutMs || 5000;
    return new Promise(function (resolve) {
      var done = false;
      function finish(r) {
        if (!done) { done = true; clearTimeout(timer); resolve(r); }
      }
      var timer = setTimeout(function () { finish({pending: true}); }, timeoutMs);
      try {
        var bridge = window.orrimba;
        if (!bridge || typeof bridge.invoke !== 'function') {
          finish({unavailable: 'window.orrimba' + (bridge ? '.invoke is ' + typeof bridge.invoke : ' is ' + typeof bridge)});
          return;
        }
        Promise.resolve(bridge.invoke(command, args)).then(
          function (v) { finish({ok: v === undefined ? null : v}); },
          function (e) { finish(describeRejection(e)); });
      } catch (e) {
        finish({threw: String(e)});
      }
    });
  }

  function invokeAll(calls, key, timeoutMs) {
    var results = [];
    var chain = Promise.resolve();
    calls.forEach(function (c) {
      chain = chain.then(function () {
        return (Array.isArray(c) ? invoke(c[0], c[1], timeoutMs) : invoke(c, undefined, timeoutMs))
          .then(function (r) { results.push(r); });
      });
    });
    return chain.then(function () {
      return key ? report(key, results).then(function () { return results; }) : results;
    });
  }

  // Long-polls the report host for the next batch of calls on `channel` (the fake shop holds
  // the request until the test sends one), runs it, reports the outcomes, and asks again.
  function serve(channel, timeoutMs) {
    var nextUrl = REPORT_URL.replace(/\/__report$/, '/__next');
    var n = 0;
    function pause(ms) {
      return new Promise(function (r) { setTimeout(function () { r(null); }, ms); });
    }
    function poll() {
      var url = nextUrl + '?channel=' + encodeURIComponent(channel) + '&n=' + n;
      return fetch(url, {mode: 'cors', credentials: 'omit', cache: 'no-store'})
        .then(function (r) { return r.status === 200 ? r.json() : pause(100); })
        .catch(function () { return pause(200); })
        .then(function (calls) {
          if (!calls) return poll();
          return invokeAll(calls, channel + '#' + n, timeoutMs).then(function () {
            n += 1;
            return poll();
          });
        });
    }
    return poll();
  }

  window.report = report;
  window.invokeAll = invokeAll;
  window.e2e = {report: report, invoke: invoke, invokeAll: invokeAll, serve: serve,
                describeRejection: describeRejection};
})();
