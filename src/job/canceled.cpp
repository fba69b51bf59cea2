#include "job/canceled.h"

std::atomic<std::int32_t> gCanceled{0};
