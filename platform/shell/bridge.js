// Page side of the desktop command bridge. The shell adds this script at
// document start to the top frame of every page it loads. Documented in
// docs/bridge.md.
(function () {
  "use strict";
  if (window.__MORVINK_IPC__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.morvink;
  if (!handler) return;

  // Taken before any page script runs, so the key below never passes
  // through anything the page replaced.
  var send = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var parse = JSON.parse;

  // The native side hands this document's key to the first script that asks
  // after the document commits: this one, in the top frame, before any
  // sub-frame exists. Calls without it (from any other frame) are refused.
  var key = null;
  var keyAnswered = false;
  var media = null;  // the loopback media address, for this document alone
  var keyReady = send(stringify({ hello: true })).then(function (text) {
    var answer = parse(text);
    key = answer && answer.ok && typeof answer.value === "string" ? answer.value : null;
    media = answer && answer.ok && typeof answer.media === "string" ? answer.media : null;
  }, function () {}).then(function () { keyAnswered = true; });
  var mediaReady = keyReady.then(function () { return media; });
  function keyPending() { return !keyAnswered; }

  var channels = new Map();
  var nextChannel = 1;
  var listeners = new Map();
  var nextListener = 1;

  function post(message) {
    return keyReady.then(function () {
      if (key) message.key = key;
      return send(stringify(message));
    }).then(function (text) {
      var answer = parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }

  function invoke(cmd, args) {
    if (typeof cmd !== "string") return Promise.reject("command name must be a string");
    if (cmd === "plugin:event|listen") return listen(args && args.event, args && args.handler);
    if (cmd === "plugin:event|unlisten") {
      unlisten(args && args.eventId);
      return Promise.resolve(null);
    }
    if (isBytes(args)) return post({ cmd: cmd, raw: true });
    var text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post({ cmd: cmd, args: JSON.parse(text) });
  }

  function Channel(onmessage) {
    this.id = nextChannel++;
    this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () {
    return "__CHANNEL__:" + this.id;
  };
  Channel.prototype.close = function () {
    channels.delete(this.id);
  };

  function listen(event, fn) {
    if (typeof event !== "string" || typeof fn !== "function")
      return Promise.reject("listen needs an event name and a handler");
    var id = nextListener++;
    var set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, fn);
    return Promise.resolve(function () {
      unlisten(id);
      return Promise.resolve();
    });
  }

  function unlisten(id) {
    listeners.forEach(function (set) {
      set.delete(id);
    });
  }

  function deliverChannel(id, message) {
    var ch = channels.get(id);
    if (!ch) return false;
    try {
      ch.onmessage(message);
    } catch (e) {
      console.error(e);
    }
    return true;
  }

  function deliverEvent(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (fn) {
      try {
        fn({ event: event, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  function schemeUrl(scheme, path) {
    return scheme + "://localhost/" + String(path || "").replace(/^\/+/, "");
  }

  var win = {
    label: "main",
    minimize: function () { return invoke("plugin:window|minimize", { label: "main" }); },
    toggleMaximize: function () { return invoke("plugin:window|toggle_maximize", { label: "main" }); },
    close: function () { return invoke("plugin:window|close", { label: "main" }); },
    isMaximized: function () { return invoke("plugin:window|is_maximized", { label: "main" }); },
    startDragging: function () { return invoke("plugin:window|start_dragging", { label: "main" }); },
    onResized: function (fn) { return listen("window-resized", function (e) { fn(e.payload); }); },
  };

  Object.defineProperty(window, "__MORVINK_IPC__", {
    value: Object.freeze({
      invoke: invoke,
      Channel: Channel,
      listen: listen,
      schemeUrl: schemeUrl,
      window: win,
      _channel: deliverChannel,
      _event: deliverEvent,
    }),
    writable: false,
    configurable: false,
  });
  window.__MORVINK_DESKTOP__ = true;

  // Media from the local API scheme. WebKitGTK hands a media element's
  // address to GStreamer, which plays only http(s), blob, data and file
  // addresses: an element given a morvink-api:// address fails with "source
  // not supported" before it asks the scheme for a byte. Such an element (or
  // <source>) is given the same path on the application's loopback media
  // address instead, which the shell hands to this script with the
  // document's key (its requests are answered as the scheme's are, and a
  // song streams from its first bytes); its src, currentSrc and src
  // attribute still read the address it was given, so the page never sees
  // the loopback one. Set before that address has arrived, the element gets
  // it on arrival, and play() waits for it.
  (function () {
    var proto = window.HTMLMediaElement && HTMLMediaElement.prototype;
    var src = proto && Object.getOwnPropertyDescriptor(proto, "src");
    var current = proto && Object.getOwnPropertyDescriptor(proto, "currentSrc");
    var sourceProto = window.HTMLSourceElement && HTMLSourceElement.prototype;
    var sourceSrc = sourceProto && Object.getOwnPropertyDescriptor(sourceProto, "src");
    if (!src || !src.get || !src.set || !current || !current.get) return;
    var API = "morvink-api://localhost/";
    var base = null;
    var play = proto.play;
    var el = Element.prototype;
    var setAttribute = el.setAttribute, getAttribute = el.getAttribute, removeAttribute = el.removeAttribute;
    var waiting = new Map();  // element -> the scheme address it waits to get
    var arrived = mediaReady.then(function (media) {
      base = typeof media === "string" && media ? media : null;
      waiting.forEach(function (url, node) { give(node, url); });
      waiting.clear();
    });

    function isMedia(node) { return node instanceof HTMLMediaElement; }
    function isSource(node) { return !!sourceProto && node instanceof HTMLSourceElement; }
    function absolute(value) {
      try { return new URL(String(value), location.href).href; } catch (_) { return null; }
    }
    function shown(own) {
      return base && typeof own === "string" && own.indexOf(base) === 0 ? API + own.slice(base.length) : own;
    }
    function give(node, url) {
      // Without a loopback address the element keeps the scheme's (and reports its failure).
      var address = base ? base + url.slice(API.length) : url;
      setAttribute.call(node, "src", address);
      var media = isSource(node) ? node.parentElement : null;
      if (media && isMedia(media) && media.networkState === HTMLMediaElement.NETWORK_NO_SOURCE) media.load();
    }
    // Answers whether the element was taken over.
    function take(node, value) {
      waiting.delete(node);
      var url = absolute(value);
      if (!url || url.indexOf(API) !== 0) return false;
      if (base !== null || !keyPending()) give(node, url);
      else {
        removeAttribute.call(node, "src");
        waiting.set(node, url);
      }
      return true;
    }

    Object.defineProperty(proto, "src", {
      configurable: true,
      enumerable: src.enumerable,
      get: function () { return waiting.has(this) ? waiting.get(this) : shown(src.get.call(this)); },
      set: function (value) { if (!take(this, value)) src.set.call(this, value); },
    });
    Object.defineProperty(proto, "currentSrc", {
      configurable: true,
      enumerable: current.enumerable,
      get: function () { return shown(current.get.call(this)); },
    });
    if (sourceSrc && sourceSrc.get && sourceSrc.set) {
      Object.defineProperty(sourceProto, "src", {
        configurable: true,
        enumerable: sourceSrc.enumerable,
        get: function () { return waiting.has(this) ? waiting.get(this) : shown(sourceSrc.get.call(this)); },
        set: function (value) { if (!take(this, value)) sourceSrc.set.call(this, value); },
      });
    }
    proto.play = function () {
      var media = this;
      if (waiting.has(this)) return arrived.then(function () { return play.call(media); });
      return play.call(this);
    };
    el.setAttribute = function (name, value) {
      if ((isMedia(this) || isSource(this)) && String(name).toLowerCase() === "src" && take(this, value)) return;
      setAttribute.call(this, name, value);
    };
    el.getAttribute = function (name) {
      var own = getAttribute.call(this, name);
      if (!(isMedia(this) || isSource(this)) || String(name).toLowerCase() !== "src") return own;
      if (waiting.has(this)) return waiting.get(this);
      return own === null ? own : shown(own);
    };
    el.removeAttribute = function (name) {
      if ((isMedia(this) || isSource(this)) && String(name).toLowerCase() === "src") waiting.delete(this);
      removeAttribute.call(this, name);
    };
  })();

  // Drag regions: a primary press directly on a marked element moves the
  // window; a double click toggles maximise.
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !e.target || !e.target.hasAttribute) return;
    if (!e.target.hasAttribute("data-morvink-drag-region")) return;
    if (e.detail === 2) win.toggleMaximize();
    else win.startDragging();
  }, true);

  // Links that want a new window go to the link opener, which the
  // permission check decides on.
  document.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });

  // Native dialogs in place of the page's own alert and confirm.
  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: String(message), kind: "info" }).catch(function () {});
  };
  window.confirm = function (message) {
    return invoke("plugin:dialog|message", { message: String(message), buttons: "OkCancel" })
      .then(function (r) { return r === "Ok"; });
  };
})();
