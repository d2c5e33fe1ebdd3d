'use strict';

// Where the built modules are: NYX_VURE_ADDON points at another build of the
// native module (a debug tree, say); the test-only probe module sits beside it.
const path = require('node:path');

const addon =
  process.env.NYX_VURE_ADDON || path.join(__dirname, '..', '..', 'build', 'release', 'addon', 'nyx_vure.node');

module.exports = {
  addon,
  probe: path.join(path.dirname(addon), 'nyx_vure_probe.node'),
};
