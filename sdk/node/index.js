'use strict';

const path = require('node:path');

// NYX_VURE_ADDON points at another build of the native module (a debug tree, say).
const addonPath =
  process.env.NYX_VURE_ADDON ||
  path.join(__dirname, '..', '..', 'build', 'release', 'addon', 'nyx_vure.node');

module.exports = require(addonPath);
