'use strict';
// rtpmidi asks this module whether it can publish through Avahi: it cannot.
module.exports = { isSupported: () => false };
