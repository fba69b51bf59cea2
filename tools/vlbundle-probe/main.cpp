// vlbundle-probe: shows where a program placed like the filter finds its
// printerInfo.xml and whether it loads. Copy it into a model bundle (beside
// the filter) and run it, directly or through a link.
//
// Prints "resource: PATH" or "resource: not found", then "load: CODE" (the
// code the filter's settings start-up would see) and, when it loaded, the
// model's key count as "keys: N".
#include <cstdio>

#include "settings/cf_utility.h"

int main() {
    const auto path = vl::bundleResourcePath(vl::kPrinterInfoResource, vl::kPrinterInfoType);
    std::printf("resource: %s\n", path ? path->c_str() : "not found");
    vl::PlistTree printerInfo;
    const std::uint32_t result = vl::loadPrinterInfo(&printerInfo);
    std::printf("load: %u\n", result);
    if (result == vl::kResultOk) {
        std::printf("keys: %u\n", plist_dict_get_size(printerInfo.get()));
    }
    return result == vl::kResultOk ? 0 : 1;
}
