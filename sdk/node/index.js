'use strict';

const native = require(require('./addon_paths.js').addon);

// An event stream is read with `for await`: it is its own iterator.
if (native.EventStream && !native.EventStream.prototype[Symbol.asyncIterator]) {
  Object.defineProperty(native.EventStream.prototype, Symbol.asyncIterator, {
    value: function eventStreamIterator() {
      return this;
    },
    writable: true,
    configurable: true,
  });
}

module.exports = native;
