// Property-list values of the printer-information resource, over libplist.
#pragma once

#include <plist/plist.h>

// A property-list value (dictionary, array, data, number, boolean, string).
// A value taken out of a dictionary or array is borrowed: it lives as long as
// its container and is never released by the taker.
using PlistRef = plist_t;

// The model's printer-information dictionary (root of printerInfo.xml).
// Immutable once loaded; owned by the job context, which releases it.
using PrinterInfo = plist_t;
