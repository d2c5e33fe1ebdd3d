'use strict';

// Where the tests find the built modules: beside the one index.js loads.
const path = require('node:path');

const addon =
  process.env.NYX_VURE_ADDON ||
  path.join(__dirname, '..', '..', '..', 'build', 'release', 'addon', 'nyx_vure.node');

module.exports = {
  addon,
  probe: path.join(path.dirname(addon), 'nyx_vure_probe.node'),
};
