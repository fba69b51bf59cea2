// Entry point of the rastertovelmora CUPS filter.
#include <cstdio>

#include "results.h"

int main(int, char**) {
    // The job loop is not built yet: refuse every job loudly.
    std::fputs("ERROR: rastertovelmora: job processing is not built yet\n", stderr);
    return static_cast<int>(vl::kResultFailed);
}
