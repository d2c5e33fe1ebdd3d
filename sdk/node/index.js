'use strict';

module.exports = require(require('./addon_paths.js').addon);
